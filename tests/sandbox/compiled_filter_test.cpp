// The filters the programs load, compiled when they were built, against
// what libseccomp makes of the allow-list now: the same program for every
// profile, with and without the sanitizer runtime's calls; and the binary
// search the programs get decides every call as the plain list of checks
// does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sandbox/filter_loader.h"
#include "platform/sandbox/system_calls.h"

namespace {

using sandbox::FilterRequest;

// Returns an empty program when the filter can't be built, after recording the reason as a test
// failure. Callers therefore check for emptiness before they trust a comparison. The export goes
// through a temporary file because seccomp_export_bpf writes to a descriptor, not to memory.
std::vector<sock_filter> Libseccomps(const FilterRequest& request) {
    std::string why;
    const sandbox::Filter filter = sandbox::BuildSystemCallFilter(request, &why);
    EXPECT_NE(filter, nullptr) << why;
    if (filter == nullptr) return {};
    std::FILE* file = std::tmpfile();
    EXPECT_EQ(seccomp_export_bpf(filter.get(), fileno(file)), 0);
    // The export moved the offset that the descriptor shares with the stream, so without this the
    // first read would start at the end and give no instructions.
    std::rewind(file);
    std::vector<sock_filter> code;
    sock_filter i{};
    while (std::fread(&i, sizeof i, 1, file) == 1) code.push_back(i);
    std::fclose(file);
    return code;
}

// One instruction per line: index, opcode in hex, the two jump offsets in decimal, the constant in
// hex. Comparing text rather than structs lets a failed EXPECT_EQ show which instructions differ.
std::string Describe(const std::vector<sock_filter>& code) {
    std::string out;
    // Even a 20-digit index gives a line of only 44 characters, as the jump offsets have 8 bits
    // and so at most three digits; nothing is cut off.
    char line[64];
    for (std::size_t n = 0; n < code.size(); ++n) {
        std::snprintf(line, sizeof line, "%3zu: %04x %3u %3u %08x\n", n, code[n].code, code[n].jt,
                      code[n].jf, code[n].k);
        out += line;
    }
    return out;
}

// The filter of every program for process self: each profile, with and
// without the sanitizer runtime's calls.
std::vector<FilterRequest> EveryProgramsFilter(std::uint32_t self) {
    std::vector<FilterRequest> requests;
    for (const sandbox::Profile profile : sandbox::kProfiles) {
        for (const bool sanitizer : {false, true}) {
            // The fields not set here keep their defaults. The binary search test relies on that
            // for binary_tree, which it changes only for the list form.
            FilterRequest request;
            request.profile = profile;
            request.sanitizer_runtime = sanitizer;
            request.self = self;
            requests.push_back(request);
        }
    }
    return requests;
}

std::string Named(const FilterRequest& request) {
    return "profile " + std::to_string(static_cast<int>(request.profile)) +
           (request.sanitizer_runtime ? " with the sanitizer runtime" : "");
}

TEST(CompiledFilter, IsWhatLibseccompMakesOfTheAllowList) {
    // The process id is part of the filter, so both sides must be given the same one or their
    // constants would differ.
    const auto self = static_cast<std::uint32_t>(getpid());
    for (const FilterRequest& request : EveryProgramsFilter(self)) {
        SCOPED_TRACE(Named(request));
        const std::vector<sock_filter> compiled =
            sandbox::CompiledFilter(request.profile, request.sanitizer_runtime, request.self);
        const std::vector<sock_filter> now = Libseccomps(request);
        // Two empty programs would compare equal, so an empty one has to stop the test here.
        ASSERT_FALSE(compiled.empty());
        EXPECT_EQ(Describe(compiled), Describe(now));
    }
}

// A classic BPF machine as the kernel runs a seccomp filter: the verdict of
// the program for one call, and whether it looked at the call's arguments.
struct Verdict {
    std::uint32_t action;
    // Describes only the path taken for this call, not whether the program could read arguments on
    // another path.
    bool read_arguments;
};

// Registers and scratch memory start at zero. An instruction the machine doesn't know is recorded
// as a test failure and execution goes on, so a verdict counts only if no failure came with it.
Verdict Evaluate(const std::vector<sock_filter>& code, const seccomp_data& data) {
    std::uint32_t a = 0, x = 0, mem[BPF_MEMWORDS] = {};
    bool read_arguments = false;
    // Loads 32 bits in the host's byte order, as seccomp does, so a 64-bit argument takes two
    // loads. The arguments start at byte 16, after number, architecture and instruction pointer;
    // the last valid offset is 60 of the 64 bytes.
    auto word = [&](std::uint32_t offset) {
        std::uint32_t w = 0;
        EXPECT_LE(offset + 4, sizeof data);
        if (offset + 4 <= sizeof data)
            std::memcpy(&w, reinterpret_cast<const char*>(&data) + offset, 4);
        read_arguments |= offset >= offsetof(seccomp_data, args);
        return w;
    };
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const sock_filter& i = code[pc];
        const std::uint32_t operand = BPF_SRC(i.code) == BPF_X ? x : i.k;
        switch (BPF_CLASS(i.code)) {
            case BPF_LD:
                if (BPF_MODE(i.code) == BPF_ABS)
                    a = word(i.k);
                else if (BPF_MODE(i.code) == BPF_IMM)
                    a = i.k;
                else if (BPF_MODE(i.code) == BPF_MEM)
                    a = mem[i.k % BPF_MEMWORDS];
                else
                    ADD_FAILURE() << "load mode " << i.code;
                break;
            case BPF_LDX:
                if (BPF_MODE(i.code) == BPF_IMM)
                    x = i.k;
                else if (BPF_MODE(i.code) == BPF_MEM)
                    x = mem[i.k % BPF_MEMWORDS];
                else
                    ADD_FAILURE() << "load mode " << i.code;
                break;
            case BPF_ST:
                mem[i.k % BPF_MEMWORDS] = a;
                break;
            case BPF_STX:
                mem[i.k % BPF_MEMWORDS] = x;
                break;
            case BPF_ALU:
                switch (BPF_OP(i.code)) {
                    case BPF_AND:
                        a &= operand;
                        break;
                    case BPF_OR:
                        a |= operand;
                        break;
                    case BPF_ADD:
                        a += operand;
                        break;
                    case BPF_SUB:
                        a -= operand;
                        break;
                    case BPF_LSH:
                        a <<= operand;
                        break;
                    case BPF_RSH:
                        a >>= operand;
                        break;
                    case BPF_NEG:
                        a = -a;
                        break;
                    default:
                        ADD_FAILURE() << "alu " << i.code;
                }
                break;
            case BPF_JMP: {
                if (BPF_OP(i.code) == BPF_JA) {
                    // Offsets count from the next instruction, and the loop's own increment
                    // supplies that step: at 10 with k = 3, pc becomes 13 here and 14 is run next.
                    pc += i.k;
                    break;
                }
                bool taken = false;
                switch (BPF_OP(i.code)) {
                    case BPF_JEQ:
                        taken = a == operand;
                        break;
                    case BPF_JGT:
                        // Comparisons are unsigned, so call number -1 is loaded as 0xFFFFFFFF and
                        // lies above every other number.
                        taken = a > operand;
                        break;
                    case BPF_JGE:
                        taken = a >= operand;
                        break;
                    case BPF_JSET:
                        taken = (a & operand) != 0;
                        break;
                    default:
                        ADD_FAILURE() << "jump " << i.code;
                }
                // Both offsets are unsigned, so jumps only go forward and the loop must end. At 10
                // with jt = 0 and jf = 5, a true test goes on at 11 and a false one at 16.
                pc += taken ? i.jt : i.jf;
                break;
            }
            case BPF_RET:
                return {BPF_RVAL(i.code) == BPF_A ? a : i.k, read_arguments};
            case BPF_MISC:
                if (BPF_MISCOP(i.code) == BPF_TAX)
                    x = a;
                else
                    a = x;
                break;
        }
    }
    ADD_FAILURE() << "the program ran off its end";
    return {0, read_arguments};
}

