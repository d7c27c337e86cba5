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
  public:
    static constexpr std::size_t kDropPath = 174, kDropPathWidth = 255;
    static constexpr std::size_t kDataPath = 723, kDataPathWidth = 121;
    static constexpr std::size_t kPortIrq = 845;
    static constexpr std::size_t kPortVectorText = 846, kPortVectorWidth = 3;
    static constexpr std::size_t kPortBaseText = 850, kPortBaseWidth = 6;
    static constexpr std::size_t kComPortNumber = 857;
    static constexpr std::size_t kStatusForeground = 1546;
    static constexpr std::size_t kStatusBackground = 1547;
    static constexpr std::size_t kPagedForeground = 1548;
    static constexpr std::size_t kNoLocalColour = 1553;
    static constexpr std::size_t kSysopMacros = 2313, kMacroStride = 66, kMacroWidth = 65;
    static constexpr int kMacroCount = 20;

    dos::Text DropPath() const { return LengthText(kDropPath, kDropPathWidth); }
    dos::Text DataPath() const { return LengthText(kDataPath, kDataPathWidth); }
    std::uint8_t PortIrq() const { return U8(kPortIrq); }
    dos::Text PortVectorText() const { return LengthText(kPortVectorText, kPortVectorWidth); }
    dos::Text PortBaseText() const { return LengthText(kPortBaseText, kPortBaseWidth); }
    std::uint8_t ComPortNumber() const { return U8(kComPortNumber); }
    std::uint8_t StatusForeground() const { return U8(kStatusForeground); }
    std::uint8_t StatusBackground() const { return U8(kStatusBackground); }
    std::uint8_t PagedForeground() const { return U8(kPagedForeground); }
    bool NoLocalColour() const { return Flag(kNoLocalColour); }
    // Macro k, 1..20: 1-10 are Shift-F1..F10, 11-20 Ctrl-F1..F10. Others are empty.
    dos::Text SysopMacro(int k) const {
        if (k < 1 || k > kMacroCount) return {};
        return LengthText(kSysopMacros + kMacroStride * static_cast<std::size_t>(k - 1),
                          kMacroWidth);
    }
};

// SXDOOR.<node>: 1453-byte records; record 0 describes the caller. Read at
// the door's start and written back whole on some endings.
class DropFileRecord : public RawRecord<1453> {
  public:
    static constexpr std::size_t kUserName = 0, kUserNameWidth = 30;
    static constexpr std::size_t kCallerInfo = 31, kCallerInfoWidth = 170;
    static constexpr std::size_t kConfAccess = 202, kConfAccessWidth = 3;
    static constexpr std::size_t kCurrentConference = 206;
    static constexpr std::size_t kSecurityLevel = 214;
    static constexpr std::size_t kUploads = 227;
    static constexpr std::size_t kDownloads = 231;
    static constexpr std::size_t kUploadVolume = 235;
    static constexpr std::size_t kDownloadVolume = 243;
    static constexpr std::size_t kTimeAllowance = 368;
    static constexpr std::size_t kChatHeld = 737;
    static constexpr std::size_t kCarrierLost = 740;
    static constexpr std::size_t kFlagS = 754;
    static constexpr std::size_t kFlagC = 755;
    static constexpr std::size_t kStatusLinesShown = 756;
    static constexpr std::size_t kCaptureOn = 757;
    static constexpr std::size_t kFlagF = 758;
    static constexpr std::size_t kSysopPaged = 760;
    static constexpr std::size_t kTerminalType = 761, kTerminalTypeWidth = 3;
    static constexpr std::size_t kLocalMode = 765;
    static constexpr std::size_t kBaudRate = 1114;

    dos::Text UserName() const { return LengthText(kUserName, kUserNameWidth); }
    dos::Text CallerInfo() const { return LengthText(kCallerInfo, kCallerInfoWidth); }
    dos::Text ConfAccess() const { return LengthText(kConfAccess, kConfAccessWidth); }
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
    dos::Text TerminalType() const { return LengthText(kTerminalType, kTerminalTypeWidth); }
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
