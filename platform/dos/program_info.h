// --help and --version, as every program of the package answers them: only
// when one of them is the only argument, so that every other command line
// means what it always meant.
#pragma once

#include <string_view>

namespace dos {

// The package's version ("0.1").
std::string_view PackageVersion();

// When the only argument is --help, writes the help text to standard output;
// when it is --version, writes "<program> <version>". Returns true when it
// answered (the program then ends with status 0), false for every other
// command line.
bool AnswerHelpOrVersion(int argc, const char* const* argv, std::string_view program,
                         std::string_view help);

}  // namespace dos