// This machine's calls and two others', which the filter ends.
constexpr std::uint32_t kArchitectures[] = {AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64};

TEST(CompiledFilter, TheBinarySearchDecidesEveryCallAsTheListDoes) {
    // Any number will do, because these filters are only interpreted here and never loaded into
    // the kernel.
    const std::uint32_t self = 4242;
    // Arguments of every kind a rule looks at, and some beyond them.
    const std::uint64_t values[] = {0,
                                    1,
                                    AF_UNIX,
                                    AF_INET,
                                    PROT_READ | PROT_WRITE,
                                    PROT_READ | PROT_EXEC,
                                    self,
                                    self + 1,
                                    F_GETFL,
                                    F_SETOWN,
                                    F_GETOWN,
                                    F_SETSIG,
                                    F_GETSIG,
                                    F_SETOWN_EX,
                                    F_GETOWN_EX + 1,
                                    TCGETS,
                                    TIOCSTI,
                                    FIONREAD,
                                    0x100000000ull | TCGETS,
                                    0xFFFFFFFFull,
                                    ~0ull};
    // A copy, not a reference, because binary_tree is switched off below, after the tree has been
    // built from the same request.
    for (FilterRequest request : EveryProgramsFilter(self)) {
        SCOPED_TRACE(Named(request));
        const std::vector<sock_filter> tree = Libseccomps(request);
        request.binary_tree = false;
        const std::vector<sock_filter> list = Libseccomps(request);
        ASSERT_FALSE(tree.empty());
        ASSERT_FALSE(list.empty());
        int differ = 0;
        auto compare = [&](const seccomp_data& d) {
            const Verdict t = Evaluate(tree, d), l = Evaluate(list, d);
            // Every mismatch is counted, but only the first five are printed, so one wrong rule
            // can't flood the output.
            if (t.action != l.action && ++differ <= 5)
                ADD_FAILURE() << "call " << d.nr << " of architecture " << std::hex << d.arch
                              << " args " << d.args[0] << " " << d.args[1] << " " << d.args[2]
                              << ": " << t.action << " against " << l.action;
            // Until a program reads an argument, its path can't depend on one. If neither program
            // read any with all arguments zero, other values can't change either verdict, and the
            // caller may skip them. One reader is enough to need the full mix.
            return t.read_arguments || l.read_arguments;
        };
        for (const std::uint32_t arch : kArchitectures) {
            for (int nr = -1; nr < 600; ++nr) {
                for (const int bits : {0, 0x40000000}) {
                    seccomp_data d{};
                    // For -1 the bit is already set, so both passes try the same number; 1 becomes
                    // 0x40000001.
                    d.nr = nr | bits;
                    d.arch = arch;
                    if (!compare(d)) continue;
                    // A call whose arguments count: every mix of the
                    // values in its first three.
                    for (const std::uint64_t a0 : values)
                        for (const std::uint64_t a1 : values)
                            for (const std::uint64_t a2 : values) {
                                // With 21 values this makes 9261 calls for each number that needs
                                // them, which is why the zero-argument probe comes first. The last
                                // three arguments stay zero.
                                d.args[0] = a0;
                                d.args[1] = a1;
                                d.args[2] = a2;
                                compare(d);
                            }
                }
            }
        }
        EXPECT_EQ(differ, 0);
    }
}

}  // namespace
