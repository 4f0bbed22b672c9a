// Names each instance of a table of test cases after the case's `name`, and prints a case as its
// name.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

namespace testing_support {

struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// gtest would print a case byte by byte, padding included (uninitialised under valgrind). A test
// file brings this in beside its cases with `using testing_support::PrintTo;`.
template <class Case>
requires requires(const Case& c) {
    { c.name } -> std::convertible_to<std::string_view>;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace testing_support
