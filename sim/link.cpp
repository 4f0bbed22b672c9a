/*
 * Cuts incoming bytes into frames with Feed, which keeps an unfinished frame between calls, and
 * runs a finished one through the controller in ServeFrame, with stderr trace lines before and
 * after when enabled.
 */
#include "sim/link.h"

#include <cstdio>

#include "sim/codec.h"
#include "sim/controller.h"

namespace mewsim {

std::string TraceLine(const char* direction, std::string_view bytes, const char* note) {
    std::string line = std::string("sim ") + direction + " " + ShowControl(bytes);
    if (note) line += std::string(" [") + note + "]";
    return line + '\n';
}

Reply ServeFrame(Controller& controller, const std::string& frame) {
    const bool trace = controller.options().trace;
    // Feed strips the CR, so it is put back for the trace only.
    if (trace) std::fputs(TraceLine("rx", frame + '\r', nullptr).c_str(), stderr);
    Reply reply = controller.Serve(frame);
    if (trace) {
        const char* note = reply.fault == Fault::None ? nullptr : FaultName(reply.fault);
        const std::string line = reply.bytes.empty() ? TraceLine("--", "no reply", note)
                                                     : TraceLine("tx", reply.bytes, note);
        std::fputs(line.c_str(), stderr);
    }
    return reply;
}

std::vector<std::string> FrameAssembler::Feed(std::string_view bytes) {
    std::vector<std::string> frames;
    for (char c : bytes) {
        if (c == '%') {
            m_frame.assign(1, c);
            m_inFrame = true;
        } else if (!m_inFrame) {
            continue;
        } else if (c == '\r') {
            frames.push_back(std::move(m_frame));
            // A moved-from string has unspecified contents, so it is emptied explicitly.
            m_frame.clear();
            m_inFrame = false;
        } else if (m_frame.size() < kCap) {
            // Characters past kCap are dropped but m_inFrame stays set, so the CR still delivers
            // the first 256.
            m_frame += c;
        }
    }
    return frames;
}

}  // namespace mewsim
