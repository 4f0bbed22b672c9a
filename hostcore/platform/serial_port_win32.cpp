#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>

#include "hostcore/platform/win32_error.h"
#include "hostcore/serial_port.h"

namespace korvelhost {
namespace {

// "COM3" and "com3" become "\\.\COM3", which CreateFile needs from COM10 on; a name that
// already starts with "\\.\" is used as it is.
std::string DevicePath(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0) return name;
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "\\\\.\\" + upper;
}

class Win32SerialPort final : public Port {
  public:
    Win32SerialPort(HANDLE handle, std::string name) : m_handle(handle), m_name(std::move(name)) {}
    ~Win32SerialPort() override { CloseHandle(m_handle); }
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    // The port's own input queue count, as a Windows host would ask it.
    size_t Available() override {
        DWORD errors = 0;
        COMSTAT status{};
        if (m_failure) return 0;
        if (!ClearCommError(m_handle, &errors, &status)) return Fail();
        return status.cbInQue;
    }

    // The read time-outs return at once with what waits.
    size_t Read(char* buffer, size_t capacity) override {
        DWORD got = 0;
        if (m_failure) return 0;
        if (!ReadFile(m_handle, buffer, static_cast<DWORD>(capacity), &got, nullptr)) return Fail();
        return got;
    }

    bool Write(const char* buffer, size_t length) override {
        DWORD written = 0;
        if (m_failure) return false;
        if (!WriteFile(m_handle, buffer, static_cast<DWORD>(length), &written, nullptr)) {
            return Fail() != 0;
        }
        return written == length;
    }

    std::string Describe() const override { return m_name; }
    std::optional<std::string> Failure() const override { return m_failure; }

  private:
    // A USB adapter pulled out fails every call with the system's reason.
    size_t Fail() {
        m_failure = m_name + ": " + SystemMessage(GetLastError());
        return 0;
    }

    HANDLE m_handle;
    std::string m_name;
    std::optional<std::string> m_failure;
};

// Applies the settings; when the port refuses them, the error names the one it refused.
void Configure(HANDLE handle, const std::string& name, const LineSettings& settings) {
    if (settings.dataBits < 5 || settings.dataBits > 8) {
        throw PortError(name + ": " + std::to_string(settings.dataBits) +
                        " data bits are not possible (5 to 8)");
    }
    if (settings.parity > 4) {
        throw PortError(name + ": parity code " + std::to_string(settings.parity) +
                        " is not possible (0 none, 1 odd, 2 even, 3 mark, 4 space)");
    }
    if (settings.stopBits > 2) {
        throw PortError(name + ": stop-bits code " + std::to_string(settings.stopBits) +
                        " is not possible (0 one, 1 one and a half, 2 two)");
    }
    DCB current{};
    current.DCBlength = sizeof current;
    if (!GetCommState(handle, &current)) {
        throw PortError(name + ": not a serial port: " + SystemMessage(GetLastError()));
    }
    // Every field is set here rather than taken from GetCommState, which reports what the
    // device holds, sense or not (Wine on a pseudo-terminal: a parity half dropped, no flow
    // limits). Raw bytes, no flow control, no character replaced or dropped; DTR and RTS on, as
    // converters powered from the port need.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_9600;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    const DCB before = dcb;
    // A plain line first, then the settings asked for: a pseudo-terminal drops the parity but
    // keeps its odd flag, and Wine then refuses the next change of parity. On a real port this
    // costs one call before any byte moves.
    SetCommState(handle, &dcb);
    // The driver's parity and stop-bit codes are Windows's own (NOPARITY.., ONESTOPBIT..).
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.Parity = static_cast<BYTE>(settings.parity);
    dcb.fParity = settings.parity != NOPARITY;
    dcb.StopBits = static_cast<BYTE>(settings.stopBits);
    if (!SetCommState(handle, &dcb)) {
        const DWORD error = GetLastError();
        // Which one it was: each setting alone on a plain 9600 8N1 line.
        auto refuses = [&](auto change) {
            DCB one = before;
            change(one);
            return !SetCommState(handle, &one);
        };
        std::string what = "these settings";
        if (refuses([&](DCB& d) { d.BaudRate = dcb.BaudRate; })) {
            what = std::to_string(settings.baudRate) + " baud";
        } else if (refuses([&](DCB& d) { d.ByteSize = dcb.ByteSize; })) {
            what = std::to_string(settings.dataBits) + " data bits";
        } else if (refuses([&](DCB& d) {
                       d.Parity = dcb.Parity;
                       d.fParity = dcb.fParity;
                   })) {
            what = "parity code " + std::to_string(settings.parity);
        } else if (refuses([&](DCB& d) { d.StopBits = dcb.StopBits; })) {
            what = "stop-bits code " + std::to_string(settings.stopBits);
        }
        throw PortError(name + ": the port does not take " + what + ": " + SystemMessage(error));
    }

    // A character at the slowest rate takes 37 ms; give the line room for a whole frame buffer
    // before calling a write stuck.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // with both read totals 0: return at once
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(
        1000 + 512ull * 11 * 1000 / (settings.baudRate ? settings.baudRate : 9600));
    if (!SetCommTimeouts(handle, &timeouts)) {
        throw PortError(name + ": cannot set the time-outs: " + SystemMessage(GetLastError()));
    }
}

}  // namespace

std::unique_ptr<Port> OpenSerialPort(const std::string& path, const LineSettings& settings,
                                     const LineExtras& extras) {
    if (extras.rs485) {
        throw PortError(path +
                        ": rs485 is the Linux kernel's RS-485 mode; on Windows leave it off and "
                        "let the adapter switch direction by itself");
    }
    HANDLE handle = CreateFileA(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw PortError(path + ": cannot open: " + SystemMessage(GetLastError()));
    }
    try {
        SetupComm(handle, 4096, 4096);
        Configure(handle, path, settings);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
    // Whatever the line held before we came belongs to nobody's transaction.
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    return std::make_unique<Win32SerialPort>(handle, path);
}

std::string SerialDeviceOfPort(int portNumber, const std::function<bool(const std::string&)>&) {
    return "COM" + std::to_string(portNumber);
}

std::optional<std::string> RuntimeDeviceOfPort(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

}  // namespace korvelhost
