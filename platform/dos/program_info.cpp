/*
 * Answers a lone --help or --version on standard output, with a version string fixed at compile
 * time, and leaves ending the program to the caller.
 */
#include "platform/dos/program_info.h"

#include <cstdio>
#include <string>

#ifndef BRL_VERSION
#error "BRL_VERSION is set by the build"
#endif

namespace dos {

std::string_view PackageVersion() {
    return BRL_VERSION;
}

bool AnswerHelpOrVersion(int argc, const char* const* argv, std::string_view program,
                         std::string_view help) {
    // argv[0] is the program itself, so 2 means one argument; argv[1] is read only after this
    // test.
    if (argc != 2) return false;
    const std::string_view arg = argv[1];
    std::string text;
    if (arg == "--help") {
        text = help;
    } else if (arg == "--version") {
        text = std::string(program) + " " + std::string(PackageVersion()) + "\n";
    } else {
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace dos
