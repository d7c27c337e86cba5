/*
 * Tests the text-screen writer and the emulated video BIOS on a simulated PC: the choice of
 * segment and adapter, row counts, direct cell writes, the wait that avoids CGA snow, and cursor
 * and scroll calls. Each test starts on the fixture's 25-row VGA, and PowerOn is called again
 * where a clean screen on another adapter is needed. Results are mostly read back as cell words,
 * with the character in the low byte and the attribute in the high one.
 */
#include <vector>

#include "screen_fixture.h"

namespace {

using pc::VideoAdapter;

struct AdapterCase {
    const char* name;
    VideoAdapter adapter;
    int set_mode;  // 0 keeps the adapter's own mode
    std::uint16_t segment;
    std::uint8_t display_adapter;
    bool snow;
};

void PrintTo(const AdapterCase& c, std::ostream* os) {
    *os << c.name;
}

class InitVideoTest : public ScreenTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(InitVideoTest, ChoosesSegmentAdapterAndSnowCheck) {
    const AdapterCase& c = GetParam();
    PowerOn(c.adapter);
    if (c.set_mode != 0) {
        pc::VideoRegisters r;
        r.ax = static_cast<std::uint16_t>(c.set_mode);
        pc::VideoBios(r);
    }
    // PowerOn already ran InitVideo in the adapter's own mode, so it must run again to pick up a
    // mode set since then.
    terminal::InitVideo();
    EXPECT_EQ(terminal::VideoSegment, c.segment);
    EXPECT_EQ(terminal::DisplayAdapter, c.display_adapter);
    EXPECT_EQ(terminal::SnowCheck, c.snow);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, InitVideoTest,
    ::testing::Values(
        AdapterCase{"vga", VideoAdapter::kVga, 0, 0xB800, terminal::kAdapterVga, false},
        AdapterCase{"vga_mode7", VideoAdapter::kVga, 7, 0xB000, terminal::kAdapterVga, false},
        AdapterCase{"mcga", VideoAdapter::kMcga, 0, 0xB800, terminal::kAdapterMcga, false},
        AdapterCase{"ega_colour", VideoAdapter::kEgaColour, 0, 0xB800, terminal::kAdapterEga,
                    false},
        AdapterCase{"ega_mono", VideoAdapter::kEgaMono, 0, 0xB000, terminal::kAdapterEga, false},
        // A colour EGA reporting BH=0 while in mode 7, and a mono one in mode 3,
        // do not pass the EGA test.
        AdapterCase{"ega_colour_mode7", VideoAdapter::kEgaColour, 7, 0xB000, terminal::kAdapterMda,
                    false},
        AdapterCase{"ega_mono_mode3", VideoAdapter::kEgaMono, 3, 0xB800, terminal::kAdapterCga,
                    true},
        AdapterCase{"cga", VideoAdapter::kCga, 0, 0xB800, terminal::kAdapterCga, true},
        AdapterCase{"mda", VideoAdapter::kMda, 0, 0xB000, terminal::kAdapterMda, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, ParsesAdapterNamesCaseBlind) {
    EXPECT_EQ(pc::ParseVideoAdapter("VGA"), VideoAdapter::kVga);
    EXPECT_EQ(pc::ParseVideoAdapter("ega-mono"), VideoAdapter::kEgaMono);
    EXPECT_EQ(pc::ParseVideoAdapter("Cga"), VideoAdapter::kCga);
    EXPECT_EQ(pc::ParseVideoAdapter("hercules"), std::nullopt);
}

TEST_F(ScreenTest, RowsFollowWhatTheAdapterCanShow) {
    struct {
        VideoAdapter adapter;
        int asked, rows;
    } cases[] = {{VideoAdapter::kVga, 50, 50},       {VideoAdapter::kVga, 43, 43},
                 {VideoAdapter::kEgaColour, 43, 43}, {VideoAdapter::kEgaColour, 50, 25},
                 {VideoAdapter::kCga, 43, 25},       {VideoAdapter::kVga, 30, 25}};
    for (const auto& c : cases) {
        pc::InstallVideo(c.adapter, c.asked);
        EXPECT_EQ(pc::ScreenRows(), c.rows) << c.asked;
        pc::VideoRegisters r;
        // This call returns the last row's number from 0 in DL, so 50 rows read as 49. It came
        // with the EGA, hence no check of DL on the CGA.
        r.ax = 0x1130;
        pc::VideoBios(r);
        if (c.adapter != VideoAdapter::kCga) {
            EXPECT_EQ(r.dl(), c.rows - 1);
        }
    }
}

TEST_F(ScreenTest, PutScreenTextFillsConsecutiveCellsAndWraps) {
    terminal::PutScreenText("abc", 2, 79, 0x1E);
    const std::uint8_t* page = pc::VideoMemory(0xB800);
    const std::uint8_t expected[] = {'a', 0x1E, 'b', 0x1E, 'c', 0x1E};
    // Row 2, column 79 lies at 1 * 160 + 78 * 2 = 316. Columns 79 and 80 take bytes 316 to 319, so
    // the third character falls at 320, the start of row 3.
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), page + 316));
    // Neighbours stay blank; the last character is row 3, column 1.
    EXPECT_EQ(Cell(2, 78), 0x0720);
    EXPECT_EQ(Cell(3, 2), 0x0720);
    EXPECT_EQ(Cell(3, 1), 0x1E63);
    std::uint64_t before = pc::VideoGeneration();
    terminal::PutScreenText("", 1, 1, 0x1E);
    EXPECT_EQ(pc::VideoGeneration(), before);
}

