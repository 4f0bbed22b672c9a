// korvel-host scan: what answers on a line, and with which settings, so that an engineer at a
// cabinet need not guess.
//
// First the line: at each rate and parity one read of input X0 addressed to station "EE", which
// whatever station is on a point-to-point link answers. The driver cannot make that try: it
// writes the station as two decimal digits and takes only a reply from that number. So the host
// sends this one frame itself on the same port, with a time-out fitted to the rate, which keeps
// a try on a silent line to a tenth of a second or so. Then the station: at the line that
// answered, stations 1, 2, ... each through the driver, a driver object with those settings and
// one one-shot read, like every other verb. A line where nothing answers "EE" is tried with the
// first station through the driver too, for devices that do not take "EE".
#include <chrono>
#include <cstdio>
#include <sstream>

#include "cli/one_shot.h"
#include "cli/verbs.h"
#include "hostcore/channel_setup.h"
#include "hostcore/interrupts.h"
#include "hostcore/session.h"
#include "hostcore/settings_string.h"
#include "mewtocol/codec.h"

namespace korvelhost {
namespace {

using Clock = std::chrono::steady_clock;

// Odd parity first: the controllers' factory setting. Then the rates in the order they are met.
const std::vector<uint32_t> kRates = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
const std::vector<unsigned> kParities = {1, 0, 2};

// The read each try makes: input word X0 exists on every controller.
constexpr const char* kProbeAddress = "X:0:U16";
constexpr const char* kProbeCommand = "RCCX00000000";

// A line the scan tries is the port's own settings record.
using Line = LineSettings;

std::string LineName(const Line& line) {
    return LineText(line);
}

std::vector<std::string> Fields(const std::string& settings) {
    std::istringstream in(settings);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

std::string SettingsText(int port, const Line& line, unsigned station) {
    return std::to_string(port) + " " + std::to_string(line.baudRate) + " " +
           std::to_string(line.parity) + " " + std::to_string(line.dataBits) + " " +
           std::to_string(line.stopBits) + " " + std::to_string(station);
}

// "%EE#" + command + check code + CR.
std::string BroadcastFrame(const std::string& command) {
    std::string frame = "%EE#" + command;
    uint8_t bcc = mewtocol::ComputeBcc(frame.data(), static_cast<uint16_t>(frame.size()));
    frame += mewtocol::HexDigitChar(static_cast<uint8_t>(bcc >> 4));
    frame += mewtocol::HexDigitChar(static_cast<uint8_t>(bcc & 0x0F));
    return frame + '\r';
}

// A reply to "EE": "%EE", "$" or "!", text, a check code that matches, CR. An error reply
// counts: a controller that refuses the read still answers at these settings.
bool AnswersBroadcast(const std::string& reply) {
    if (reply.size() < 9 || reply.rfind("%EE", 0) != 0 || reply.back() != '\r') return false;
    if (reply[3] != '$' && reply[3] != '!') return false;
    const size_t checked = reply.size() - 3;
    uint8_t bcc = mewtocol::ComputeBcc(reply.data(), static_cast<uint16_t>(checked));
    return mewtocol::HexDigitChar(static_cast<uint8_t>(bcc >> 4)) == reply[checked] &&
           mewtocol::HexDigitChar(static_cast<uint8_t>(bcc & 0x0F)) == reply[checked + 1];
}

// How long a try waits: the frame out and the longest reply back on the wire, and time for the
// controller's scan.
std::chrono::milliseconds TryTimeout(const Line& line) {
    const LineSettings& settings = line;
    constexpr unsigned kCharacters = 17 + 13;  // the command, and a one-word reply
    auto wire = kCharacters * settings.BitsPerCharacter() * 1000u / line.baudRate;
    return std::chrono::milliseconds(100 + wire);
}

class Scanner {
  public:
    Scanner(const VerbContext& context, InterruptWatch& interrupts)
        : m_context(context),
          m_options(context.options.channels.front()),
          m_console(context.console),
          m_interrupts(interrupts),
          m_trace(TraceSinkFor(context.options.trace, context.options.traceFile, context.console)) {
        std::vector<std::string> fields = Fields(SettingsOf(m_options));
        m_port = std::stoi(fields[0]);
        m_dataBits = static_cast<unsigned>(std::stoul(fields[3]));
        m_stopBits = static_cast<unsigned>(std::stoul(fields[4]));
        m_device = ResolveDevice(m_options.device, m_port, FileExists);
    }

    ExitCode Run() {
        const auto began = Clock::now();
        std::optional<std::pair<Line, unsigned>> found = Find();
        double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        char took[64];
        std::snprintf(took, sizeof took, "scan took %.1f s, %u tries", seconds, m_tries);
        Progress(took);
        if (m_stopped) {
            m_console.Error("scan: interrupted");
            return kExitFailed;
        }
        if (!found) {
            m_console.Error("scan: nothing answered on " + m_device +
                            "; check the cable and its wiring (RS-485 A and B), that the "
                            "controller's port is set to computer link, and --port");
            return kExitFailed;
        }
        for (const auto& [line, station] : m_answered) {
            m_console.Out("--settings \"" + SettingsText(m_port, line, station) + "\"");
        }
        return kExitOk;
    }

  private:
    bool IsTcp() const { return m_device.rfind("tcp:", 0) == 0; }

    std::vector<Line> Lines() const {
        const ScanOptions& scan = m_context.options.scan;
        std::vector<Line> lines;
        for (uint32_t baud : scan.bauds.empty() ? kRates : scan.bauds) {
            for (unsigned parity : scan.parities.empty() ? kParities : scan.parities) {
                lines.push_back({baud, m_dataBits, parity, m_stopBits});
            }
        }
        return lines;
    }

    std::optional<std::pair<Line, unsigned>> Find() {
        std::vector<Line> lines = Lines();
        // A converter on TCP sets the line itself: only the station is ours to find.
        if (IsTcp()) lines.resize(1);
        Progress("scan " + m_device + ": " +
                 (IsTcp() ? std::string("the converter sets the line; stations only")
                          : std::to_string(lines.size()) + " line settings with station \"EE\""));
        std::optional<Line> line;
        for (const Line& l : IsTcp() ? std::vector<Line>{} : lines) {
            if (Stopped()) return std::nullopt;
            if (TryBroadcast(l)) {
                line = l;
                break;
            }
        }
        if (IsTcp()) line = lines.front();
        if (line) return FindStation(*line);
        // Nothing took "EE": the first station through the driver at every line.
        Progress("nothing answered \"EE\"; station 1 at every line, through the driver");
        for (const Line& l : lines) {
            if (Stopped()) return std::nullopt;
            if (TryStation(l, 1)) return std::pair{l, 1u};
        }
        return std::nullopt;
    }

    std::optional<std::pair<Line, unsigned>> FindStation(const Line& line) {
        const ScanOptions& scan = m_context.options.scan;
        Progress("stations 1-" + std::to_string(scan.lastStation) + " at " + LineName(line) +
                 ", through the driver");
        for (unsigned station = 1; station <= scan.lastStation; ++station) {
            if (Stopped()) break;
            if (TryStation(line, station) && !scan.allStations) break;
        }
        if (m_answered.empty()) return std::nullopt;
        return m_answered.front();
    }

    // One frame to station "EE" on the device opened with `line`.
    bool TryBroadcast(const Line& line) {
        ++m_tries;
        std::unique_ptr<Port> port;
        try {
            port = OpenDevice(m_device, line, m_options.device, 1);
            if (m_trace) port = std::make_unique<TracingPort>(std::move(port), m_trace);
        } catch (const PortError& e) {
            Progress("  " + LineName(line) + ": " + e.what());
            return false;
        }
        char buffer[256];
        while (port->Read(buffer, sizeof buffer) > 0) {
        }
        std::string frame = BroadcastFrame(kProbeCommand);
        port->Write(frame.data(), frame.size());
        std::string reply;
        const auto deadline = Clock::now() + TryTimeout(line);
        while (Clock::now() < deadline && (reply.empty() || reply.back() != '\r')) {
            size_t n = port->Read(buffer, sizeof buffer);
            reply.append(buffer, n);
            if (n == 0 && m_interrupts.WaitFor(std::chrono::milliseconds(2))) {
                m_stopped = true;
                return false;
            }
        }
        bool answered = AnswersBroadcast(reply);
        Progress("  " + LineName(line) + ": " +
                 (answered        ? "answers"
                  : reply.empty() ? "no reply"
                                  : "no valid reply"));
        return answered;
    }

    // One one-shot read through a driver object with these settings.
    bool TryStation(const Line& line, unsigned station) {
        ++m_tries;
        ChannelOptions options = m_options;
        options.settings = SettingsText(m_port, line, station);
        HostChannel channel(1, {}, MakeOpener(options, m_trace, ""));
        channel.OnMessage([this](const std::string& m) { Progress("  " + m); });
        DriverSession session(m_context.api, channel, options.settings, options.timeoutMs);
        if (!session.Open()) {
            Progress("  station " + std::to_string(station) + ": the port did not open");
            return false;
        }
        ReadOutcome outcome = ReadOnce(session, kProbeAddress, korvel::KIND_ANALOG, "scan");
        bool answered = outcome.gotValue ||
                        (outcome.failed && outcome.why.reason.kind != FailureKind::kNoReply &&
                         outcome.why.reason.kind != FailureKind::kIncomplete &&
                         outcome.why.reason.kind != FailureKind::kNotAFrame);
        std::string what = outcome.gotValue ? "answers"
                           : answered       ? "answers: " + FailureText(outcome.why)
                           : outcome.failed ? FailureText(outcome.why.reason)
                                            : "nothing was sent";
        Progress("  " + LineName(line) + " station " + std::to_string(station) + ": " + what);
        if (answered) m_answered.emplace_back(line, station);
        return answered;
    }

    bool Stopped() {
        if (!m_stopped && m_interrupts.WaitFor(std::chrono::milliseconds(0))) m_stopped = true;
        return m_stopped;
    }

    void Progress(const std::string& text) { m_console.Note(text); }

    const VerbContext& m_context;
    const ChannelOptions& m_options;
    Console& m_console;
    InterruptWatch& m_interrupts;
    TraceSink m_trace;
    int m_port = 1;
    unsigned m_dataBits = 8, m_stopBits = 0;
    std::string m_device;
    unsigned m_tries = 0;
    bool m_stopped = false;
    std::vector<std::pair<Line, unsigned>> m_answered;
};

}  // namespace

ExitCode RunScan(const VerbContext& context) {
    if (auto problem = SimMemoryProblem(context.options.channels.front().device.sim)) {
        context.console.Error(*problem);
        return kExitBadInput;
    }
    InterruptWatch interrupts;
    return Scanner(context, interrupts).Run();
}

}  // namespace korvelhost
