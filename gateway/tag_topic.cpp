/*
 * Replaces topic separators and wildcards byte for byte, so length and UTF-8 survive.
 */
#include "gateway/tag_topic.h"

namespace korvelgw {

std::string TagTopicLevel(std::string_view name) {
    std::string level(name);
    for (char& c : level) {
        if (c == '/' || c == '+' || c == '#') c = '_';
    }
    return level;
}

}  // namespace korvelgw
