/*
 * Checks the readers and the writer of the node configuration and drop file records against raw
 * byte images built here. A test fills an image with filler, puts known values at literal offsets,
 * saves it in a temporary directory and reads it back through ReadNodeConfig or ReadDropFile, so
 * the offsets are stated apart from the records' own constants. Further tests walk the kFields
 * tables for overlaps and widths, pin the DOS error and step of failed reads, and compare a
 * changed drop file byte for byte after it is written back.
 */
#include "bbs/node_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/dos/temp_dir.h"

namespace {

using testutil::TempDir;

// Puts a length-prefixed text into raw bytes.
void PutText(std::string& bytes, std::size_t offset, const std::string& text) {
    // One byte holds the length, so the text may have at most 255 characters. The image must reach
    // past the text: replace overwrites the bytes that are there, but would lengthen the string if
    // it ended sooner.
    bytes[offset] = static_cast<char>(text.size());
    bytes.replace(offset + 1, text.size(), text);
}

// Stores the low width bytes of v, lowest first: 38400 (9600h) in 4 bytes becomes 00 96 00 00.
// Negative values are cast to the field's unsigned width by the caller, so -3 becomes FD FF FF FF.
void PutLe(std::string& bytes, std::size_t offset, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(v >> (8 * i));
}

// Filler that differs at every offset, so a field read at a wrong place shows.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    // The high bit keeps the filler from being zero, so a flag left unset reads as true. The
    // remainders run through all 101 values (80h, 87h, 8Eh and so on) before the sequence starts
    // again.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(0x80 | (i * 7 % 101));
    return s;
}

TEST(NodeConfigFile, FieldsAreReadAtTheirOffsets) {
    std::string bytes = Pattern(10000);
    PutText(bytes, 174, "C:\\BBS\\NODE1");
    PutText(bytes, 723, "C:\\BBS\\DATA");
    bytes[845] = 4;
    PutText(bytes, 846, "$0C");
    PutText(bytes, 850, "$3F8");
    bytes[857] = 2;
    bytes[1546] = 14;
    bytes[1547] = 9;
    bytes[1548] = 12;
    bytes[1553] = 7;
    PutText(bytes, 2313, "first macro");
    PutText(bytes, 2973, "@X0Ectrl-f1");
    // Macro n starts at 2313 + 66 * (n - 1), a length byte and up to 65 characters: macro 11 is at
    // 2973, and macro 20, filled to its full width here, at 3567.
    PutText(bytes, 2313 + 66 * 19, std::string(65, 'z'));
    TempDir dir;
    // The file is twice as long as the record. The read still has to succeed and hold just the
    // first 10000 bytes, which the memcmp at the end compares.
    dir.Write("CONFIG.1", bytes + Pattern(10000));

    bbs::NodeConfigRecord r;
    ASSERT_TRUE(bbs::ReadNodeConfig(dir / "config.1", r, dos::Sharing::kDenyNone).ok());
    EXPECT_EQ(r.DropPath(), "C:\\BBS\\NODE1");
    EXPECT_EQ(r.DataPath(), "C:\\BBS\\DATA");
    EXPECT_EQ(r.PortIrq(), 4);
    EXPECT_EQ(r.PortVectorText(), "$0C");
    EXPECT_EQ(r.PortBaseText(), "$3F8");
    EXPECT_EQ(r.ComPortNumber(), 2);
    EXPECT_EQ(r.StatusForeground(), 14);
    EXPECT_EQ(r.StatusBackground(), 9);
    EXPECT_EQ(r.PagedForeground(), 12);
    EXPECT_TRUE(r.NoLocalColour());
    EXPECT_EQ(r.SysopMacro(1), "first macro");
    EXPECT_EQ(r.SysopMacro(11), "@X0Ectrl-f1");
    EXPECT_EQ(r.SysopMacro(20), std::string(65, 'z'));
    // Macro 21 would lie at 3633, where the filler gives a length of 80h or more, yet the answer
    // has to be empty.
    EXPECT_EQ(r.SysopMacro(21), "");
    EXPECT_EQ(std::memcmp(r.Bytes().data(), bytes.data(), 10000), 0);
}

