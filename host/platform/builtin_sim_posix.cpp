/*
 * Runs the simulator on a pseudo-terminal and opens that terminal's device path with the ordinary
 * serial code. Reads and writes therefore pass through the same port implementation as on real
 * hardware, and the wrapper just forwards them while keeping the simulator alive.
 */
#include "host/builtin_sim.h"
#include "hostcore/serial_port.h"

namespace korvelhost {
namespace {

// The simulator must outlive the line to it: members are destroyed bottom-up.
class PtySimPort final : public Port {
  public:
    // The simulator is created first because its device path is needed to open the line. If
    // opening throws, the finished simulator is destroyed again.
    PtySimPort(const mewsim::SimOptions& options, const LineSettings& line)
        : m_sim(std::make_unique<mewsim::PtySimulator>(options)),
          m_line(OpenSerialPort(m_sim->DevicePath(), line)) {}
    size_t Available() override { return m_line->Available(); }
    size_t Read(char* buffer, size_t capacity) override { return m_line->Read(buffer, capacity); }
    bool Write(const char* buffer, size_t length) override { return m_line->Write(buffer, length); }
    std::string Describe() const override { return "sim " + m_sim->DevicePath(); }

  private:
    std::unique_ptr<mewsim::PtySimulator> m_sim;
    std::unique_ptr<Port> m_line;
};

}  // namespace

std::unique_ptr<Port> OpenBuiltInSimulator(const mewsim::SimOptions& options,
                                           const LineSettings& line) {
    return std::make_unique<PtySimPort>(options, line);
}

}  // namespace korvelhost
