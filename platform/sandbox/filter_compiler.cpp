// filter_compiler: run while the programs are built, it puts every
// profile's system-call filter together with libseccomp (system_calls.cpp),
// once as shipped and once with the sanitizer runtime's own calls, and
// writes them out as BPF into the header the loader includes:
//
//   filter_compiler OUTPUT.h
//
// A filter lets the process signal itself: its own id is a constant of the
// program. The filter is made twice with two different ids; the
// instructions that differ are those comparisons, which the loader sets to
// the running process's id. Anything else that differs fails the build.
#include <linux/filter.h>
#include <seccomp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sandbox/system_calls.h"

namespace {

// Two ids no filter compares with for anything else.
constexpr std::uint32_t kSelfA = 0x5EC0F1D1;
constexpr std::uint32_t kSelfB = 0x5EC0F1D2;

// Ends the build step with status 1. The header is renamed into place as the last act, so a
// failure leaves one from an earlier build as it was.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "filter_compiler: %s\n", what.c_str());
    std::exit(1);
}

const char* NameOf(sandbox::Profile profile) {
    switch (profile) {
        case sandbox::Profile::kVisit:
            return "visit";
        case sandbox::Profile::kKeeper:
            return "keeper";
        case sandbox::Profile::kBulletin:
            return "bulletin";
        case sandbox::Profile::kWatcher:
            return "watcher";
    }
    // Reached only by a value outside the enumeration; with no default label above, the compiler
    // can warn when a new profile lacks its case.
    return "?";
}

// Builds one filter and returns its instructions. seccomp_export_bpf writes to a descriptor, so
// the program goes through a temporary file, which vanishes when closed.
std::vector<sock_filter> Export(sandbox::FilterRequest request) {
    std::string why;
    const sandbox::Filter filter = sandbox::BuildSystemCallFilter(request, &why);
    if (filter == nullptr) Fail(std::string(NameOf(request.profile)) + ": " + why);
    std::FILE* file = std::tmpfile();
    if (file == nullptr) Fail("no temporary file for the program");
    if (seccomp_export_bpf(filter.get(), fileno(file)) != 0) Fail("libseccomp wrote no program");
    // The export left the file offset at the end; without going back the read would find nothing.
    std::rewind(file);
    std::vector<sock_filter> code;
    sock_filter instruction{};
    while (std::fread(&instruction, sizeof instruction, 1, file) == 1) code.push_back(instruction);
    std::fclose(file);
    // BPF_MAXINSNS, 4096, is the most the kernel loads. It also keeps lengths and indexes within
    // the 16-bit fields of the generated tables.
    if (code.empty() || code.size() > BPF_MAXINSNS)
        Fail("a program of no or too many instructions");
    return code;
}

struct Compiled {
    sandbox::Profile profile;
    bool sanitizer_runtime;
    std::vector<sock_filter> code;  // with kSelfA for the process's id
    std::vector<unsigned> self;     // where the id is
};

// Exports the same request twice, changing only the id, and keeps the first program with the
// indexes at which the second differs. A filter that never compares the id ends with an empty
// self.
Compiled Compile(sandbox::Profile profile, bool sanitizer_runtime) {
    sandbox::FilterRequest request;
    request.profile = profile;
    request.sanitizer_runtime = sanitizer_runtime;
    request.self = kSelfA;
    Compiled c{profile, sanitizer_runtime, Export(request), {}};
    request.self = kSelfB;
    const std::vector<sock_filter> other = Export(request);
    // Checked first, because the loop below indexes both programs with one counter.
    if (other.size() != c.code.size()) Fail("the process's id changed the program's length");
    for (unsigned i = 0; i < c.code.size(); ++i) {
        const sock_filter& a = c.code[i];
        const sock_filter& b = other[i];
        if (a.code == b.code && a.jt == b.jt && a.jf == b.jf && a.k == b.k) continue;
        // The one difference allowed is an equality jump whose constant is kSelfA here and kSelfB
        // there, with the same jump distances. If instruction 40 is such a jump, 40 goes into
        // self, and the loader later writes the real id into its k.
        if (a.code != (BPF_JMP | BPF_JEQ | BPF_K) || b.code != a.code || a.jt != b.jt ||
            a.jf != b.jf || a.k != kSelfA || b.k != kSelfB)
            Fail("the process's id changed more than its comparisons");
        c.self.push_back(i);
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail("usage: filter_compiler OUTPUT.h");
    std::vector<Compiled> all;
    // Two entries for each profile, without and with the sanitizer runtime; the position in all
    // becomes the number after kCode and kSelf.
    for (const sandbox::Profile profile : sandbox::kProfiles)
        for (const bool sanitizer_runtime : {false, true})
            all.push_back(Compile(profile, sanitizer_runtime));

    std::string out =
        "// The system-call filter of every profile, compiled to BPF from\n"
        "// platform/sandbox/system_calls.cpp by filter_compiler when the programs\n"
        "// were built. Made by the build, not to be edited.\n"
        "#pragma once\n\n#include <linux/filter.h>\n\n#include <cstdint>\n\n"
        "namespace sandbox::compiled {\n\n"
        "struct Program {\n"
        "    int profile;             // a sandbox::Profile\n"
        "    bool sanitizer_runtime;  // with AddressSanitizer's own calls\n"
        "    const sock_filter* code;\n"
        "    std::uint16_t length;\n"
        "    // The comparisons with the process's own id, set when it is loaded.\n"
        "    const std::uint16_t* self;\n"
        "    std::uint16_t self_count;\n"
        "};\n\n";
    // The longest line printed into it has 36 characters: a four-digit code, two distances up to
    // 255 and an eight-digit constant.
    char line[96];
    std::size_t longest = 0;
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Compiled& c = all[n];
        longest = std::max(longest, c.code.size());
        out += "// " + std::string(NameOf(c.profile)) +
               (c.sanitizer_runtime ? ", with the sanitizer runtime" : "") + "\n";
        out += "inline constexpr sock_filter kCode" + std::to_string(n) + "[] = {\n";
        for (const sock_filter& i : c.code) {
            std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08x},\n", i.code, i.jt, i.jf,
                          i.k);
            out += line;
        }
        out += "};\n";
        out += "inline constexpr std::uint16_t kSelf" + std::to_string(n) + "[] = {";
        for (std::size_t k = 0; k < c.self.size(); ++k)
            out += (k ? ", " : "") + std::to_string(c.self[k]);
        // C++ has no empty arrays, so a filter without comparisons gets a single 0, which a
        // self_count of 0 keeps the loader from reading.
        out += c.self.empty() ? "0};\n\n" : "};\n\n";
    }
    out += "inline constexpr Program kPrograms[] = {\n";
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Compiled& c = all[n];
        out += "    {" + std::to_string(static_cast<int>(c.profile)) + ", " +
               (c.sanitizer_runtime ? "true" : "false") + ", kCode" + std::to_string(n) + ", " +
               std::to_string(c.code.size()) + ", kSelf" + std::to_string(n) + ", " +
               std::to_string(c.self.size()) + "},\n";
    }
    out += "};\n\ninline constexpr std::uint16_t kLongest = " + std::to_string(longest) +
           ";\n\n}  // namespace sandbox::compiled\n";

    const std::string path = argv[1];
    // Written beside the target and renamed over it, so that a compile never meets a half-written
    // header.
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    // The order matters: fclose flushes what is still buffered and can fail on a full disk, so its
    // result is tested before the rename.
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
        std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0)
        Fail("could not write " + path);
    return 0;
}
