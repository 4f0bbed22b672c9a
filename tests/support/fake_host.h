// A host channel and a scripted port for driving the driver as a host would, on a clock of the
// test's own. The port records every frame written and plays replies that arrive after a delay
// measured on that clock, so late, short and garbled replies need no real waiting.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_interface.h"
#include "platform/clock.h"
#include "tests/support/frames.h"

namespace testing_support {

// Time passes only by sleeping; the millisecond tick is the whole milliseconds of the
// microsecond count.
class FakeClock final : public platform::IClock {
  public:
    uint32_t TickCount() noexcept override { return static_cast<uint32_t>(m_micros / 1000u); }
    void Sleep(uint32_t milliseconds) noexcept override {
        m_micros += uint64_t{milliseconds} * 1000u;
    }
    uint64_t MicroTicks() noexcept override { return m_micros; }
    void SleepMicros(uint32_t microseconds) noexcept override {
        const uint64_t step = m_stepMicros > 0 ? m_stepMicros : 1;
        m_micros += (microseconds + step - 1) / step * step + m_lateMicros;
    }
    uint64_t m_micros = 1'000'000;
    uint32_t m_lateMicros = 0;  // how much later than asked every fine sleep ends
    uint32_t m_stepMicros = 0;  // fine sleeps end in whole steps of this (Wine: 1000), then late
};

// The reply a responder gives to one command: bytes that arrive `delayMs` after it was written.
struct Reply {
    std::string bytes;
    uint32_t delayMs = 0;
};

class FakePort final : public korvel::IHostPort {
  public:
    explicit FakePort(FakeClock& clock) : m_clock(clock) {}

    void KORVEL_CALL Read(char* buffer, uint16_t* length) override {
        ++m_reads;
        Arrive();
        const size_t n = std::min<size_t>(*length, m_input.size());
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = m_input.front();
            m_input.pop_front();
        }
        *length = static_cast<uint16_t>(n);
    }
    void KORVEL_CALL Write(const char* buffer, int length) override {
        m_written.emplace_back(buffer, static_cast<size_t>(length));
        std::optional<Reply> reply;
        if (m_answerProbes && IsProbe(m_written.back())) {
            reply = ProbeReply(m_written.back());
        } else if (!m_script.empty()) {
            reply = m_script.front();
            m_script.pop_front();
        } else if (m_responder) {
            reply = m_responder(m_written.back());
        }
        if (!reply) return;
        // A controller answers in order: it starts on a command only once the reply to the one
        // before has gone out.
        uint32_t start = m_clock.TickCount();
        if (!m_pending.empty() && static_cast<int32_t>(m_pending.back().at - start) > 0) {
            start = m_pending.back().at;
        }
        m_pending.push_back({start + reply->delayMs, reply->bytes});
    }
    uint16_t KORVEL_CALL BytesAvailable() override {
        ++m_availableCalls;
        Arrive();
        return static_cast<uint16_t>(std::min<size_t>(m_input.size(), 0xFFFF));
    }

    // Bytes already waiting in the port, as if they had come in earlier.
    void Inject(const std::string& bytes) {
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    }
    // Replies to the next commands, in order; when none is left the responder answers.
    void Script(Reply reply) { m_script.push_back(std::move(reply)); }
    size_t WaitingBytes() {
        Arrive();
        return m_input.size();
    }

    std::vector<std::string> m_written;
    std::function<std::optional<Reply>(const std::string& frame)> m_responder;
    // Contact reads (the driver's probes after a failure) are answered at once, all contacts
    // off, without taking a scripted reply; off for tests that script the probes themselves.
    bool m_answerProbes = true;
    int m_reads = 0;
    int m_availableCalls = 0;

    // Probes read input contacts of word 0.
    static bool IsProbe(const std::string& frame) {
        return frame.compare(3, 5, "#RCSX") == 0 ||
               (frame.compare(3, 4, "#RCP") == 0 && frame.compare(8, 2, "X0") == 0);
    }
    static Reply ProbeReply(const std::string& frame);

  private:
    struct Pending {
        uint32_t at;
        std::string bytes;
    };
    void Arrive() {
        while (!m_pending.empty() &&
               static_cast<int32_t>(m_clock.TickCount() - m_pending.front().at) >= 0) {
            m_input.insert(m_input.end(), m_pending.front().bytes.begin(),
                           m_pending.front().bytes.end());
            m_pending.pop_front();
        }
    }

