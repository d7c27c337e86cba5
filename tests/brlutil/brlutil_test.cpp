// The bulletin utility as a sysop runs it: the real brlutil process in a
// temporary BBS tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/node_files.h"
#include "tests/dos/run_process.h"
#include "tests/dos/temp_dir.h"
#include "tests/listing/log_fixture.h"

namespace {

using testutil::Upload;

// Comes first on standard output in successful, refused and failed runs alike, so the tests put it
// in front of what they expect there.
const std::string kBanner =
    "KELPTIDE BRIGHTLIST UPLOADS \r\nSystem/X version by MeLoKu\r\nAmi/X version by Quill\r\n";

std::string Rep(int n, char c) {
    return std::string(static_cast<std::size_t>(n), c);
}

// An upload stamped the given number of minutes before now, local time.
Upload Ago(const std::string& name, int minutes, int conference) {
    // The stamps move with the clock, so an upload 120 minutes old is recent on whatever day the
    // tests run. Subtracting seconds before the conversion lets localtime_r carry over midnight
    // and month ends: 30 minutes before 00:10 is 23:40 of the day before.
    std::time_t t = std::time(nullptr) - minutes * 60;
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%m-%d-%y", &tm);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    return {name, date, clock, conference};
}

// The box as the BBS will show it, with the frame in c1, the title and
// credits in c2 and the names in c3; rows are the name rows, complete.
std::string Box(const std::string& c1, const std::string& c2,
                const std::vector<std::string>& rows) {
    std::string s = " \r\n";
    // Colour codes aside, each frame line is 78 columns wide after its leading blank: 5 + 28 + 2 +
    // 42 + 1 at the top, 1 + 76 + 1 in between and 5 + 20 + 1 + 24 + 2 + 21 + 5 at the bottom. The
    // dash counts fit these titles and would have to change with them.
    s += " " + c1 + ".--[ " + c2 + "Kelp Tide Brightlist Uploads" + c1 + " ]" + Rep(42, '-') +
         ".@X07\r\n";
    s += " " + c1 + "|" + Rep(76, ' ') + "|@X07\r\n";
    for (const std::string& r : rows) s += r + "\r\n";
    s += " " + c1 + "|" + Rep(76, ' ') + "|@X07\r\n";
    s += " " + c1 + "`--[ " + c2 + "/X Version by Quill " + c1 + "]" + Rep(24, '-') + "[ " + c2 +
         "S/X Version by MeLoKu" + c1 + " ]--'@X07\r\n";
    s += " \r\n\x01\r\n";
    return s;
}

// A BBS on drive C: C:\BBS\CONFIG.1 names C:\DATA as the data directory,
// which holds the upload log; brlutil runs in C:\RUN, where BRL.CFG is.
class Brlutil : public ::testing::Test {
  protected:
    void SetUp() override {
        // The file is made from the record's own bytes, so it follows the record's layout. It is
        // stored under both names for the tests that give the node as 1 and as 01.
        bbs::NodeConfigRecord node;
        node.SetLengthText(bbs::NodeConfigRecord::kDataPath, "C:\\DATA");
        std::string bytes(reinterpret_cast<const char*>(node.Bytes().data()), node.kSize);
        dir_.Write("BBS/CONFIG.1", bytes);
        dir_.Write("BBS/CONFIG.01", bytes);
        // Four uploads are in conference 5, but only the two of the last hours are expected in its
        // listing; those three and thirty days old stay out. D:OTHER.ARJ has to be shown without
        // its drive, and ZERO.ZIP is there for arguments that come to conference 0.
        testutil::WriteLog(dir_, {Ago("C:\\UP\\ANCIENT.ZIP", 60 * 24 * 30, 5),
                                  Ago("C:\\UP\\OLD.ZIP", 60 * 24 * 3, 5),
                                  Ago("C:\\UP\\GAME.ZIP", 120, 5), Ago("D:OTHER.ARJ", 90, 6),
                                  Ago("C:\\UP\\README.TXT", 30, 5), Ago("ZERO.ZIP", 10, 0)});
        dir_.Write("RUN/LOGO.ANS", "@X0BWelcome\r\n@X0Cto the uploads\r\n");
        // The logo is named in lower case here while the file is LOGO.ANS, so the lookup has to
        // disregard case.
        Config(
            "*DEST:BULL.TXT\r\n*LOGO:logo.ans\r\n*COLOR1:@X09\r\n*COLOR2:@X0E\r\n"
            "*COLOR3:@X0F\r\n");
    }

