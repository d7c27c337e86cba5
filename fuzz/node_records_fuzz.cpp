// CONFIG.<node> and SXDOOR.<node> as any file: every field the door reads,
// and the drop file's write-back, which must give back the very record with
// only the time allowance changed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bbs/node_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/files.h"

namespace {

// Volatile, so the compiler must keep the additions and with them the reads that feed them.
volatile std::uint64_t sink;

// Adding every character to sink forces a real read of the whole text, so a memory checker running
// with the harness can notice a bad byte.
void Use(const dos::Text& t) {
    if (t.size() > dos::Text::kMaxLength) __builtin_trap();
    for (char c : t.view()) sink = sink + static_cast<std::uint8_t>(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dir = fuzz::WorkDir();
    fuzz::PutFile("CONFIG.1", data, size);
    bbs::NodeConfigRecord config;
    if (bbs::ReadNodeConfig(dir + "/CONFIG.1", config).error == 0) {
        Use(config.DropPath());
        Use(config.DataPath());
        Use(config.PortVectorText());
        Use(config.PortBaseText());
        // Runs from 0 to kMacroCount + 1, two numbers more than there are macros, so numbers
        // without a macro must also give a well-formed text.
        for (int k = 0; k <= bbs::NodeConfigRecord::kMacroCount + 1; ++k) Use(config.SysopMacro(k));
        sink = sink + config.PortIrq() + config.ComPortNumber() + config.StatusForeground();
    }

    fuzz::PutFile("SXDOOR.1", data, size);
    bbs::DropFileRecord drop;
    if (bbs::ReadDropFile(dir + "/SXDOOR.1", drop).error != 0) {
        // A failed read is accepted only for input shorter than one record.
        if (size >= bbs::DropFileRecord::kSize) __builtin_trap();
        return 0;
    }
    // The input may be longer than a record, so only its first kSize bytes are compared.
    if (std::memcmp(drop.Bytes().data(), data, drop.kSize) != 0) __builtin_trap();
    Use(drop.UserName());
    Use(drop.CallerInfo());
    Use(drop.ConfAccess());
    Use(drop.TerminalType());
    for (std::int64_t v :
         {std::int64_t{drop.CurrentConference()}, std::int64_t{drop.TimeAllowance()},
          std::int64_t{drop.BaudRate()}, std::int64_t{drop.Uploads()}})
        sink = sink + static_cast<std::uint64_t>(v);
    double volume = drop.UploadVolume() + drop.DownloadVolume();
    // The comparison is false only for NaN, so sink gains 0 or 1 and no double of unknown range is
    // converted to an integer.
    sink = sink + (volume == volume);

    // Inputs shorter than 1800 bytes give a negative allowance: 200 bytes give -1600.
    std::int32_t left = static_cast<std::int32_t>(size) - 1800;
    drop.SetTimeAllowance(left);
    drop.SetCarrierLost(size & 1);
    if (bbs::WriteDropFile(dir + "/SXDOOR.1", drop).error != 0) __builtin_trap();
    bbs::DropFileRecord back;
    if (bbs::ReadDropFile(dir + "/SXDOOR.1", back).error != 0) __builtin_trap();
    if (back.Bytes() != drop.Bytes() || back.TimeAllowance() != left) __builtin_trap();
    // With a record size of 1, Size counts bytes, so leftovers shorter than a whole record show up
    // too.
    dos::RecordFile file(1);
    std::int64_t bytes = 0;
    if (file.Open(dir + "/SXDOOR.1", dos::Access::kRead) || file.Size(bytes) ||
        bytes != static_cast<std::int64_t>(drop.kSize))
        __builtin_trap();  // exactly one record, nothing of the old tail
    return 0;
}
