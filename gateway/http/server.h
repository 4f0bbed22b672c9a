// The gateway's HTTP endpoints: /healthz, /metrics, /api/status, /api/tags and the status page,
// answered from a snapshot of the running gateway on the server's own threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gateway/http/view.h"

namespace httplib {
class Server;
}

namespace korvelgw::http {

class HttpServer {
  public:
    // `token` empty: no request needs one (loopback only, as the configuration allows).
    HttpServer(const ViewSource& source, std::string token);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on `host`:`port` and answers on threads of its own; why not, when it cannot.
    std::optional<std::string> Start(const std::string& host, int port);
    void Stop();

  private:
    void Routes();

    const ViewSource& m_source;
    const std::string m_token;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};

}  // namespace korvelgw::http