TEST(NodeConfigFile, LengthBytesBeyondTheFieldAreClampedToIt) {
    std::string bytes = Pattern(10000);
    struct Field {
        std::size_t offset, width;
    } fields[] = {{174, 255}, {723, 121}, {846, 3}, {850, 6}, {2313, 65}};
    // FFh is exactly the width of the field at 174 and too much for the others: the text at 846
    // has to stop after 3 characters instead of running on into the fields behind it.
    for (const Field& f : fields) bytes[f.offset] = static_cast<char>(0xFF);
    TempDir dir;
    dir.Write("CONFIG.2", bytes);
    bbs::NodeConfigRecord r;
    ASSERT_TRUE(bbs::ReadNodeConfig(dir / "CONFIG.2", r).ok());
    EXPECT_EQ(r.DropPath().str(), bytes.substr(175, 255));
    EXPECT_EQ(r.DataPath().str(), bytes.substr(724, 121));
    EXPECT_EQ(r.PortVectorText().str(), bytes.substr(847, 3));
    EXPECT_EQ(r.PortBaseText().str(), bytes.substr(851, 6));
    EXPECT_EQ(r.SysopMacro(1).str(), bytes.substr(2314, 65));
}

TEST(DropFile, FieldsAreReadAtTheirOffsets) {
    std::string bytes = Pattern(1453);
    PutText(bytes, 0, "Ada Lovelace");
    PutText(bytes, 31, "London, calling");
    PutText(bytes, 202, "abc");
    PutLe(bytes, 206, static_cast<std::uint16_t>(-1), 2);
    bytes[214] = 100;
    PutLe(bytes, 227, 12, 4);
    PutLe(bytes, 231, static_cast<std::uint32_t>(-3), 4);
    double up = 123456.75, down = 42.0;
    std::uint64_t bits;
    // The double's bits are taken as an integer, which PutLe lays out low byte first. Both values
    // are exact in binary, so they can be compared for equality below.
    std::memcpy(&bits, &up, 8);
    PutLe(bytes, 235, bits, 8);
    std::memcpy(&bits, &down, 8);
    PutLe(bytes, 243, bits, 8);
    PutLe(bytes, 368, 3600, 4);
    const std::size_t flags[] = {737, 740, 754, 755, 756, 757, 758, 760, 765};
    // The filler would make these flags true, so they are cleared first. The one at 757 is then
    // set again and is the flag CaptureOn answers for.
    for (std::size_t f : flags) bytes[f] = 0;
    bytes[757] = 5;  // any non-zero byte is true
    PutText(bytes, 761, "ANS");
    PutLe(bytes, 1114, 38400, 4);
    TempDir dir;
    dir.Write("SXDOOR.1", bytes);

    bbs::DropFileRecord r;
    ASSERT_TRUE(bbs::ReadDropFile(dir / "SXDOOR.1", r).ok());
    EXPECT_EQ(r.UserName(), "Ada Lovelace");
    EXPECT_EQ(r.CallerInfo(), "London, calling");
    EXPECT_EQ(r.ConfAccess(), "abc");
    EXPECT_EQ(r.CurrentConference(), -1);
    EXPECT_EQ(r.SecurityLevel(), 100);
    EXPECT_EQ(r.Uploads(), 12);
    EXPECT_EQ(r.Downloads(), -3);
    EXPECT_EQ(r.UploadVolume(), up);
    EXPECT_EQ(r.DownloadVolume(), down);
    EXPECT_EQ(r.TimeAllowance(), 3600);
    EXPECT_EQ(r.TerminalType(), "ANS");
    EXPECT_EQ(r.BaudRate(), 38400);
    EXPECT_TRUE(r.CaptureOn());
    EXPECT_FALSE(r.ChatHeld() || r.CarrierLost() || r.FlagS() || r.FlagC() ||
                 r.StatusLinesShown() || r.FlagF() || r.SysopPaged() || r.LocalMode());
}

