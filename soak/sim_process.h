// mewtocol-sim as a child process serving a loopback TCP port, with its frame trace read back to
// count the faults it injected.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

// The simulator's fault kinds, in the order of its trace notes.
inline constexpr std::array<const char*, 6> kFaultKinds = {"drop",     "late",    "garbage",
                                                           "truncate", "bitflip", "error"};

struct SimCounts {
    uint64_t frames = 0;  // command frames received
    std::array<uint64_t, kFaultKinds.size()> faults{};
};

class SimProcess {
  public:
    // Starts `binary` with `--listen 127.0.0.1:0 --trace` and `arguments`, and waits for its ready
    // line. Throws std::runtime_error when it does not start or says no port.
    SimProcess(const std::string& binary, const std::vector<std::string>& arguments);
    ~SimProcess();  // stops it if still running
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    uint16_t Port() const noexcept { return m_port; }
    // SIGTERM, then waits for it to end and for the last trace line; true when it exited with 0.
    bool Stop();
    SimCounts Counts();

  private:
    void ReadTrace(int fd);

    pid_t m_pid = -1;
    uint16_t m_port = 0;
    int m_stdout = -1;
    std::thread m_traceReader;
    std::mutex m_mutex;
    SimCounts m_counts;
    bool m_exitedCleanly = false;
};

}  // namespace soak
