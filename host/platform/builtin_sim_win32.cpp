/*
 * Runs the simulator inside the host's process, with the port's calls going straight to the
 * simulator object. No serial device is involved, so the line settings are checked here and then
 * dropped; pacing and faults come from the simulator options alone.
 */
#include "host/builtin_sim.h"
#include "sim/inprocess.h"

namespace korvelhost {
namespace {

class InProcessSimPort final : public Port {
  public:
    explicit InProcessSimPort(const mewsim::SimOptions& options) : m_sim(options) {}
    size_t Available() override { return m_sim.Available(); }
    size_t Read(char* buffer, size_t capacity) override { return m_sim.Receive(buffer, capacity); }
    bool Write(const char* buffer, size_t length) override {
        // Hands over the whole buffer in one call, so there is no partial write to report.
        m_sim.Send({buffer, length});
        return true;
    }
    std::string Describe() const override { return "sim (in-process)"; }

  private:
    mewsim::InProcessSimulator m_sim;
};

}  // namespace

std::unique_ptr<Port> OpenBuiltInSimulator(const mewsim::SimOptions& options,
                                           const LineSettings& line) {
    // What a serial port would refuse, so that the driver reports it as on a line.
    if (line.dataBits < 5 || line.dataBits > 8 || line.parity > 4 || line.stopBits > 2) {
        // Thrown before a simulator is created, so there is nothing to undo.
        throw PortError("sim: the line settings are not possible");
    }
    return std::make_unique<InProcessSimPort>(options);
}

}  // namespace korvelhost
