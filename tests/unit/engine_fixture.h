// A driver object on a fake clock, opened on a fake host with the given tags.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/mewtocol_protocol.h"
#include "tests/support/fake_host.h"

namespace testing_support {

class EngineTest : public ::testing::Test {
  protected:
    void Open(std::vector<korvel::TagDescriptor> analog,
              std::vector<korvel::TagDescriptor> digital = {}) {
        if (!analog.empty()) host.m_tagLists[korvel::KIND_ANALOG].tags = std::move(analog);
        if (!digital.empty()) host.m_tagLists[korvel::KIND_DIGITAL].tags = std::move(digital);
        driver.SetHost(&host);
        driver.SetSettings("1 9600 1 8 0 1");  // station 1
        ASSERT_EQ(driver.Open(), 1);
    }
    void TearDown() override { driver.Close(); }

    korvel::IoRequest Request(uint16_t kind, const std::string& address,
                              const std::string& tag = "req") {
        korvel::IoRequest request{};
        request.nKind = kind;
        std::strncpy(request.szTag, tag.c_str(), sizeof request.szTag - 1);
        std::strncpy(request.szAddress, address.c_str(), sizeof request.szAddress - 1);
        return request;
    }
    // Frames written since the last call, without their check code and CR, for readable checks.
    std::vector<std::string> Sent() {
        std::vector<std::string> frames;
        for (const std::string& frame : host.m_port.m_written) {
            frames.push_back(frame.size() >= 3 ? frame.substr(0, frame.size() - 3) : frame);
        }
        host.m_port.m_written.clear();
        return frames;
    }

    FakeClock clock;
    FakeHost host{clock};
    korvel::CMewtocolProtocol driver{clock};
};

}  // namespace testing_support
