/*
 * Connects a raw byte stream to the Line. FrameAssembler keeps an unfinished frame between calls
 * to Feed and hands it over without its CR, and ServeFrame passes such a frame to the Line,
 * tracing both directions to stderr if asked.
 */
#include "sim/link.h"

#include <cstdio>

#include "sim/codec.h"
#include "sim/line.h"

namespace mewsim {

std::string TraceLine(const char* direction, std::string_view bytes, const char* note) {
    std::string line = std::string("sim ") + direction + " " + ShowControl(bytes);
    if (note) line += std::string(" [") + note + "]";
    return line + '\n';
}

Reply ServeFrame(Line& line, const std::string& frame) {
    const bool trace = line.options().trace;
    if (trace) std::fputs(TraceLine("rx", frame + '\r', nullptr).c_str(), stderr);
    Reply reply = line.Serve(frame);
    if (trace) {
        // A note from the line takes precedence over the name of the controller's fault.
        const char* note = reply.note                   ? reply.note
                           : reply.fault == Fault::None ? nullptr
                                                        : FaultName(reply.fault);
        const std::string text = reply.bytes.empty() ? TraceLine("--", "no reply", note)
                                                     : TraceLine("tx", reply.bytes, note);
        std::fputs(text.c_str(), stderr);
    }
    return reply;
}

std::vector<std::string> FrameAssembler::Feed(std::string_view bytes) {
    std::vector<std::string> frames;
    for (char c : bytes) {
        if (c == '%') {
            // Discards what was gathered so far: "%01#R%02#" goes on as "%02#".
            m_frame.assign(1, c);
            m_inFrame = true;
        } else if (!m_inFrame) {
            continue;
        } else if (c == '\r') {
            frames.push_back(std::move(m_frame));
            // A moved-from string has unspecified content, so it is emptied explicitly.
            m_frame.clear();
            m_inFrame = false;
        } else if (m_frame.size() < kCap) {
            m_frame += c;
        }
    }
    return frames;
}

}  // namespace mewsim