    void Config(const std::string& text) { dir_.Write("RUN/BRL.CFG", text); }

    testutil::ProcessResult Run(std::vector<std::string> args,
                                std::map<std::string, std::optional<std::string>> env = {}) {
        // emplace leaves an entry that is already there, so a test's own SYSTEM, or the nullopt
        // that unsets it, wins over this default. BRL_DRIVE_C makes the temporary directory drive
        // C:.
        env.emplace("SYSTEM", "C:\\BBS");
        env.emplace("BRL_DRIVE_C", dir_.path());
        return testutil::RunProcess(BRL_BINARY_DIR "/programs/brlutil/brlutil", args, dir_ / "RUN",
                                    env);
    }

    bool Exists(const std::string& leaf) { return std::filesystem::exists(dir_ / leaf); }

    testutil::TempDir dir_;
};

// The newest upload comes first and each name is followed by a blank, the last one too. The names
// are centred in the 76 columns between the bars: these two take 20, which leaves 28 on either
// side.
const std::string kConference5Row =
    " @X09|@X0F" + Rep(28, ' ') + "README.TXT GAME.ZIP " + Rep(28, ' ') + "@X09|@X07";

TEST_F(Brlutil, WritesLogoAndBoxIntoTheBulletin) {
    auto r = Run({"1", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + " BULL.TXT written.\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir_.Read("RUN/BULL.TXT"),
              "@X0BWelcome\r\n@X0Cto the uploads\r\n" + Box("@X09", "@X0E", {kConference5Row}));
}

TEST_F(Brlutil, LogoLinesAreCopiedByTheTextFileRules) {
    // No colours are set, so the box begins with a plain " .--[" that the search below can find.
    Config("*DEST:OUT.TXT\r\n*LOGO:LOGO.ANS\r\n");
    struct Case {
        const char* what;
        // What the bulletin has to hold ahead of the box. Of the 1000 characters the first 255
        // stay and the rest is dropped, not moved to a line of its own; a last line without an end
        // gets one.
        std::string logo, copied;
    } cases[] = {
        {"an empty logo gives one empty line", "", "\r\n"},
        {"a long line keeps 255 characters", Rep(1000, 'x') + "\r\nend",
         Rep(255, 'x') + "\r\nend\r\n"},
        {"Ctrl-Z ends the logo", "one\r\ntwo\x1athree\r\n", "one\r\ntwo\r\n"},
        {"a bare LF stays inside a line", "a\nb\r\n", "a\nb\r\n"},
    };
    for (const Case& c : cases) {
        dir_.Write("RUN/LOGO.ANS", c.logo);
        ASSERT_EQ(Run({"1", "7"}).status, 0) << c.what;
        std::string out = dir_.Read("RUN/OUT.TXT");
        // The box begins with a line of one blank and then its top edge, so cutting there leaves
        // the copied logo. For the empty logo the match is at offset 2, after the single empty
        // line.
        EXPECT_EQ(out.substr(0, out.find(" \r\n .--[")), c.copied) << c.what;
    }
}

TEST_F(Brlutil, TheArgumentsChooseNodeFileAndConference) {
    Config("*DEST:OUT.TXT\r\n");
    // An odd remainder goes to the right: these 11 characters leave 65 columns, 32 before and 33
    // after. ZERO.ZIP with its blank takes 9, giving 33 and 34.
    const std::string none = " |" + Rep(32, ' ') + "No uploads." + Rep(33, ' ') + "|@X07";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rows;
    } cases[] = {
        {{"01", "6"}, {" |" + Rep(33, ' ') + "OTHER.ARJ " + Rep(33, ' ') + "|@X07"}},
        {{"1", "  5"}, {" |" + Rep(28, ' ') + "README.TXT GAME.ZIP " + Rep(28, ' ') + "|@X07"}},
        // Not a number: conference 0.
        {{"1", "five"}, {" |" + Rep(33, ' ') + "ZERO.ZIP " + Rep(34, ' ') + "|@X07"}},
        {{"1", "5five"}, {" |" + Rep(33, ' ') + "ZERO.ZIP " + Rep(34, ' ') + "|@X07"}},
        {{"1", "7"}, {none}},
    };
    for (const Case& c : cases) {
        auto r = Run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1];
        // The whole file is compared, so a run has to replace the bulletin of the case before it,
        // and without a logo the box starts at the first byte.
        EXPECT_EQ(dir_.Read("RUN/OUT.TXT"), Box("", "", c.rows)) << c.args[0] << " " << c.args[1];
    }
}