TEST_F(ScreenTest, PutScreenTextUsesTheMonoSegmentInMode7) {
    PowerOn(VideoAdapter::kMda);
    terminal::PutScreenText("x", 1, 1, 0x70);
    EXPECT_EQ(pc::LoadVideoWord(0xB000, 0), 0x7078);
    EXPECT_EQ(pc::LoadVideoWord(0xB800, 0), 0x0720);
}

// A status port that answers a scripted sequence and notes, at each read,
// whether the cell has already been stored.
class ScriptedStatus : public pc::IoDevice {
  public:
    explicit ScriptedStatus(std::vector<std::uint8_t> script) : script_(std::move(script)) {}
    std::uint8_t IoRead(std::uint16_t) override {
        stored_at_read.push_back(Cell00() != 0x0720);
        // Once the script runs out the port reports a retrace, so a wait for one to start can end.
        // The extra reads are still recorded and upset the expected count.
        std::uint8_t v = next_ < script_.size() ? script_[next_] : pc::kStatusRetrace;
        ++next_;
        return v;
    }
    void IoWrite(std::uint16_t, std::uint8_t) override {}
    std::vector<bool> stored_at_read;

  private:
    static std::uint16_t Cell00() { return pc::LoadVideoWord(0xB800, 0); }
    std::vector<std::uint8_t> script_;
    std::size_t next_ = 0;
};

TEST_F(ScreenTest, SnowWaitStoresInVerticalRetraceOrAtTheNextRetraceStart) {
    struct {
        std::vector<std::uint8_t> script;
        std::size_t reads;
    } cases[] = {
        {{0x09}, 1},                          // vertical retrace: store at once
        {{0x00, 0x00, 0x00, 0x01}, 4},        // display time: wait for the next retrace
        {{0x01, 0x01, 0x01, 0x00, 0x01}, 5},  // a retrace under way: wait out, then wait for one
    };
    // In 0x09 bit 3 marks vertical retrace, so one read is enough. Otherwise bit 0 must be seen to
    // go from 0 to 1: in the last script three reads of 1 belong to the old retrace, the 0 ends it
    // and the fifth read starts the next.
    for (const auto& c : cases) {
        PowerOn(VideoAdapter::kCga);
        ScriptedStatus port(c.script);
        pc::AttachIo(pc::kCgaStatusPort, 1, &port);
        terminal::PutScreenText("A", 1, 1, 0x07);
        // The port is a local object, so it is detached before it goes out of scope, and ahead of
        // the ASSERT, which may return early.
        pc::DetachIo(&port);
        ASSERT_EQ(port.stored_at_read.size(), c.reads);
        for (bool stored : port.stored_at_read) EXPECT_FALSE(stored);
        EXPECT_EQ(Cell(1, 1), 0x0741);
    }
}