// The layouts the accessors and brltool's dump share: every field lies
// inside its record, after the one before it, in the bytes its kind takes.
template <typename Record>
void ExpectSoundLayout(std::size_t end_of_fields) {
    std::size_t next = 0;
    for (const bbs::RecordField& f : Record::kFields) {
        // The table has to be in ascending order of offset. A field may start right at next or
        // leave a gap before it, but not start sooner.
        EXPECT_GE(f.offset, next) << f.name << " overlaps the field before it";
        next = f.offset + f.Span();
        switch (f.kind) {
            case bbs::FieldKind::kText:
                EXPECT_GT(f.width, 0u) << f.name;
                break;
            case bbs::FieldKind::kUnsigned:
            case bbs::FieldKind::kFlag:
                EXPECT_EQ(f.width, 1u) << f.name;
                break;
            case bbs::FieldKind::kSigned:
                EXPECT_TRUE(f.width == 2 || f.width == 4) << f.name;
                break;
            case bbs::FieldKind::kSeconds:
                EXPECT_EQ(f.width, 4u) << f.name;
                break;
            case bbs::FieldKind::kReal:
                EXPECT_EQ(f.width, 8u) << f.name;
                break;
        }
    }
    EXPECT_LE(next, end_of_fields);
}

TEST(NodeFiles, EachFieldHasItsOwnBytesInsideTheRecord) {
    using Config = bbs::NodeConfigRecord;
    // The macros are not in kFields, so the fields have to end where the macro table begins; the
    // table's stride and the end of its last macro are checked separately.
    ExpectSoundLayout<Config>(Config::kSysopMacros);
    EXPECT_GE(Config::kMacroStride, Config::kMacroWidth + 1);
    EXPECT_LE(Config::SysopMacroOffset(Config::kMacroCount) + Config::kMacroWidth + 1,
              Config::kSize);
    ExpectSoundLayout<bbs::DropFileRecord>(bbs::DropFileRecord::kSize);
}

TEST(NodeFiles, UnreadableFilesGiveTheirDosNumberAndStep) {
    TempDir dir;
    // One byte less than the record: the open succeeds and the read fails, as it does for the
    // empty drop file.
    dir.Write("CONFIG.1", std::string(9999, 'x'));
    dir.Write("SXDOOR.1", "");
    struct Case {
        std::string name;
        bool drop;
        int error;
        dos::Operation op;
    } cases[] = {
        {dir / "CONFIG.1", false, dos::kReadPastEnd, dos::Operation::kRead},
        {dir / "SXDOOR.1", true, dos::kReadPastEnd, dos::Operation::kRead},
        {dir / "CONFIG.01", false, dos::kFileNotFound, dos::Operation::kOpen},
        {dir / "NODE\\SXDOOR.1", true, dos::kPathNotFound, dos::Operation::kOpen},
    };
    for (const Case& c : cases) {
        dos::IoResult res;
        if (c.drop) {
            bbs::DropFileRecord r;
            res = bbs::ReadDropFile(c.name, r);
        } else {
            bbs::NodeConfigRecord r;
            res = bbs::ReadNodeConfig(c.name, r);
        }
        EXPECT_EQ(res.error, c.error) << c.name;
        EXPECT_EQ(res.op, c.op) << c.name;
    }
}

TEST(DropFile, WrittenBackAsOneRecordDifferingOnlyInChangedFields) {
    std::string first = Pattern(1453), second(1453, 'S');
    TempDir dir;
    dir.Write("SXDOOR.3", first + second);
    bbs::DropFileRecord r;
    ASSERT_TRUE(bbs::ReadDropFile(dir / "SXDOOR.3", r).ok());
    r.SetTimeAllowance(-175);
    r.SetCarrierLost(true);
    ASSERT_TRUE(bbs::WriteDropFile(dir / "sxdoor.3", r).ok());

    std::string written = dir.Read("SXDOOR.3");
    ASSERT_EQ(written.size(), 1453u);
    std::string expected = first;
    PutLe(expected, 368, static_cast<std::uint32_t>(-175), 4);
    // The filler at 740 is 9Dh and already reads as true; setting the flag has to store exactly 1.
    // The second record, all 'S', has to be gone from the file.
    expected[740] = 1;
    EXPECT_EQ(written, expected);

    EXPECT_EQ(bbs::WriteDropFile(dir / "NONE\\SXDOOR.3", r).error, dos::kPathNotFound);
}

}  // namespace
