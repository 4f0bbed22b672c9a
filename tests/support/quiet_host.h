// A host and a port that do no work of their own and allocate nothing once open, for measuring
// the driver alone: every 21-word read command is answered at once from a fixed buffer.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi/host_interface.h"
#include "tests/support/fake_host.h"

namespace testing_support {

// A port that answers every read command of 21 words at once, from a fixed buffer.
class QuietPort final : public korvel::IHostPort {
  public:
    QuietPort() : m_reply(testing_support::WithBcc("%01$RD" + std::string(84, '1'))) {}
    void KORVEL_CALL Read(char* buffer, uint16_t* length) override {
        const uint16_t n = std::min<uint16_t>(*length, m_waiting);
        std::memcpy(buffer, m_reply.data(), n);
        m_waiting = static_cast<uint16_t>(m_waiting - n);
        *length = n;
    }
    void KORVEL_CALL Write(const char*, int) override {
        m_waiting = static_cast<uint16_t>(m_reply.size());
    }
    uint16_t KORVEL_CALL BytesAvailable() override { return m_waiting; }

  private:
    std::string m_reply;
    uint16_t m_waiting = 0;
};

class QuietHost final : public korvel::IHostChannel {
  public:
    void KORVEL_CALL BeginUpdate() override {}
    void KORVEL_CALL EndUpdate() override {}
    void KORVEL_CALL SetAnalogValue(const char*, double value) override {
        ++m_values;
        m_sum += value;
    }
    void KORVEL_CALL SetDigitalValue(const char*, bool) override { ++m_values; }
    void KORVEL_CALL ReportStatus(int, int) override { ++m_reports; }
    korvel::TagDescriptor* KORVEL_CALL GetTagList(int kind, int* count) override {
        *count = 0;
        if (kind != korvel::KIND_ANALOG) return nullptr;
        // Two blocks of 21 words: twenty 16-bit tags and a 32-bit one at the top of each.
        std::vector<korvel::TagDescriptor> tags;
        for (int base : {0, 100}) {
            for (int w = 0; w < 20; ++w) {
                tags.push_back(MakeTag("t" + std::to_string(base + w),
                                       "D:" + std::to_string(base + w) + ":U16"));
            }
            tags.push_back(
                MakeTag("f" + std::to_string(base), "D:" + std::to_string(base + 19) + ":U32"));
        }
        auto* list = static_cast<korvel::TagDescriptor*>(std::malloc(tags.size() * sizeof tags[0]));
        std::memcpy(list, tags.data(), tags.size() * sizeof tags[0]);
        *count = static_cast<int>(tags.size());
        return list;
    }
    void KORVEL_CALL CompleteRequest(korvel::IoRequest*) override {}
    korvel::IHostPort* KORVEL_CALL OpenPort(const korvel::PortSettings*) override {
        ++m_openedPorts;
        return &m_port;
    }
    void KORVEL_CALL ClosePort(korvel::IHostPort*) override { ++m_closedPorts; }

    QuietPort m_port;
    long m_values = 0;
    long m_reports = 0;
    int m_openedPorts = 0;
    int m_closedPorts = 0;
    double m_sum = 0;
};

}  // namespace testing_support