TEST_F(ScreenTest, SnowWaitEndsOnTheEmulatedStatusPortAndOnlyOnACga) {
    PowerOn(VideoAdapter::kCga);
    std::uint64_t before = pc::StatusPortReads();
    terminal::PutScreenText(dos::Text(200, 'x'), 1, 1, 0x07);
    EXPECT_GE(pc::StatusPortReads() - before, 200u);
    // 200 characters fill rows 1 and 2 and the first 40 columns of row 3.
    EXPECT_EQ(Row(3, 1, 40), std::string(40, 'x'));

    PowerOn(VideoAdapter::kVga);
    before = pc::StatusPortReads();
    terminal::PutScreenText("xyz", 1, 1, 0x07);
    EXPECT_EQ(pc::StatusPortReads(), before);
}

TEST_F(ScreenTest, BiosCursorAndScrollRequests) {
    pc::VideoRegisters r;
    r.ax = 0x0200;
    r.dx = 0x0A05;  // row 10, column 5
    pc::VideoBios(r);
    r = {};
    r.ax = 0x0100;
    r.cx = 0x2000;
    pc::VideoBios(r);
    // Clearing the registers makes the values checked below come from the BIOS's stored cursor,
    // not from what the earlier calls left here.
    r = {};
    r.ax = 0x0300;
    pc::VideoBios(r);
    EXPECT_EQ(r.dx, 0x0A05);
    EXPECT_EQ(r.cx, 0x2000);
    EXPECT_FALSE(pc::Cursor().visible());

    terminal::PutScreenText("top", 1, 1, 0x07);
    terminal::PutScreenText("next", 2, 1, 0x07);
    r = {};
    r.ax = 0x0601;
    r.bx = 0x1E00;
    r.cx = 0x0000;
    // Corners count from 0, row in the high byte: 0x184F is row 24, column 79, which Cell calls
    // (25, 80).
    r.dx = 0x184F;
    pc::VideoBios(r);
    EXPECT_EQ(Row(1, 1, 4), "next");
    EXPECT_EQ(Cell(25, 80), 0x1E20);
}

// Down and up, a window of the full width below the status rows and a
// narrow one: the rows move, the rows left are blanked in the given
// attribute, and nothing outside the window changes.
TEST_F(ScreenTest, ScrollsMoveAndBlankOnlyTheWindowsRows) {
    // Each row gets its own letter, A in row 1 to Y in row 25, so a moved row shows where it came
    // from. After the scroll down by 2, row 5 holds row 3's C and row 25 holds row 23's W.
    for (int row = 1; row <= 25; ++row)
        terminal::PutScreenText(dos::Text(80, static_cast<char>('A' + row - 1)), row, 1, 0x07);
    pc::VideoRegisters r;
    r.ax = 0x0702;  // down 2, rows 3..25, all columns
    r.bx = 0x4F00;
    r.cx = 0x0200;
    r.dx = 0x184F;
    pc::VideoBios(r);
    EXPECT_EQ(Row(2), std::string(80, 'B'));
    EXPECT_EQ(Cell(3, 1), 0x4F20);
    EXPECT_EQ(Cell(4, 80), 0x4F20);
    EXPECT_EQ(Row(5), std::string(80, 'C'));
    EXPECT_EQ(Row(25), std::string(80, 'W'));

    r = {};
    r.ax = 0x0601;  // up 1, rows 10..12, columns 11..20
    r.bx = 0x1E00;
    r.cx = 0x090A;
    r.dx = 0x0B13;
    pc::VideoBios(r);
    EXPECT_EQ(Row(10, 11, 10), std::string(10, 'I'));
    EXPECT_EQ(Row(11, 11, 10), std::string(10, 'J'));
    EXPECT_EQ(Cell(12, 11), 0x1E20);
    EXPECT_EQ(Cell(12, 20), 0x1E20);
    EXPECT_EQ(Char(12, 10), 'J');
    EXPECT_EQ(Char(12, 21), 'J');
    EXPECT_EQ(Row(13, 11, 10), std::string(10, 'K'));
}

}  // namespace
