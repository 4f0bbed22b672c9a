/*
 * Lets several driver objects use one transport through counted leases. Lease opens it for the
 * first and hands out a Leased, whose calls forward to it and whose destructor calls Release; the
 * last Release closes it. Reads and writes pass through the line, so that the gap after a reply
 * holds across all leases. No locks are taken, and the LinePort must outlive its leases, which
 * keep a reference to it.
 */
#include "hostcore/line_port.h"

#include <thread>

namespace korvelhost {

class LinePort::Leased final : public Port {
  public:
    explicit Leased(LinePort& line) : m_line(line), m_description(line.m_transport->Describe()) {}
    ~Leased() override { m_line.Release(); }
    Leased(const Leased&) = delete;
    Leased& operator=(const Leased&) = delete;

    size_t Available() override { return m_line.m_transport->Available(); }
    size_t Read(char* buffer, size_t capacity) override { return m_line.Read(buffer, capacity); }
    bool Write(const char* buffer, size_t length) override { return m_line.Write(buffer, length); }
    std::string Describe() const override { return m_description; }
    // The line's one transport failed for every station on it.
    std::optional<std::string> Failure() const override { return m_line.m_transport->Failure(); }

  private:
    LinePort& m_line;
    const std::string m_description;
};

LinePort::LinePort(Opener opener, std::chrono::milliseconds gap)
    : m_opener(std::move(opener)), m_gap(gap) {}

LinePort::~LinePort() = default;

namespace {

// The port number does not count: channels that name one device by its path may give any.
bool SameLine(const korvel::PortSettings& a, const korvel::PortSettings& b) {
    return a.nBaudRate == b.nBaudRate && a.nDataBits == b.nDataBits && a.nParity == b.nParity &&
           a.nStopBits == b.nStopBits;
}

}  // namespace

std::unique_ptr<Port> LinePort::Lease(const korvel::PortSettings& settings) {
    if (!m_transport) {
        // When the opener throws or returns null, no lease has been counted, and a later Lease
        // tries again.
        m_transport = m_opener(settings);
        if (!m_transport) throw PortError("the line's port did not open");
        m_settings = settings;
        // A gap left from the previous opening must not delay the first write of this one.
        m_lastHeard.reset();
        ++m_openings;
    } else if (!SameLine(*m_settings, settings)) {
        throw PortError(m_transport->Describe() +
                        ": already open with other line settings for another station");
    }
    ++m_leases;
    return std::make_unique<Leased>(*this);
}

void LinePort::Release() {
    if (m_leases > 0 && --m_leases == 0) m_transport.reset();
}

size_t LinePort::Read(char* buffer, size_t capacity) {
    size_t n = m_transport->Read(buffer, capacity);
    // An empty read leaves the time alone, so the gap runs from the last characters received.
    if (n > 0) m_lastHeard = std::chrono::steady_clock::now();
    return n;
}

bool LinePort::Write(const char* buffer, size_t length) {
    if (m_gap.count() > 0 && m_lastHeard) {
        // With a gap of 20 ms and a reply 5 ms ago this waits about 15 ms; a time already past
        // returns at once.
        std::this_thread::sleep_until(*m_lastHeard + m_gap);
    }
    return m_transport->Write(buffer, length);
}

}  // namespace korvelhost
