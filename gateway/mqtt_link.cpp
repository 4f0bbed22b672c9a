/*
 * Keeps one MQTT client connected to the broker. Run repeats connecting, serving, dropping and
 * pausing until told to stop. Serve polls the client's socket and the wake descriptor and drives
 * the library by hand, so the connect and message callbacks run inside mosquitto_loop_read.
 * Callbacks record what happened in m_connected, m_justConnected, m_refusal and m_lastError, for
 * Serve and Run to act on afterwards, or pass messages and acknowledgements to the handlers.
 * Connect expects a link without a client, which Drop leaves behind.
 */
#include "gateway/mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace korvelgw {
namespace {

// mosquitto_lib_init belongs to the process, not to one link, so all links share this flag.
std::once_flag g_libraryReady;

}  // namespace

// The library calls plain functions; these find their link through the user pointer that
// MqttLink::Connect gives to mosquitto_new.
struct LinkCallbacks {
    static MqttLink& Link(void* self) { return *static_cast<MqttLink*>(self); }

    static void Connect(struct mosquitto*, void* self, int rc, int, const mosquitto_property*) {
        MqttLink& link = Link(self);
        if (rc != 0) {
            // The two protocols number their refusals differently: "not authorized" is 5 in MQTT
            // 3.1.1 and 135 in MQTT 5. Serve leaves once this text is set.
            link.m_refusal = link.m_broker.protocol == Protocol::kV5 ? mosquitto_reason_string(rc)
                                                                     : mosquitto_connack_string(rc);
            return;
        }
        // Subscribing and publishing wait until the library has left its callback: it holds
        // its own locks there, in another order than a publish takes them.
        link.m_connected = true;
        link.m_justConnected = true;
        // An accepted connection ends the back-off, so the next loss starts again from the
        // shortest pause.
        link.m_delay = std::chrono::milliseconds(link.m_broker.reconnectMinMs);
    }

    static void Publish(struct mosquitto*, void* self, int mid, int reason,
                        const mosquitto_property*) {
        MqttLink& link = Link(self);
        // MQTT 5 reason codes from 128 up are failures: 16 (no matching subscribers) counts as
        // accepted, 135 (not authorized) does not.
        if (link.m_handlers.acknowledged) link.m_handlers.acknowledged(mid, reason < 128);
    }

    static void Message(struct mosquitto*, void* self, const struct mosquitto_message* message,
                        const mosquitto_property* properties) {
        MqttLink& link = Link(self);
        if (!link.m_handlers.message || !message || !message->topic) return;
        Incoming in;
        in.topic = message->topic;
        if (message->payload && message->payloadlen > 0) {
            in.payload.assign(static_cast<const char*>(message->payload),
                              static_cast<size_t>(message->payloadlen));
        }
        in.retained = message->retain;
        char* response = nullptr;
        // The library hands out a copy that the caller must free. Without the property, as under
        // MQTT 3.1.1, nothing is allocated and the field stays empty.
        if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &response,
                                           false)) {
            in.responseTopic = response;
            free(response);
        }
        void* correlation = nullptr;
        uint16_t length = 0;
        // Correlation data is binary and may hold zero bytes, so it is copied by length.
        if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                           &length, false)) {
            in.correlationData.assign(static_cast<const char*>(correlation), length);
            free(correlation);
        }
        link.m_handlers.message(in);
    }

    static void Log(struct mosquitto*, void* self, int level, const char* text) {
        // Only the latest error text is kept; Run gives it as the reason when there is no refusal.
        if ((level & MOSQ_LOG_ERR) && text) Link(self).m_lastError = text;
    }
};

