// mewtocol-sim: a MEWTOCOL-COM controller simulator, the independent peer the driver is tested
// against. The core (Controller) is bytes in, bytes out; PtySimulator and TcpSimulator only move
// bytes between it and a line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mewsim {

// Each rate is the chance (0..1) that a reply suffers that fault. Draws come from the seed, so a
// run is repeatable.
struct FaultRates {
    double drop = 0, late = 0, garbage = 0, truncate = 0, bitflip = 0, error = 0;
};

struct SimOptions {
    uint8_t station = 1;
    // Several controllers on one multi-drop line, each with its own memory (all start from
    // memoryFile, each draws its own faults); empty: `station` alone.
    std::vector<uint8_t> stations;
    // Stations of the line that do not answer (a controller switched off: the command is not
    // carried out either) until SetSilent wakes them, and stations that answer this many ms
    // after the others (on top of responseDelayMs).
    std::vector<uint8_t> silent;
    std::vector<std::pair<uint8_t, uint32_t>> slowMs;
    uint32_t paceBaud = 0;         // 0: no pacing; else output is paced at this rate
    unsigned bitsPerChar = 10;     // 10 or 11
    uint32_t responseDelayMs = 0;  // before every reply
    uint32_t lateDelayMs = 1000;   // how late a "late" fault answers
    FaultRates faults;
    uint64_t seed = 1;
    bool demo = true;        // moving demo values
    std::string memoryFile;  // initial memory; empty for none
    bool trace = false;      // frames to stderr
    // On a pty, answer frames only while the client's side is set to the paceBaud rate, as a
    // controller at that rate would: what a sender at another rate puts on a real line reaches
    // it as characters with framing errors. (A pseudo-terminal keeps the rate the client sets,
    // but always 8 data bits and no parity, so parity cannot be told apart this way.)
    bool checkBaud = false;
};

// The stations the simulator serves: `stations`, or `station` alone.
std::vector<uint8_t> LineStations(const SimOptions& options);
// Empty when the stations make a line; else what is wrong, in the command line's words.
std::string CheckStations(const SimOptions& options);

// Runs a simulator on its own thread behind a pseudo-terminal. Throws std::runtime_error
// (with a clear message) when the pty or the memory file cannot be set up. Both sides of the pty
// are raw; the simulator keeps a slave descriptor open so that a client may close and reopen the
// device.
class PtySimulator {
  public:
    explicit PtySimulator(const SimOptions& options);
    ~PtySimulator();                                 // stops the thread, closes the master
    const std::string& DevicePath() const noexcept;  // the slave device, e.g. "/dev/pts/7"
    // A station of the line stops or starts answering; from any thread. False for a station
    // the simulator does not serve.
    bool SetSilent(uint8_t station, bool silent);

    PtySimulator(const PtySimulator&) = delete;
    PtySimulator& operator=(const PtySimulator&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Runs a simulator on its own thread on a TCP port of a loopback address (127.0.0.0/8 or
// "localhost"); port 0 picks a free port. Serves any number of connections, each half duplex.
// Throws std::runtime_error when the address is not loopback or the port cannot be bound, and
// ConfigError (a std::runtime_error) for a bad memory file.
class TcpSimulator {
  public:
    TcpSimulator(const SimOptions& options, const std::string& host, uint16_t port);
    ~TcpSimulator();
    const std::string& Host() const noexcept;      // numeric, e.g. "127.0.0.1"
    uint16_t Port() const noexcept;                // the bound port
    bool SetSilent(uint8_t station, bool silent);  // as PtySimulator's

    TcpSimulator(const TcpSimulator&) = delete;
    TcpSimulator& operator=(const TcpSimulator&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace mewsim
