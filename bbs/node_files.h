// The BBS's node files: the node configuration CONFIG.<node> and the drop
// file SXDOOR.<node>. Only record 0 of each is used. The layouts below are
// the fields this system uses; every other byte is kept as read.
#pragma once

#include <cstdint>
#include <string_view>

#include "bbs/node_record.h"
#include "platform/dos/text.h"

namespace bbs {

// The node files' names: CONFIG.<node> in the BBS directory, SXDOOR.<node>
// in the drop-file directory. The node is used as given, so "01" names
// CONFIG.01 and the BBS's own spelling of a node is kept.
inline constexpr std::string_view kNodeConfigStem = "\\CONFIG.";
inline constexpr std::string_view kDropFileStem = "\\SXDOOR.";
inline dos::Text NodeConfigName(const dos::Text& dir, std::string_view node) {
    return dir + kNodeConfigStem + node;
}
inline dos::Text DropFileName(const dos::Text& dir, std::string_view node) {
    return dir + kDropFileStem + node;
}

// CONFIG.<node>: 10000-byte records, written by the BBS, read only here.
class NodeConfigRecord : public RawRecord<10000> {
    using K = FieldKind;

  public:
    static constexpr RecordField kDropPath{"DropPath", 174, 255, K::kText};
    static constexpr RecordField kDataPath{"DataPath", 723, 121, K::kText};
    static constexpr RecordField kPortIrq{"PortIrq", 845, 1, K::kUnsigned};
    static constexpr RecordField kPortVectorText{"PortVectorText", 846, 3, K::kText};
    static constexpr RecordField kPortBaseText{"PortBaseText", 850, 6, K::kText};
    static constexpr RecordField kComPortNumber{"ComPortNumber", 857, 1, K::kUnsigned};
    static constexpr RecordField kStatusForeground{"StatusForeground", 1546, 1, K::kUnsigned};
    static constexpr RecordField kStatusBackground{"StatusBackground", 1547, 1, K::kUnsigned};
    static constexpr RecordField kPagedForeground{"PagedForeground", 1548, 1, K::kUnsigned};
    static constexpr RecordField kNoLocalColour{"NoLocalColour", 1553, 1, K::kFlag};
    // Every field above, in the record's order.
    static constexpr RecordField kFields[] = {
        kDropPath,      kDataPath,         kPortIrq,          kPortVectorText,  kPortBaseText,
        kComPortNumber, kStatusForeground, kStatusBackground, kPagedForeground, kNoLocalColour,
    };
    // The sysop's macros: kMacroCount texts of kMacroWidth, one every
    // kMacroStride bytes from kSysopMacros.
    static constexpr std::size_t kSysopMacros = 2313, kMacroStride = 66, kMacroWidth = 65;
    static constexpr int kMacroCount = 20;

    dos::Text DropPath() const { return LengthText(kDropPath); }
    dos::Text DataPath() const { return LengthText(kDataPath); }
    std::uint8_t PortIrq() const { return U8(kPortIrq); }
    dos::Text PortVectorText() const { return LengthText(kPortVectorText); }
    dos::Text PortBaseText() const { return LengthText(kPortBaseText); }
    std::uint8_t ComPortNumber() const { return U8(kComPortNumber); }
    std::uint8_t StatusForeground() const { return U8(kStatusForeground); }
    std::uint8_t StatusBackground() const { return U8(kStatusBackground); }
    std::uint8_t PagedForeground() const { return U8(kPagedForeground); }
    bool NoLocalColour() const { return Flag(kNoLocalColour); }
    // Where macro k, 1..20, starts.
    static constexpr std::size_t SysopMacroOffset(int k) {
        return kSysopMacros + kMacroStride * static_cast<std::size_t>(k - 1);
    }
    // Macro k, 1..20: 1-10 are Shift-F1..F10, 11-20 Ctrl-F1..F10. Others are empty.
    dos::Text SysopMacro(int k) const {
        if (k < 1 || k > kMacroCount) return {};
        return LengthText(SysopMacroOffset(k), kMacroWidth);
    }
};

// SXDOOR.<node>: 1453-byte records; record 0 describes the caller. Read at
// the door's start and written back whole on some endings.
class DropFileRecord : public RawRecord<1453> {
    using K = FieldKind;

