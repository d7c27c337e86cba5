// Both ways the UART model answers its registers (pc::UartPath), for the
// suites that drive one: each is instantiated on both, so that every build,
// Release included, checks that the fast path answers as the general one.
//
//   INSTANTIATE_TEST_SUITE_P(UartPaths, Suite, uart_paths::kBoth, uart_paths::Name);
//
// names the tests UartPaths/Suite.Test/FastPath and .../GeneralPath.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/pc/uart.h"

namespace uart_paths {

inline const auto kBoth = ::testing::Values(pc::UartPath::kFast, pc::UartPath::kGeneral);

inline std::string PathName(pc::UartPath path) {
    return path == pc::UartPath::kFast ? "FastPath" : "GeneralPath";
}

inline std::string Name(const ::testing::TestParamInfo<pc::UartPath>& info) {
    return PathName(info.param);
}

}  // namespace uart_paths

namespace pc {
// What a failing test or CTest shows for its path.
inline void PrintTo(UartPath path, std::ostream* os) {
    *os << uart_paths::PathName(path);
}
}  // namespace pc