MqttLink::MqttLink(const BrokerConfig& broker, std::string password, Session session,
                   Handlers handlers)
    : m_broker(broker),
      m_password(std::move(password)),
      m_session(std::move(session)),
      m_handlers(std::move(handlers)),
      m_delay(broker.reconnectMinMs) {
    std::call_once(g_libraryReady, [] { mosquitto_lib_init(); });
    // Non-blocking, so that neither Wake nor the read in Serve can hang on it.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Drop may still call the disconnected handler, so whatever that uses must outlive the link.
MqttLink::~MqttLink() {
    Drop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// Destroys the client, so it must not run while Run is working with it. The session and handlers
// stay; the new settings take effect at the next Connect.
void MqttLink::Reconfigure(const BrokerConfig& broker, std::string password) {
    Drop();
    m_broker = broker;
    m_password = std::move(password);
    m_delay = std::chrono::milliseconds(broker.reconnectMinMs);
    m_reconnect = false;
    m_lastError.clear();
    m_refusal.clear();
}

// Wakes add up in the descriptor's counter and one read clears it, so three wakes before a poll
// cause one pass.
void MqttLink::Wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    (void)ignored;
}

std::string MqttLink::Where() const {
    return "broker " + m_broker.host + ":" + std::to_string(m_broker.port);
}

// The connected flag and the client are cleared before the handler runs, so a Publish from inside
// it returns nothing. Attempts that were never accepted do not reach the handler.
void MqttLink::Drop() {
    if (!m_client) return;
    bool wasConnected = m_connected;
    m_connected = false;
    mosquitto_destroy(m_client);
    m_client = nullptr;
    if (wasConnected && m_handlers.disconnected) m_handlers.disconnected();
}

// True means only that the connection was begun; m_connected follows when the broker's answer is
// read in Serve. After false a client may still exist, which Run's Drop frees.
bool MqttLink::Connect() {
    m_lastError.clear();
    m_refusal.clear();
    m_justConnected = false;
    m_reconnect = false;
    m_client = mosquitto_new(m_broker.clientId.c_str(), true, this);
    if (!m_client) {
        m_lastError = "cannot make a client object";
        return false;
    }
    bool v5 = m_broker.protocol == Protocol::kV5;
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION,
                         v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // Limits how many messages above QoS 0 may be under way without their acknowledgement.
    mosquitto_max_inflight_messages_set(m_client, static_cast<unsigned>(m_session.window));
    // Small messages at QoS 0 get no acknowledgement to carry the next one: without this,
    // Nagle's algorithm holds them for the peer's delayed ACK (tens of milliseconds).
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(m_client, LinkCallbacks::Connect);
    mosquitto_publish_v5_callback_set(m_client, LinkCallbacks::Publish);
    mosquitto_message_v5_callback_set(m_client, LinkCallbacks::Message);
    mosquitto_log_callback_set(m_client, LinkCallbacks::Log);
    if (!m_broker.username.empty()) {
        mosquitto_username_pw_set(m_client, m_broker.username.c_str(),
                                  m_password.empty() ? nullptr : m_password.c_str());
    }
    // A will that changes with every connection (Sparkplug's bdSeq) comes from the handler.
    const Outgoing will = m_handlers.will ? m_handlers.will() : m_session.will;
    // The will travels in the CONNECT packet, so it has to be set before connecting. An empty
    // topic means no will.
    if (!will.topic.empty()) {
        mosquitto_will_set_v5(m_client, will.topic.c_str(), static_cast<int>(will.payload.size()),
                              will.payload.data(), will.qos, will.retain, nullptr);
    }
    if (m_broker.tls) {
        auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        // Must come before mosquitto_tls_set, which needs some source of CA certificates.
        if (m_broker.caFile.empty()) mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        int rc = mosquitto_tls_set(m_client, orNull(m_broker.caFile), nullptr,
                                   orNull(m_broker.certFile), orNull(m_broker.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            m_lastError = std::string("TLS files: ") + mosquitto_strerror(rc);
            return false;
        }
        if (m_broker.insecure) {
            mosquitto_tls_opts_set(m_client, 0, nullptr, nullptr);
            mosquitto_tls_insecure_set(m_client, true);
        }
    }
    int rc = mosquitto_connect_bind_v5(m_client, m_broker.host.c_str(), m_broker.port,
                                       m_broker.keepaliveSeconds, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        // A text from the log callback says more than the return code, so it is kept if there is
        // one.
        if (m_lastError.empty()) {
            m_lastError =
                rc == MOSQ_ERR_ERRNO ? std::string(strerror(errno)) : mosquitto_strerror(rc);
        }
        return false;
    }
    return true;
}

void MqttLink::Subscribe() {
    // Retained flags as published, so that a stored request is known as one even when it is
    // set while the gateway is subscribed. No session is kept (clean start, no expiry): requests
    // sent while the gateway is away are not queued for it.
    int options = m_broker.protocol == Protocol::kV5 ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
    for (const std::string& filter : m_session.filters) {
        mosquitto_subscribe_v5(m_client, nullptr, filter.c_str(), 1, options, nullptr);
    }
}

// Returns the message id that the acknowledged handler later gets. Nothing means the library did
// not take the message, so no acknowledgement will follow.
std::optional<int> MqttLink::Publish(const Outgoing& message) {
    if (!m_client || !m_connected) return std::nullopt;
    mosquitto_property* properties = nullptr;
    if (!message.correlationData.empty() && m_broker.protocol == Protocol::kV5) {
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      message.correlationData.data(),
                                      static_cast<uint16_t>(message.correlationData.size()));
    }
    int mid = 0;
    int rc = mosquitto_publish_v5(m_client, &mid, message.topic.c_str(),
                                  static_cast<int>(message.payload.size()), message.payload.data(),
                                  message.qos, message.retain, properties);
    // The library copies the properties when publishing, so the list is freed here whether or not
    // that succeeded.
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) return std::nullopt;
    return mid;
}