    FakeClock& m_clock;
    std::deque<char> m_input;
    std::deque<Reply> m_script;
    std::deque<Pending> m_pending;
};

inline Reply FakePort::ProbeReply(const std::string& frame) {
    const size_t contacts = frame[6] == 'S' ? 1 : static_cast<size_t>(frame[7] - '0');
    return Reply{WithBcc(frame.substr(0, 3) + "$RC" + std::string(contacts, '0'))};
}

inline korvel::TagDescriptor MakeTag(const std::string& name, const std::string& address) {
    korvel::TagDescriptor tag{};
    std::strncpy(tag.szName, name.c_str(), sizeof tag.szName - 1);
    std::strncpy(tag.szAddress, address.c_str(), sizeof tag.szAddress - 1);
    return tag;
}

// Records every call as a line of text, keeps the last value per tag, and hands out tag lists
// from the C heap as a real host must.
class FakeHost : public korvel::IHostChannel {
  public:
    explicit FakeHost(FakeClock& clock) : m_port(clock) {}
    // Tests own their hosts through smart pointers and derive from them. Declared after the
    // interface's positions, so it adds slots after them and moves none.
    virtual ~FakeHost() = default;

    void KORVEL_CALL BeginUpdate() override {
        ++m_depth;
        m_log.push_back("begin");
    }
    void KORVEL_CALL EndUpdate() override {
        --m_depth;
        m_log.push_back("end");
    }
    void KORVEL_CALL SetAnalogValue(const char* tag, double value) override {
        m_analog[tag] = value;
        m_log.push_back("analog " + std::string(tag) + "=" + Format(value));
        if (m_depth != 1) m_unbracketed = true;
    }
    void KORVEL_CALL SetDigitalValue(const char* tag, bool value) override {
        m_digital[tag] = value;
        m_log.push_back("digital " + std::string(tag) + "=" + (value ? "1" : "0"));
        if (m_depth != 1) m_unbracketed = true;
    }
    void KORVEL_CALL ReportStatus(int code, int arg) override {
        m_statuses.push_back(code);
        m_log.push_back("status " + std::to_string(code) + "," + std::to_string(arg));
    }
    korvel::TagDescriptor* KORVEL_CALL GetTagList(int kind, int* count) override {
        ++m_tagListCalls;
        auto it = m_tagLists.find(kind);
        if (it == m_tagLists.end()) {
            *count = 0;
            return nullptr;
        }
        *count = it->second.overrideCount.value_or(static_cast<int>(it->second.tags.size()));
        if (it->second.nullList) return nullptr;
        const size_t bytes =
            std::max<size_t>(1, it->second.tags.size()) * sizeof(korvel::TagDescriptor);
        auto* list = static_cast<korvel::TagDescriptor*>(std::malloc(bytes));
        if (!it->second.tags.empty())
            std::memcpy(list, it->second.tags.data(),
                        it->second.tags.size() * sizeof(korvel::TagDescriptor));
        m_handedOut.push_back(list);
        return list;
    }
    void KORVEL_CALL CompleteRequest(korvel::IoRequest* request) override {
        m_completed.push_back(request->nStatus);
        m_log.push_back("complete " + std::to_string(request->nStatus));
    }
    korvel::IHostPort* KORVEL_CALL OpenPort(const korvel::PortSettings* settings) override {
        m_openSettings.push_back(*settings);
        m_log.push_back("open-port");
        if (m_failOpen) return nullptr;
        ++m_openPorts;
        return &m_port;
    }
    void KORVEL_CALL ClosePort(korvel::IHostPort* port) override {
        m_log.push_back(port == &m_port ? "close-port" : "close-port ?");
        --m_openPorts;
    }

    struct TagListSpec {
        std::vector<korvel::TagDescriptor> tags;
        std::optional<int> overrideCount;
        bool nullList = false;
    };
    std::map<int, TagListSpec> m_tagLists;

    FakePort m_port;
    bool m_failOpen = false;
    int m_openPorts = 0;
    int m_tagListCalls = 0;
    int m_depth = 0;
    bool m_unbracketed = false;
    std::vector<std::string> m_log;
    std::vector<int> m_statuses;
    std::vector<uint16_t> m_completed;
    std::vector<korvel::PortSettings> m_openSettings;
    std::vector<korvel::TagDescriptor*> m_handedOut;
    std::map<std::string, double> m_analog;
    std::map<std::string, bool> m_digital;

  private:
    static std::string Format(double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.10g", value);
        return text;
    }
};

}  // namespace testing_support
