// The connection to the broker, through libmosquitto, on one thread of its own: connect (with a
// growing pause after each failure), then a poll loop on the socket and a wake-up descriptor.
// Every call into the library happens on that thread, callbacks included; other threads only
// wake it. A new client object is made for every connection, so that nothing sent on an old one
// is sent again behind the gateway's back: what was not acknowledged is the gateway's to resend.
// It knows no topics: the last will, the subscriptions and the window are handed to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateway/config.h"

struct mosquitto;
struct mosquitto_message;

namespace korvelgw {

struct Incoming {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::string responseTopic;    // MQTT 5
    std::string correlationData;  // MQTT 5
};

struct Outgoing {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = false;
    std::string correlationData;  // MQTT 5: sent with a reply to a response topic
};

class MqttLink {
  public:
    // What every connection carries.
    struct Session {
        Outgoing will;                     // published by the broker when the connection is lost
        std::vector<std::string> filters;  // subscribed to at every connection, QoS 1
        int window = 1000;  // messages in flight at most, the library's queue included
    };
    struct Handlers {
        std::function<void()> connected;     // the broker took the connection
        std::function<void()> disconnected;  // after a connection that the broker had taken
        std::function<void(int mid, bool accepted)> acknowledged;
        std::function<void(const Incoming&)> message;
        // Connected and woken, or a loop turn passed: publish what waits.
        std::function<void()> pump;
        // Stopping while connected: publish the last messages; true once everything is
        // acknowledged (or nothing more can be done).
        std::function<bool()> finishing;
        std::function<void(const std::string&)> note;  // a line for the log
        // Before each CONNECT: that connection's will; unset, the session's.
        std::function<Outgoing()> will;
    };

    MqttLink(const BrokerConfig& broker, std::string password, Session session, Handlers handlers);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // The thread's body: until `stop` is set and the last messages are out (or `finishLimit`
    // has passed).
    void Run(const std::atomic<bool>& stop, std::chrono::milliseconds finishLimit);
    // From any thread: the loop turns at once.
    void Wake();

    // Loop thread only. The message id, or nothing when the library refused.
    std::optional<int> Publish(const Outgoing& message);
    // Loop thread only: what is queued goes out, then a clean disconnect and a new connection.
    void Reconnect() { m_reconnect = true; }
    // Between two runs of the loop (its thread stopped): the next connections go to `broker`.
    void Reconfigure(const BrokerConfig& broker, std::string password);

  private:
    bool Connect();
    void Serve(const std::atomic<bool>& stop, std::chrono::milliseconds finishLimit);
    void Subscribe();
    void Drop();
    bool Pause(const std::atomic<bool>& stop);
    std::string Where() const;
    friend struct LinkCallbacks;

    BrokerConfig m_broker;  // replaced only while no loop runs
    std::string m_password;
    const Session m_session;
    Handlers m_handlers;
    struct mosquitto* m_client = nullptr;
    int m_wakeFd = -1;
    bool m_connected = false;
    bool m_justConnected = false;  // the broker took the connection; not yet subscribed
    bool m_reconnect = false;
    std::chrono::milliseconds m_delay;
    std::string m_lastError;  // the library's last error line
    std::string m_refusal;    // why the broker refused the connection
};

}  // namespace korvelgw
