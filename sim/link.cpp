#include "sim/link.h"

namespace mewsim {

std::vector<std::string> FrameAssembler::Feed(std::string_view bytes) {
    std::vector<std::string> frames;
    for (char c : bytes) {
        if (c == '%') {
            frame_.assign(1, c);
            inFrame_ = true;
        } else if (!inFrame_) {
            continue;
        } else if (c == '\r') {
            frames.push_back(std::move(frame_));
            frame_.clear();
            inFrame_ = false;
        } else if (frame_.size() < kCap) {
            frame_ += c;
        }
    }
    return frames;
}

}  // namespace mewsim
