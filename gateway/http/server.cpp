/*
 * Serves the gateway's state over HTTP, asking the ViewSource for a new snapshot at each data
 * request and leaving the body to the render functions. The constructor sets the limits and the
 * routes, Start binds the port and begins to listen on a thread of its own, and Stop ends that
 * thread. When a token is set, the pre-routing handler checks it ahead of the routes, with the
 * page's own files excepted. Only a reference to the source is kept, so the source must outlive
 * the server.
 */
#include "gateway/http/server.h"

#include <httplib.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "gateway/http/page.h"
#include "gateway/http/render.h"
#include "gateway/http/token.h"

namespace korvelgw::http {
namespace {

constexpr size_t kWorkers = 2;  // a monitoring scrape and a page or two; more wait their turn
constexpr time_t kTimeoutSeconds = 5;

// The page's own files need no token: they hold no data, and the page asks for the token before
// it fetches any.
bool Public(const std::string& path) {
    // Exact matches only: a new page file must be added here too, or the browser gets 401 for it
    // when a token is set.
    return path == "/" || path == "/app.js" || path == "/app.css";
}

// The answers show one moment, so no cache may keep them, and nosniff holds the browser to the
// declared content type.
void NoStore(httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

HttpServer::HttpServer(const ViewSource& source, std::string token)
    : m_source(source), m_token(std::move(token)), m_server(std::make_unique<httplib::Server>()) {
    // httplib takes ownership of the queue that this factory returns and deletes it, hence the
    // plain new.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    m_server->set_read_timeout(kTimeoutSeconds, 0);
    m_server->set_write_timeout(kTimeoutSeconds, 0);
    m_server->set_keep_alive_timeout(kTimeoutSeconds);
    m_server->set_payload_max_length(4096);
    Routes();
}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Routes() {
    // Unhandled lets the request go on to its route; Handled ends it with the answer set here.
    // Unknown paths are checked as well, so without the token they give 401 and not 404.
    m_server->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (m_token.empty() || Public(request.path))
                return httplib::Server::HandlerResponse::Unhandled;
            std::string given = request.get_header_value("Authorization");
            constexpr std::string_view kBearer = "Bearer ";
            // rfind with position 0 tests only the start of the header. A missing header comes as
            // an empty string and fails that test.
            if (given.rfind(kBearer, 0) == 0 && SameToken(given.substr(kBearer.size()), m_token)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            response.status = 401;
            response.set_header("WWW-Authenticate", "Bearer");
            response.set_content(
                R"json({"error":"a bearer token is needed (Authorization: Bearer ...)"})json",
                "application/json");
            return httplib::Server::HandlerResponse::Handled;
        });
    m_server->Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
        Health health = HealthOf(m_source.View(false));
        NoStore(response);
        // The status code alone tells a monitor the result; the body names the problems.
        response.status = health.good ? 200 : 503;
        response.set_content(health.body, "application/json");
    });
    m_server->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        NoStore(response);
        response.set_content(MetricsText(m_source.View(false)),
                             "text/plain; version=0.0.4; charset=utf-8");
    });
    m_server->Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
        NoStore(response);
        response.set_content(StatusJson(m_source.View(false)), "application/json");
    });
    m_server->Get("/api/tags", [this](const httplib::Request&, httplib::Response& response) {
        NoStore(response);
        response.set_content(TagsJson(m_source.View(true)), "application/json");
    });
    // The handler keeps only a view of the body, so the text behind it must live as long as the
    // server.
    auto file = [](std::string_view body, const char* type) {
        return [body, type](const httplib::Request&, httplib::Response& response) {
            NoStore(response);
            // Nothing but the page's own script, style and requests: no text a user's file
            // brought in can ever run.
            response.set_header("Content-Security-Policy",
                                "default-src 'none'; script-src 'self'; style-src 'self'; "
                                "connect-src 'self'; img-src 'self' data:; "
                                "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
            response.set_content(body.data(), body.size(), type);
        };
    };
    m_server->Get("/", file(PageHtml(), "text/html; charset=utf-8"));
    m_server->Get("/app.js", file(PageScript(), "text/javascript; charset=utf-8"));
    m_server->Get("/app.css", file(PageStyle(), "text/css; charset=utf-8"));
}

std::optional<std::string> HttpServer::Start(const std::string& host, int port) {
    // Binding happens in the caller's thread, so that a port in use is returned as a reason before
    // any thread exists.
    if (!m_server->bind_to_port(host, port)) {
        return "cannot listen on " + host + ":" + std::to_string(port) + ": " +
               std::strerror(errno) + " (is another program on that port? set [http] listen)";
    }
    m_thread = std::thread([this] {
        // Its workers, started from this thread, take the name too: their processor time can
        // be told apart from the gateway's other threads (top -H, the benchmark).
        ::pthread_setname_np(::pthread_self(), "korvel-http");
        // Blocks until Stop is called, which is why it needs its own thread.
        m_server->listen_after_bind();
    });
    return std::nullopt;
}

void HttpServer::Stop() {
    // Not joinable means never started or already stopped, so the destructor may call this again
    // after an explicit Stop.
    if (!m_thread.joinable()) return;
    // Must come before the join, which would otherwise wait for a listen loop that nobody ends.
    m_server->stop();
    m_thread.join();
}

}  // namespace korvelgw::http
