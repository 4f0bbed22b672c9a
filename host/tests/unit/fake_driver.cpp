/*
 * Plays the plug-in's part by a script: a test fills the shared state, hands the three functions
 * to the host, and reads back from the same state what the host did. The host must be set before
 * the port is opened; opening records the port settings and the tag lists, and polling and writing
 * then act out what the state asks for. The state is one global that outlives the driver objects
 * and is shared between them, so a test has to reset it to start from the defaults.
 */
#include "host/tests/unit/fake_driver.h"

#include <cstdlib>
#include <cstring>

namespace fake {
namespace {

State gState;

class Driver final : public korvel::IProtocol {
  public:
    // Returns 1 for success and 0 for failure, the opposite sense of Poll and WriteValue. The tag
    // lists are fetched after the port is there, so a refused port leaves them and the open count
    // untouched.
    int Open() override {
        if (!m_host) return 0;
        korvel::PortSettings settings{1, 0, 1, 9600, 8, 0, 1, 0, 1024, 512};
        m_port = m_host->OpenPort(&settings);
        gState.portSettings = settings;
        if (!m_port) {
            gState.openPortReturnedNull = true;
            m_host->ReportStatus(korvel::STATUS_PORT_FAILED, 0);
            return 0;
        }
        Take(korvel::KIND_ANALOG, gState.analogTags);
        Take(korvel::KIND_DIGITAL, gState.digitalTags);
        ++gState.openCount;
        return 1;
    }
    // The count goes down only while a port is held, so a second Close, or one after a failed
    // Open, changes nothing and still returns 1.
    int Close() override {
        if (m_host && m_port) {
            m_host->ClosePort(m_port);
            m_port = nullptr;
            --gState.openCount;
        }
        return 1;
    }
    int Poll(korvel::IoRequest* request) override {
        // A suspend request ends here as a success, before anything is written or delivered.
        if (request && request->nMarker == korvel::MARKER_SUSPEND) return 0;
        if (!m_port) return 0;
        if (!gState.command.empty()) {
            m_port->Write(gState.command.data(), static_cast<int>(gState.command.size()));
            char buffer[512];
            // Carries the buffer's capacity into Read and the number of characters read out of it.
            uint16_t length = sizeof buffer;
            // The reply is looked for once, straight after the write, without waiting. If nothing
            // has arrived, `lastReply` becomes empty instead of keeping the previous poll's text.
            if (m_port->BytesAvailable() > 0)
                m_port->Read(buffer, &length);
            else
                length = 0;
            gState.lastReply.assign(buffer, length);
        }
        for (size_t i = 0; i < gState.deliveries.size(); ++i) {
            const Delivery& d = gState.deliveries[i];
            std::string name = d.tag;
            // A delivery tagged "$request" goes to whichever tag the host asked for. Without a
            // request the name is passed on literally.
            if (request && name == "$request") name = request->szTag;
            m_host->BeginUpdate();
            if (d.digital) {
                m_host->SetDigitalValue(name.c_str(), d.value != 0);
            } else {
                m_host->SetAnalogValue(name.c_str(), d.value);
            }
            // With three deliveries and `skipEndUpdate` set, the first two are closed and the one
            // at index 2 stays open.
            if (!(gState.skipEndUpdate && i + 1 == gState.deliveries.size())) m_host->EndUpdate();
        }
        return gState.pollFails ? 1 : 0;
    }
    int WriteValue(korvel::IoRequest* request) override {
        if (!request) return 0;
        if (gState.writeSends && m_port) m_port->Write("W\r", 2);
        // The status has to be in the request before CompleteRequest hands it back, since the host
        // may read it during that call.
        request->nStatus = gState.writeStatus;
        if (gState.writeCompletes) m_host->CompleteRequest(request);
        return gState.writeFails ? 1 : 0;
    }
    void SetHost(korvel::IHostChannel* host) override { m_host = host; }
    void SetTimeout(uint32_t) override {}
    void SetSettings(const char*) override {}
    char* EditSettings() override { return nullptr; }
    char* GetSettingsText() override { return nullptr; }
    void SetAnalogAddress(const char*) override {}
    char* EditAnalogAddress() override { return nullptr; }
    void SetDigitalAddress(const char*) override {}
    char* EditDigitalAddress() override { return nullptr; }
    void SetStoredText(const char*) override {}
    char* GetStoredText() override { return nullptr; }
    uint16_t GetOpenCount() override { return static_cast<uint16_t>(gState.openCount); }
    void LoadTags(uint16_t, const korvel::TagDescriptor*, uint16_t, int) override {}
    int GetReserved() override { return 0; }

  private:
    void Take(int kind, std::vector<std::pair<std::string, std::string>>& out) {
        // Starts at -1 so that a host which leaves the count unset is taken as having no tags.
        int count = -1;
        korvel::TagDescriptor* list = m_host->GetTagList(kind, &count);
        if (!list || count <= 0) return;
        for (int i = 0; i < count; ++i) {
            // The lengths are bounded because a name of 32 characters or an address of 256 may
            // fill its field with no terminator.
            out.emplace_back(std::string(list[i].szName, strnlen(list[i].szName, 32)),
                             std::string(list[i].szAddress, strnlen(list[i].szAddress, 256)));
        }
        std::free(list);  // the host's list comes from malloc; ASan checks the pairing
    }

    korvel::IHostChannel* m_host = nullptr;
    korvel::IHostPort* m_port = nullptr;
};

int GetVersion(korvel::VersionInfo* info) {
    std::memset(info, 0, sizeof *info);
    std::strcpy(info->szName, "Fake");
    return 0;
}
korvel::IProtocol* Install() {
    return new Driver;
}
void Uninstall(korvel::IProtocol* p) {
    ++gState.uninstalled;
    delete static_cast<Driver*>(p);
}

}  // namespace

State& Get() {
    return gState;
}
// Also sets the open count to 0, so call it while no driver holds a port: a later Close would take
// the count to -1.
void Reset() {
    gState = State{};
}
korvelhost::DriverApi Api() {
    return {&GetVersion, &Install, &Uninstall};
}

}  // namespace fake