TEST_F(Brlutil, MissingArgumentsShowTheUsage) {
    // An empty argument counts as a missing one. The run ends with status 0 and creates no
    // bulletin, although BRL.CFG names one.
    const std::vector<std::vector<std::string>> cases = {{}, {"1"}, {"1", ""}, {"", "5"}};
    for (const auto& args : cases) {
        auto r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + " \r\nUsage: BRLUTIL <Node> <Conf> \r\n\r\n");
    }
    EXPECT_FALSE(Exists("RUN/BULL.TXT"));
}

TEST_F(Brlutil, MissingBrlCfgIsReportedAndEndsWell) {
    std::filesystem::remove(dir_ / "RUN/BRL.CFG");
    auto r = Run({"1", "5"});
    // Status 0, as for the usage text and a missing logo, while the file failures tested further
    // down end with their DOS error number.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + " BRL.CFG not found! \r\n");
    // Standard error says where it was looked for.
    EXPECT_EQ(r.err, "BRL.CFG was looked for in " + dir_.path() + "/RUN (the current directory)\n");
}

TEST_F(Brlutil, AMissingLogoLeavesAnEmptyBulletin) {
    Config("*DEST:BULL.TXT\r\n*LOGO:NOLOGO.ANS\r\n");
    auto r = Run({"1", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + " NOLOGO.ANS[LOGO] not found! \r\n");
    EXPECT_EQ(r.err, "the logo NOLOGO.ANS was looked for as " + dir_.path() + "/RUN/NOLOGO.ANS\n");
    // The bulletin is created even though the logo cannot be opened, and then neither logo nor box
    // goes into it.
    ASSERT_TRUE(Exists("RUN/BULL.TXT"));
    EXPECT_EQ(dir_.Read("RUN/BULL.TXT"), "");
}

TEST_F(Brlutil, WithoutDestTheListingGoesToStandardOutput) {
    Config("*COLOR1:@X09\r\n*COLOR2:@X0E\r\n*COLOR3:@X0F\r\n");
    auto r = Run({"1", "5"});
    EXPECT_EQ(r.status, 0);
    // The closing message puts the bulletin's name between two blanks; with no name both blanks
    // remain in front of "written.".
    EXPECT_EQ(r.out, kBanner + Box("@X09", "@X0E", {kConference5Row}) + "  written.\r\n");
}

// Every run leaves one line in the log: what was written and how many
// uploads it listed, or why nothing was.
TEST_F(Brlutil, EveryRunIsLogged) {
    struct Case {
        std::vector<std::string> args;
        std::string config;  // "" removes BRL.CFG
        // Looked for right after the process number in brackets. Values with a blank in them are
        // quoted and a missing destination is a dash. The notes are cut short here because they go
        // on with a path in the temporary directory.
        std::string event;
    } cases[] = {
        {{"1", "5"}, "*DEST:BULL.TXT\r\n", "bulletin node=1 conference=5 dest=BULL.TXT entries=2"},
        {{"01", "7"},
         "*DEST:C:\\B 7.TXT\r\n",
         "bulletin node=01 conference=7 dest=\"C:\\B 7.TXT\" entries=0"},
        {{"1", "5"}, "*COLOR1:@X09\r\n", "bulletin node=1 conference=5 dest=- entries=2"},
        {{"1"}, "*DEST:BULL.TXT\r\n", "refused reason=usage"},
        {{"1", "5"},
         "",
         "refused node=1 reason=\"BRL.CFG not found\" note=\"BRL.CFG was looked for in"},
        {{"1", "5"},
         "*LOGO:NONE.ANS\r\n",
         "refused node=1 reason=\"logo not found\" note=\"the logo NONE.ANS"},
        {{"3", "5"},
         "*DEST:BULL.TXT\r\n",
         "failure error=2 meaning=\"file not found\" operation=opening name=C:\\BBS\\CONFIG.3"},
    };
    const std::string log = dir_ / "brl.log";
    for (const Case& c : cases) {
        // Each case starts without a log, so the single newline counted below belongs to this run.
        std::filesystem::remove(log);
        if (c.config.empty()) {
            std::filesystem::remove(dir_ / "RUN/BRL.CFG");
        } else {
            Config(c.config);
        }
        Run(c.args, {{"BRL_LOG", log}});
        const std::string logged = dir_.Read("brl.log");
        EXPECT_NE(logged.find(" brlutil["), std::string::npos) << logged;
        EXPECT_NE(logged.find("]: " + c.event), std::string::npos) << logged;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
}

TEST_F(Brlutil, FileFailuresEndWithTheirDosNumberAndTheLinuxPath) {
    const std::string root = dir_.path();
    struct Case {
        const char* what;
        std::string config;
        std::string node;
        // Laid over the defaults of Run. With SYSTEM unset the directory part is empty and the
        // name becomes \CONFIG.1; Q:\BBS names a drive that has no mapping.
        std::map<std::string, std::optional<std::string>> env;
        // The same number as in the report. The report gives the DOS name on standard output, the
        // hint the Linux path or setting on standard error.
        int status;
        std::string report;
        // At most what the bulletin may hold afterwards; nullopt: not created.
        std::optional<std::string> bulletin;
        // The sysop's hint on standard error after the report.
        std::string hint = "";
    } cases[] = {
        {"node file missing",
         "*DEST:B.TXT\r\n",
         "2",
         {},
         2,
         "Runtime error 2 (file not found) opening C:\\BBS\\CONFIG.2",
         std::nullopt,
         "the node configuration C:\\BBS\\CONFIG.2 was looked for as " + root + "/BBS/CONFIG.2\n"},
        {"node file short",
         "*DEST:B.TXT\r\n",
         "3",
         {},
         100,
         "Runtime error 100 (read past end of file) reading C:\\BBS\\CONFIG.3",
         std::nullopt,
         "the node configuration C:\\BBS\\CONFIG.3 is " + root + "/BBS/CONFIG.3 on this machine\n"},
        {"SYSTEM unset",
         "*DEST:B.TXT\r\n",
         "1",
         {{"SYSTEM", std::nullopt}},
         2,
         "Runtime error 2 (file not found) opening \\CONFIG.1",
         std::nullopt,
         "SYSTEM is not set: set it to the DOS name of the BBS directory that holds "
         "CONFIG.<node>, for example SYSTEM='C:\\BBS' with BRL_DRIVE_C=/srv/bbs\n"},
        {"SYSTEM on an unmapped drive",
         "*DEST:B.TXT\r\n",
         "1",
         {{"SYSTEM", "Q:\\BBS"}},
         15,
         "Runtime error 15 (invalid drive number) opening Q:\\BBS\\CONFIG.1",
         std::nullopt,
         "drive Q: is not mapped: set BRL_DRIVE_Q to its Linux directory, for example "
         "BRL_DRIVE_Q=/srv/bbs\n"},
        {"log directory missing",
         "*DEST:B.TXT\r\n*LOGO:LOGO.ANS\r\n*PATH:C:\\NOPE\r\n",
         "1",
         {},
         3,
         "Runtime error 3 (path not found) opening C:\\NOPE\\UPLOAD.DAT",
         "@X0BWelcome\r\n@X0Cto the uploads\r\n",
         "C:\\NOPE\\UPLOAD.DAT was looked for as " + root + "/NOPE/UPLOAD.DAT\n"},
        {"empty log",
         "*DEST:B.TXT\r\n*PATH:C:\\EMPTY\r\n",
         "1",
         {},
         100,
         "Runtime error 100 (read past end of file) reading C:\\EMPTY\\UPLOAD.DAT",
         "",
         "C:\\EMPTY\\UPLOAD.DAT is " + root + "/EMPTY/UPLOAD.DAT on this machine\n"},
        {"bulletin in a missing directory",
         "*DEST:C:\\NOPE\\B.TXT\r\n",
         "1",
         {},
         3,
         "Runtime error 3 (path not found) creating C:\\NOPE\\B.TXT",
         std::nullopt,
         "C:\\NOPE\\B.TXT is " + root +
             "/NOPE/B.TXT on this machine, in a directory that does not exist\n"},
    };
    // One byte short of a record, so node 3 opens and then fails while reading. The empty
    // UPLOAD.DAT does the same for the log, after the bulletin has been created.
    dir_.Write("BBS/CONFIG.3", std::string(9999, '\0'));
    dir_.Write("EMPTY/UPLOAD.DAT", "");
    for (const Case& c : cases) {
        // A bulletin left by the case before would be taken for one that this run created.
        std::filesystem::remove(dir_ / "RUN/B.TXT");
        Config(c.config);
        auto r = Run({c.node, "5"}, c.env);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, kBanner + c.report + "\r\n") << c.what;
        EXPECT_EQ(r.err, c.hint) << c.what;
        EXPECT_EQ(Exists("RUN/B.TXT"), c.bulletin.has_value()) << c.what;
        if (c.bulletin && Exists("RUN/B.TXT")) {
            std::string held = dir_.Read("RUN/B.TXT");
            // A leading part is enough, even an empty one: in the missing log directory case the
            // file may hold some or all of the logo. Anything beyond it, such as the start of a
            // box, makes the two differ.
            EXPECT_EQ(held, c.bulletin->substr(0, held.size())) << c.what;
        }
    }
}

TEST_F(Brlutil, AConsoleThatCannotBeWrittenEndsWithItsNumber) {
    // Standard output on a full disk, and a pipe nobody reads any more: the
    // first banner line fails.
    for (bool full_disk : {true, false}) {
        if (full_disk && access("/dev/full", W_OK) != 0) continue;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // Closed before the fork, so no process holds the reading end and a write to p[1] fails at
        // once.
        close(p[0]);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = full_disk ? open("/dev/full", O_WRONLY) : p[1];
            // The program inherits this descriptor as its standard output. SYSTEM and the drive
            // mapping are not set as Run sets them: the run has to end at the banner, before it
            // needs them.
            dup2(fd, 1);
            if (chdir((dir_ / "RUN").c_str()) != 0) _exit(126);
            execl(BRL_BINARY_DIR "/programs/brlutil/brlutil", "brlutil", "1", "5", nullptr);
            // 126 and 127 tell a failed chdir or exec from the 101 and 160 expected below. _exit
            // keeps the child from running the test program's own exit handlers.
            _exit(127);
        }
        close(p[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        // Also rules out that the broken pipe's signal killed the program: it has to end by itself
        // with a number.
        ASSERT_TRUE(WIFEXITED(status)) << full_disk;
        EXPECT_EQ(WEXITSTATUS(status), full_disk ? 101 : 160);
    }
}

}  // namespace
