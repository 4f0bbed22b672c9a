// A driver of our own behind the same three exports, so the host's side of the interface can be
// tested without the real plug-in. It follows the interface's rules (tag lists freed with free,
// values between BeginUpdate and EndUpdate) unless a test asks it to break one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hostcore/module.h"

namespace fake {

struct Delivery {
    std::string tag;
    double value;
    bool digital;
};

struct State {
    // What Open received.
    std::vector<std::pair<std::string, std::string>> analogTags, digitalTags;
    korvel::PortSettings portSettings{};
    bool openPortReturnedNull = false;

    // What Poll does: writes `command` (when not empty), then delivers `deliveries`, returns
    // failure when `pollFails`. `skipEndUpdate` leaves the last delivery's update open.
    std::string command = "PING\r";
    std::vector<Delivery> deliveries;
    bool pollFails = false;
    bool skipEndUpdate = false;
    std::string lastReply;  // what Poll read back from the port

    // What WriteValue does.
    bool writeSends = true;
    bool writeCompletes = true;
    uint16_t writeStatus = korvel::REQUEST_DONE;
    bool writeFails = false;

    int openCount = 0;
    int uninstalled = 0;
};

State& Get();
void Reset();
korvelhost::DriverApi Api();

}  // namespace fake