// Waits the current pause (the wake descriptor does not end it; only stopping does), then
// doubles it up to the maximum. False when stopping.
bool MqttLink::Pause(const std::atomic<bool>& stop) {
    auto until = std::chrono::steady_clock::now() + m_delay;
    // Sleeps in short steps so that a stop is noticed within about 20 ms, however long the pause.
    while (!stop && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // With a minimum of 1000 and a maximum of 5000, failed attempts are followed by pauses of 1,
    // 2, 4, 5 and 5 seconds.
    m_delay = std::min(m_delay * 2, std::chrono::milliseconds(m_broker.reconnectMaxMs));
    return !stop;
}

void MqttLink::Run(const std::atomic<bool>& stop, std::chrono::milliseconds finishLimit) {
    while (!stop) {
        if (Connect()) {
            Serve(stop, finishLimit);
        }
        std::string why = m_reconnect            ? "disconnected on purpose"
                          : !m_refusal.empty()   ? "refused the connection: " + m_refusal
                          : !m_lastError.empty() ? m_lastError
                                                 : "connection lost";
        // Read before Drop, which clears m_connected.
        bool wasUp = m_connected;
        Drop();
        if (stop) break;
        if (m_handlers.note) {
            char pause[32];
            std::snprintf(pause, sizeof pause, "%.1f", static_cast<double>(m_delay.count()) / 1000);
            m_handlers.note(Where() + (wasUp && !m_reconnect ? ": connection lost: " : ": ") + why +
                            "; trying again in " + pause + " s");
        }
        if (!Pause(stop)) break;
    }
}

void MqttLink::Serve(const std::atomic<bool>& stop, std::chrono::milliseconds finishLimit) {
    std::optional<std::chrono::steady_clock::time_point> finishBy;
    while (true) {
        if (stop && !finishBy) {
            // Without a connection there is nothing to finish, so a stop ends the attempt at once.
            if (!m_connected) return;
            finishBy = std::chrono::steady_clock::now() + finishLimit;
        }
        if (finishBy || m_reconnect) {
            bool done = m_reconnect || !m_handlers.finishing || m_handlers.finishing();
            // finishBy may be empty when only m_reconnect is set; `done` is then true and it is
            // not read.
            if (done || std::chrono::steady_clock::now() >= *finishBy) {
                // After a normal disconnect the broker discards the last will. The write below
                // pushes the packet out before Drop destroys the client.
                mosquitto_disconnect_v5(m_client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
                mosquitto_loop_write(m_client, 100);
                return;
            }
        }
        pollfd fds[2] = {{mosquitto_socket(m_client), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Asked for only with output waiting: a socket is nearly always writable, and poll would
        // return at once each time.
        if (mosquitto_want_write(m_client)) fds[0].events |= POLLOUT;
        ::poll(fds, 2, 100);
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
            (void)ignored;
        }
        // Errors and hang-ups go through the read as well, so that the library finds the loss and
        // its result ends Serve.
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (mosquitto_loop_read(m_client, 1000) != MOSQ_ERR_SUCCESS) return;
        }
        // Sends the keepalive pings and notices a silent broker, so it must run on every pass,
        // even an idle one; the poll's 100 ms limit sees to that.
        if (mosquitto_loop_misc(m_client) != MOSQ_ERR_SUCCESS) return;
        if (m_justConnected) {
            // Done here, outside the library's callback, and once per connection. The
            // subscriptions go out ahead of whatever the connected handler publishes.
            m_justConnected = false;
            Subscribe();
            if (m_handlers.connected) m_handlers.connected();
        }
        // Once finishing has begun nothing new is pumped, while reading and writing go on so that
        // outstanding acknowledgements can still arrive.
        if (m_connected && m_handlers.pump && !finishBy) m_handlers.pump();
        // Sends what the pump has just queued without waiting for another poll.
        if (mosquitto_want_write(m_client) &&
            mosquitto_loop_write(m_client, 1000) != MOSQ_ERR_SUCCESS) {
            return;
        }
        // The connect callback only records a refusal; leaving here lets Run report it and pause.
        if (!m_refusal.empty()) return;
    }
}

}  // namespace korvelgw
