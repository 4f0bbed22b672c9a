// Line-side helpers of the transports, kept pure so that framing and pacing are testable without
// a peer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mewsim {

// Cuts a byte stream into frames. Bytes before a "%" are line noise and are skipped; a "%" in
// the middle of a frame starts the frame over (the sender gave up on the first one); a CR ends
// it. A frame that runs on without a CR stops growing at kCap characters, which is still long
// enough for the controller to answer "frame too long" rather than take it as something else.
// One line of --trace: "sim rx %01#RCSX0000**<CR>", with " [fault]" after it when `note` is set.
std::string TraceLine(const char* direction, std::string_view bytes, const char* note);

class Line;
struct Reply;
// The line's reply to one frame (empty bytes: none), with the --trace lines of the frame, of the
// reply or its absence, and of any fault, when the options ask for them.
Reply ServeFrame(Line& line, const std::string& frame);

class FrameAssembler {
  public:
    static constexpr size_t kCap = 256;

    // Frames completed by these bytes, each from "%" up to, not including, the CR.
    std::vector<std::string> Feed(std::string_view bytes);

  private:
    std::string m_frame;
    bool m_inFrame = false;
};

// Time one character takes on the line: start bit, 8 data bits, parity and/or stop bits.
inline std::chrono::nanoseconds CharTime(uint32_t baud, unsigned bitsPerChar) {
    return std::chrono::nanoseconds(uint64_t{bitsPerChar} * 1'000'000'000ull / baud);
}

// How many characters of a paced reply have fully crossed the line `elapsed` after it started.
inline size_t CharsOnLine(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds charTime) {
    if (elapsed.count() <= 0 || charTime.count() <= 0) return 0;
    return static_cast<size_t>(elapsed / charTime);
}

// When the characters of one reply may be handed to the line. Unpaced (charTime 0), all of them
// at `due`; paced, each once it would have arrived at the far end: character i at
// due + (i + 1) x charTime.
struct ReplySchedule {
    using Clock = std::chrono::steady_clock;
    Clock::time_point due;
    std::chrono::nanoseconds charTime{0};
    size_t size = 0;

    size_t DueBy(Clock::time_point now) const {
        if (now < due) return 0;
        if (charTime.count() <= 0) return size;
        return std::min(size, CharsOnLine(now - due, charTime));
    }
    // When the character after the first `sent` may go (`due` while nothing may go yet).
    Clock::time_point NextAt(size_t sent) const {
        if (charTime.count() <= 0) return due;
        return due + charTime * static_cast<int64_t>(sent + 1);
    }
};

}  // namespace mewsim
