// The sysop's tool: a demo BBS that brlutil runs on, the record viewer and
// the colour-code viewer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dos/run_process.h"
#include "tests/dos/temp_dir.h"

namespace {

const std::string kTool = BRL_BINARY_DIR "/tools/brltool";
const std::string kBrlutil = BRL_BINARY_DIR "/programs/brlutil/brlutil";

TEST(Brltool, TheDemoBbsIsReadyForBrlutil) {
    testutil::TempDir dir;
    auto made = testutil::RunProcess(kTool, {"demo", dir / "demo"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    auto r = testutil::RunProcess(kBrlutil, {"1", "1"}, dir / "demo",
                                  {{"BRL_DRIVE_C", dir / "demo"}, {"SYSTEM", "C:\\BBS"}});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string bulletin = dir.Read("demo/BULLETIN.TXT");
    // Names of conference 1 from the last day are listed; older ones, record
    // 0 and other conferences' are not.
    for (const char* listed : {"LOGOS.ANS", "ARCHIVE.TAR", "TETRISCL.ZIP", "ANSIPACK.ZIP"}) {
        EXPECT_NE(bulletin.find(listed), std::string::npos) << listed;
    }
    for (const char* left_out : {"YESTERDY", "TWODAYS", "OLDEST", "MUSIC.MOD", "WAREZ"}) {
        EXPECT_EQ(bulletin.find(left_out), std::string::npos) << left_out;
    }
}

TEST(Brltool, TheDemosSettingsAreForAnyShFromAnyDirectory) {
    // dash is Debian's sh; the demo is named relatively, with a quote in it.
    if (access("/bin/dash", X_OK) != 0) GTEST_SKIP() << "no /bin/dash";
    testutil::TempDir dir;
    auto made = testutil::RunProcess(kTool, {"demo", "it's a demo"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    dir.Write("elsewhere/.keep", "");
    auto r =
        testutil::RunProcess("/bin/dash",
                             {"-euc", ". \"$1\" && printf '%s|%s' \"$BRL_DRIVE_C\" \"$SYSTEM\"",
                              "sh", "../it's a demo/demo.env"},
                             dir / "elsewhere");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dir / "it's a demo" + "|C:\\BBS");
}

TEST(Brltool, ADemoDirectoryThatCannotBeMadeIsNamedWithTheReason) {
    testutil::TempDir dir;
    dir.Write("file", "");
    auto r = testutil::RunProcess(kTool, {"demo", dir / "file/demo"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create " + (dir / "file/demo") + ": Not a directory"),
              std::string::npos)
        << r.err;
}

// A directory that holds a BBS's files (any of those a demo would write,
// found case-blind as the door finds them) is left as it is.
TEST(Brltool, NoDemoIsMadeOverABbs) {
    struct Case {
        std::vector<std::string> there;  // the BBS's files in the directory
        std::string named;               // what the refusal names
    } cases[] = {
        {{"BRL.CFG"}, "(BRL.CFG)"},
        {{"LOGO.ANS"}, "(LOGO.ANS)"},
        {{"BBS/CONFIG.1"}, "(BBS/CONFIG.1)"},
        {{"BBS/NODE1/SXDOOR.1"}, "(BBS/NODE1/SXDOOR.1)"},
        {{"BBS/DATA/UPLOAD.DAT"}, "(BBS/DATA/UPLOAD.DAT)"},
        {{"bbs/data/upload.dat", "brl.cfg"}, "(brl.cfg, bbs/data/upload.dat)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        testutil::TempDir dir;
        for (const std::string& file : c.there) dir.Write("bbs-dir/" + file, "the sysop's own");
        auto r = testutil::RunProcess(kTool, {"demo", dir / "bbs-dir"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brltool: demo: " + (dir / "bbs-dir") + " already holds a BBS " + c.named +
                             "; nothing was written: make the demo in a new or empty directory\n");
        for (const std::string& file : c.there)
            EXPECT_EQ(dir.Read("bbs-dir/" + file), "the sysop's own");
        std::vector<std::string> entries, expected;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "bbs-dir"))
            entries.push_back(std::filesystem::relative(e.path(), dir / "bbs-dir").string());
        for (const std::string& file : c.there) {
            for (auto p = std::filesystem::path(file); !p.empty(); p = p.parent_path())
                expected.push_back(p.string());
        }
        std::sort(entries.begin(), entries.end());
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(entries, expected) << "nothing written or made beside them";
    }
    // A directory with other files only (an empty one, a home) takes a demo.
    testutil::TempDir dir;
    dir.Write("home/notes.txt", "mine");
    EXPECT_EQ(testutil::RunProcess(kTool, {"demo", dir / "home"}, dir.path()).status, 0);
    EXPECT_EQ(dir.Read("home/notes.txt"), "mine");
}

// A command brltool does not have is named ahead of the usage; a known one
// with the wrong arguments gets the usage alone.
TEST(Brltool, AnUnknownCommandIsNamed) {
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"bogus"}, "brltool: unknown command 'bogus'"},
        {{"Demo", "x"}, "brltool: unknown command 'Demo'"},
        {{"bo\x1b[2Jgus"}, "brltool: unknown command 'bo\\x1B[2Jgus'"},
        {{"ansi"}, "usage: brltool demo DIR [--local]   create a demo BBS in DIR"},
        {{}, "usage: brltool demo DIR [--local]   create a demo BBS in DIR"},
    };
    testutil::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        auto r = testutil::RunProcess(kTool, c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
        EXPECT_NE(r.err.find("usage: brltool demo"), std::string::npos) << r.err;
    }
}

TEST(Brltool, ShowPrintsTheFieldsOfEachKindOfFile) {
    testutil::TempDir dir;
    ASSERT_EQ(testutil::RunProcess(kTool, {"demo", dir / "d", "--local"}, dir.path()).status, 0);
    struct Case {
        std::string file;
        std::vector<std::string> expected;
    } cases[] = {
        {"d/BBS/CONFIG.1", {"DataPath           @723   \"C:\\BBS\\DATA\"", "(Ctrl-F1) @2973"}},
        {"d/BBS/NODE1/SXDOOR.1",
         {"UserName           @0     \"Demo Caller\"", "CurrentConference  @206   1",
          "LocalMode          @765   yes"}},
        {"d/BBS/DATA/upload.dat", {"18 records", "ARCHIVE.TAR", "\"D:DOORKIT.ZIP\""}},
    };
    for (const Case& c : cases) {
        auto r = testutil::RunProcess(kTool, {"show", c.file}, dir.path());
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        for (const std::string& e : c.expected) {
            EXPECT_NE(r.out.find(e), std::string::npos) << c.file << ": " << e << "\n" << r.out;
        }
    }
    auto missing = testutil::RunProcess(kTool, {"show", "d/BBS/CONFIG.9"}, dir.path());
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("DOS error 2"), std::string::npos) << missing.err;
}

TEST(Brltool, ShowPrintsEveryFieldOfTheNodeFilesInItsOwnForm) {
    // The whole dump, byte for byte: each kind of field (texts, numbers of
    // each width, volumes, the time allowance, flags) in the form sysops'
    // scripts read.
    testutil::TempDir dir;
    ASSERT_EQ(testutil::RunProcess(kTool, {"demo", dir / "d", "--local"}, dir.path()).status, 0);
    struct Case {
        std::string file;
        std::string expected;
    } cases[] = {
        {"d/BBS/NODE1/SXDOOR.1",
         "SXDOOR record 0 (drop file, 1453 bytes)\n"
         "  UserName           @0     \"Demo Caller\"\n"
         "  CallerInfo         @31    \"Kelp Tide, calling from the demo\"\n"
         "  ConfAccess         @202   \"abx\"\n"
         "  CurrentConference  @206   1\n"
         "  SecurityLevel      @214   50\n"
         "  Uploads            @227   12\n"
         "  Downloads          @231   34\n"
         "  UploadVolume       @235   0\n"
         "  DownloadVolume     @243   0\n"
         "  TimeAllowance      @368   1800 s\n"
         "  ChatHeld           @737   no\n"
         "  CarrierLost        @740   no\n"
         "  FlagS              @754   no\n"
         "  FlagC              @755   no\n"
         "  StatusLinesShown   @756   yes\n"
         "  CaptureOn          @757   no\n"
         "  FlagF              @758   no\n"
         "  SysopPaged         @760   no\n"
         "  TerminalType       @761   \"ANS\"\n"
         "  LocalMode          @765   yes\n"
         "  BaudRate           @1114  38400\n"},
        {"d/BBS/CONFIG.1",
         "CONFIG record 0 (node configuration, 10000 bytes)\n"
         "  DropPath           @174   \"C:\\BBS\\NODE1\"\n"
         "  DataPath           @723   \"C:\\BBS\\DATA\"\n"
         "  PortIrq            @845   0\n"
         "  PortVectorText     @846   \"0\"\n"
         "  PortBaseText       @850   \"$3F8\"\n"
         "  ComPortNumber      @857   1\n"
         "  StatusForeground   @1546  15\n"
         "  StatusBackground   @1547  1\n"
         "  PagedForeground    @1548  14\n"
         "  NoLocalColour      @1553  no\n"
         "  SysopMacro 1 (Shift-F1) @2313 \"@X0EHello from the sysop!@X07\"\n"
         "  SysopMacro 2 (Shift-F2) @2379 \"@X0BPlease keep uploading, every file counts.@X07\"\n"
         "  SysopMacro 3 (Shift-F3) @2445 \"@X0CThe system goes down for backup in 10 "
         "minutes.@X07\"\n"
         "  SysopMacro 11 (Ctrl-F1) @2973 \"@X0AThanks for calling Kelp Tide!@X07\"\n"},
    };
    for (const Case& c : cases) {
        auto r = testutil::RunProcess(kTool, {"show", c.file}, dir.path());
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_EQ(r.out, c.expected) << c.file;
    }
}

TEST(Brltool, AnsiTurnsColourCodesIntoTerminalColours) {
    testutil::TempDir dir;
    dir.Write("B.TXT", "@X1EHi@X1F!\r\n@cls@\xc4@@ x\x01\r\n");
    auto r = testutil::RunProcess(kTool, {"ansi", "B.TXT"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\x1b[0;34;44m\x1b[1;33mHi\x1b[0;34;44m\x1b[1;37m!\x1b[0m\n"
              "\xe2\x94\x80@@ x\x1b[0m\n");
    // --rgb: the same changes in the PC's colours as 24-bit ones, bright
    // without bold, a reset followed by the PC's grey.
    dir.Write("C.TXT", "@X1EHi@X03a@X0Fb\r\n");
    r = testutil::RunProcess(kTool, {"ansi", "--rgb", "C.TXT"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\x1b[0;38;2;0;0;170;48;2;0;0;170m\x1b[38;2;255;255;85mHi"
              "\x1b[0;38;2;170;170;170m\x1b[38;2;0;170;170ma\x1b[38;2;255;255;255mb\x1b[0m\n");
}

// One character on the screen or the page and its foreground colour as
// #rrggbb.
struct Cell {
    std::string glyph;
    std::string colour;
};

// The PC's palette, as a caller's terminal draws ANSI's colours: 30-37 in the
// order black, red, green, brown, blue, magenta, cyan, grey; bold for bright.
std::string CallerColour(int ansi, bool bold) {
    static const char* const dark[8] = {"#000000", "#aa0000", "#00aa00", "#aa5500",
                                        "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa"};
    static const char* const bright[8] = {"#555555", "#ff5555", "#55ff55", "#ffff55",
                                          "#5555ff", "#ff55ff", "#55ffff", "#ffffff"};
    return bold ? bright[ansi] : dark[ansi];
}

// What a caller's terminal shows of brltool ansi's output, line ends left out.
std::vector<Cell> CallerCells(const std::string& ansi) {
    std::vector<Cell> cells;
    int colour = 7;
    bool bold = false;
    for (std::size_t i = 0; i < ansi.size();) {
        if (ansi[i] == '\x1b') {
            const std::size_t end = ansi.find('m', i);
            std::stringstream params(ansi.substr(i + 2, end - i - 2));
            for (std::string p; std::getline(params, p, ';');) {
                const int n = p.empty() ? 0 : std::stoi(p);
                if (n == 0) colour = 7, bold = false;
                if (n == 1) bold = true;
                if (n >= 30 && n <= 37) colour = n - 30;
            }
            i = end + 1;
            continue;
        }
        std::size_t len = 1;
        while (i + len < ansi.size() && (ansi[i + len] & 0xC0) == 0x80) ++len;
        if (ansi[i] != '\n') cells.push_back({ansi.substr(i, len), CallerColour(colour, bold)});
        i += len;
    }
    return cells;
}

// What the page that aha made shows, in the same order.
std::vector<Cell> PageCells(const std::string& html) {
    std::vector<Cell> cells;
    std::string colour = "#ffffff";  // aha --black's own
    const std::size_t start = html.find("<pre>") + 5, end = html.find("</pre>");
    for (std::size_t i = start; i < end;) {
        if (html.compare(i, 6, "<span ") == 0) {
            const std::size_t close = html.find('>', i);
            const std::string tag = html.substr(i, close - i);
            const std::size_t c = tag.find(";color:") != std::string::npos
                                      ? tag.find(";color:") + 7
                                      : tag.find("\"color:") + 7;
            colour = tag.substr(c, 7);
            i = close + 1;
        } else if (html.compare(i, 7, "</span>") == 0) {
            colour = "#ffffff";
            i += 7;
        } else {
            std::string glyph(1, html[i]);
            std::size_t len = 1;
            if (html[i] == '&') {
                len = html.find(';', i) - i + 1;
                const std::string entity = html.substr(i, len);
                glyph = entity == "&amp;"  ? "&"
                        : entity == "&lt;" ? "<"
                        : entity == "&gt;" ? ">"
                                           : "\"";
            } else {
                while (i + len < end && (html[i + len] & 0xC0) == 0x80) ++len;
                glyph = html.substr(i, len);
            }
            if (glyph != "\n") cells.push_back({glyph, colour});
            i += len;
        }
    }
    return cells;
}

TEST(Brltool, ABulletinThroughAhaIsAWebPageInItsColours) {
    // aha is in the full list of scripts/deps.sh; only a machine set up
    // without it skips, never CI.
    const bool ci = std::getenv("CI") != nullptr && *std::getenv("CI") != '\0';
    if (testutil::RunProcess("/bin/sh", {"-c", "command -v aha"}, "/").status != 0) {
        if (ci) FAIL() << "aha is missing (Debian: aha)";
        GTEST_SKIP() << "no aha installed (Debian: aha)";
    }
    testutil::TempDir dir;
    ASSERT_EQ(testutil::RunProcess(kTool, {"demo", dir / "d"}, dir.path()).status, 0);
    ASSERT_EQ(testutil::RunProcess(kBrlutil, {"1", "1"}, dir / "d",
                                   {{"BRL_DRIVE_C", dir / "d"}, {"SYSTEM", "C:\\BBS"}})
                  .status,
              0);
    auto r = testutil::RunProcess(
        "/bin/sh", {"-c", "\"$0\" ansi BULLETIN.TXT | aha --black", kTool}, dir / "d");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& html = r.out;
    EXPECT_EQ(html.find('\x1b'), std::string::npos) << "an escape left in the page";
    for (const char* part : {
             "charset=UTF-8",
             "<body style=\"color:white; background-color:black\">",
             // The logo's frame in light white, its CP437 box as UTF-8.
             "<span style=\"font-weight:bold;color:white;\">\xe2\x95\x94\xe2\x95\x90",
             // The box's frame in its first colour (light blue), the title in
             // the second (yellow), the names in the third (light white).
             "<span style=\"font-weight:bold;color:#3333FF;\">.--[ </span>"
             "<span style=\"font-weight:bold;color:yellow;\">Kelp Tide Brightlist Uploads</span>",
             "<span style=\"font-weight:bold;color:white;\">   LOGOS.ANS ",
         })
        EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;

    // aha draws ANSI's colours its own way: cyan and bold cyan alike (aqua),
    // grey as white. With --rgb every character of the page has the colour a
    // caller's terminal gives it (bold as bright, in the PC's palette).
    const auto caller =
        CallerCells(testutil::RunProcess(kTool, {"ansi", "BULLETIN.TXT"}, dir / "d").out);
    auto rgb = testutil::RunProcess(
        "/bin/sh", {"-c", "\"$0\" ansi --rgb BULLETIN.TXT | aha --black", kTool}, dir / "d");
    ASSERT_EQ(rgb.status, 0) << rgb.err;
    const auto page = PageCells(rgb.out);
    ASSERT_EQ(page.size(), caller.size());
    int differ = 0, cells = 0;
    std::set<std::string> colours;
    for (std::size_t i = 0; i < page.size(); ++i) {
        ASSERT_EQ(page[i].glyph, caller[i].glyph) << i;
        if (page[i].glyph == " ") continue;  // a space shows no foreground
        ++cells;
        colours.insert(page[i].colour);
        if (page[i].colour != caller[i].colour) ++differ;
    }
    EXPECT_EQ(differ, 0) << "of " << cells << " cells";
    // The logo's light and dark cyan, grey and white stay apart.
    for (const char* c : {"#55ffff", "#00aaaa", "#aaaaaa", "#ffffff", "#5555ff", "#ffff55"})
        EXPECT_EQ(colours.count(c), 1u) << c;
    EXPECT_EQ(rgb.out.find("font-weight:bold"), std::string::npos) << "bright is not bold";
}

}  // namespace
