// The topic level of a tag: its name as written, with each "/", "+" and "#" (which MQTT gives a
// meaning in a topic) as "_". "Motor/Speed" is published on P/<channel>/Motor_Speed; the
// payload carries the name as written. Two names of one channel that come to one level are
// refused when the tag files are read.
#pragma once

#include <string>
#include <string_view>

namespace korvelgw {

std::string TagTopicLevel(std::string_view name);

}  // namespace korvelgw