  public:
    static constexpr RecordField kUserName{"UserName", 0, 30, K::kText};
    static constexpr RecordField kCallerInfo{"CallerInfo", 31, 170, K::kText};
    static constexpr RecordField kConfAccess{"ConfAccess", 202, 3, K::kText};
    static constexpr RecordField kCurrentConference{"CurrentConference", 206, 2, K::kSigned};
    static constexpr RecordField kSecurityLevel{"SecurityLevel", 214, 1, K::kUnsigned};
    static constexpr RecordField kUploads{"Uploads", 227, 4, K::kSigned};
    static constexpr RecordField kDownloads{"Downloads", 231, 4, K::kSigned};
    static constexpr RecordField kUploadVolume{"UploadVolume", 235, 8, K::kReal};
    static constexpr RecordField kDownloadVolume{"DownloadVolume", 243, 8, K::kReal};
    static constexpr RecordField kTimeAllowance{"TimeAllowance", 368, 4, K::kSeconds};
    static constexpr RecordField kChatHeld{"ChatHeld", 737, 1, K::kFlag};
    static constexpr RecordField kCarrierLost{"CarrierLost", 740, 1, K::kFlag};
    static constexpr RecordField kFlagS{"FlagS", 754, 1, K::kFlag};
    static constexpr RecordField kFlagC{"FlagC", 755, 1, K::kFlag};
    static constexpr RecordField kStatusLinesShown{"StatusLinesShown", 756, 1, K::kFlag};
    static constexpr RecordField kCaptureOn{"CaptureOn", 757, 1, K::kFlag};
    static constexpr RecordField kFlagF{"FlagF", 758, 1, K::kFlag};
    static constexpr RecordField kSysopPaged{"SysopPaged", 760, 1, K::kFlag};
    static constexpr RecordField kTerminalType{"TerminalType", 761, 3, K::kText};
    static constexpr RecordField kLocalMode{"LocalMode", 765, 1, K::kFlag};
    static constexpr RecordField kBaudRate{"BaudRate", 1114, 4, K::kSigned};
    // Every field above, in the record's order.
    static constexpr RecordField kFields[] = {
        kUserName,       kCallerInfo,    kConfAccess,       kCurrentConference,
        kSecurityLevel,  kUploads,       kDownloads,        kUploadVolume,
        kDownloadVolume, kTimeAllowance, kChatHeld,         kCarrierLost,
        kFlagS,          kFlagC,         kStatusLinesShown, kCaptureOn,
        kFlagF,          kSysopPaged,    kTerminalType,     kLocalMode,
        kBaudRate,
    };
    // The fields a visit changes, and so the only ones a write-back may: the
    // time left, and the flags the sysop's keys, the chat and the endings set.
    static constexpr RecordField kWrittenBack[] = {
        kTimeAllowance,    kChatHeld,  kCarrierLost, kFlagS,      kFlagC,
        kStatusLinesShown, kCaptureOn, kFlagF,       kSysopPaged,
    };

    dos::Text UserName() const { return LengthText(kUserName); }
    dos::Text CallerInfo() const { return LengthText(kCallerInfo); }
    dos::Text ConfAccess() const { return LengthText(kConfAccess); }
    std::int16_t CurrentConference() const { return I16(kCurrentConference); }
    std::uint8_t SecurityLevel() const { return U8(kSecurityLevel); }
    std::int32_t Uploads() const { return I32(kUploads); }
    std::int32_t Downloads() const { return I32(kDownloads); }
    double UploadVolume() const { return F64(kUploadVolume); }
    double DownloadVolume() const { return F64(kDownloadVolume); }
    std::int32_t TimeAllowance() const { return I32(kTimeAllowance); }
    void SetTimeAllowance(std::int32_t s) { SetI32(kTimeAllowance, s); }
    bool ChatHeld() const { return Flag(kChatHeld); }
    void SetChatHeld(bool v) { SetFlag(kChatHeld, v); }
    bool CarrierLost() const { return Flag(kCarrierLost); }
    void SetCarrierLost(bool v) { SetFlag(kCarrierLost, v); }
    bool FlagS() const { return Flag(kFlagS); }
    void SetFlagS(bool v) { SetFlag(kFlagS, v); }
    bool FlagC() const { return Flag(kFlagC); }
    void SetFlagC(bool v) { SetFlag(kFlagC, v); }
    bool StatusLinesShown() const { return Flag(kStatusLinesShown); }
    void SetStatusLinesShown(bool v) { SetFlag(kStatusLinesShown, v); }
    bool CaptureOn() const { return Flag(kCaptureOn); }
    void SetCaptureOn(bool v) { SetFlag(kCaptureOn, v); }
    bool FlagF() const { return Flag(kFlagF); }
    void SetFlagF(bool v) { SetFlag(kFlagF, v); }
    bool SysopPaged() const { return Flag(kSysopPaged); }
    void SetSysopPaged(bool v) { SetFlag(kSysopPaged, v); }
    dos::Text TerminalType() const { return LengthText(kTerminalType); }
    bool LocalMode() const { return Flag(kLocalMode); }
    std::int32_t BaudRate() const { return I32(kBaudRate); }
};

}  // namespace bbs

#include "platform/dos/errors.h"
#include "platform/dos/files.h"

namespace bbs {

// Reads record 0 of a node file into the record: opens the file, reads the
// first record whole and closes it. A file shorter than one record is a
// read past the end. On failure the result names the DOS number and the
// step; the record then holds nothing useful.
dos::IoResult ReadNodeConfig(std::string_view name, NodeConfigRecord& record,
                             dos::Sharing sharing = dos::Sharing::kCompatibility);
dos::IoResult ReadDropFile(std::string_view name, DropFileRecord& record);

// Writes the drop file anew as exactly one record, replacing the old file in
// one step: a failure leaves the BBS's file as it was, never half-written.
dos::IoResult WriteDropFile(std::string_view name, const DropFileRecord& record);

}  // namespace bbs
