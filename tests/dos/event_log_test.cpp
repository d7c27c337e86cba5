/*
 * Tests the event log and the notes meant for the sysop. An event is formatted as one line of
 * key=value fields and goes to a file, to syslog or nowhere, as BRL_LOG decides when the log is
 * opened. Notes go to standard error, which the tests redirect into a file to read them back. Log,
 * clock and environment belong to the whole process, so the fixture resets them around each test.
 */
#include "platform/dos/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dos/clock.h"
#include "platform/dos/failure.h"
#include "temp_dir.h"

namespace {

// Standard error into a file for the length of a test.
class CapturedStderr {
  public:
    explicit CapturedStderr(const std::string& path) : path_(path) {
        // A copy of the real standard error is kept so that it can be put back. After dup2 the
        // file is open under number 2 as well, so closing the stream does not end the capture.
        saved_ = dup(2);
        std::FILE* f = std::fopen(path.c_str(), "w");
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    ~CapturedStderr() { Restore(); }
    // Standard error is put back before the file is read, so a capture ends with the first call,
    // and notes written later are not in the text.
    std::string Text() {
        Restore();
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    void Restore() {
        // Text and the destructor both come here; the -1 makes the second call do nothing, so a
        // descriptor number reused since is not closed.
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override { dos::ResetEventLog(); }
    void TearDown() override {
        dos::ResetEventLog();
        // A test's manual clock is a local variable of its body, so the pointer to it must not
        // stay installed.
        dos::SetClock(nullptr);
        unsetenv("BRL_LOG");
    }
    void OpenFileLog(const std::string& path) {
        // The variable has to be set first, since opening the log is what reads it.
        setenv("BRL_LOG", path.c_str(), 1);
        dos::OpenEventLog("brltest");
    }
    testutil::TempDir dir_;
};

// Blanks, quotes, equals signs, unprintable bytes and the empty value call for quotes. A quote
// inside becomes \x22, so the closing one stays unambiguous, while a backslash is written as it is
// and DOS paths remain readable.
TEST_F(EventLogTest, FieldsAreBareWordsOrQuotedWithUnprintableBytesEscaped) {
    struct Case {
        std::string value, written;
    } cases[] = {
        {"COM1", "COM1"},
        {"C:\\BBS\\CONFIG.1", "C:\\BBS\\CONFIG.1"},
        {"JOHN DOE", "\"JOHN DOE\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\x22hi\\x22\""},
        {"a=b", "\"a=b\""},
        {"\xFE Invalid", "\"\\xFE Invalid\""},
        {"line\r\nfeed", "\"line\\x0D\\x0Afeed\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dos::EventLine("e", {{"k", c.value}}), "e k=" + c.written) << c.value;
    }
    EXPECT_EQ(dos::EventLine("visit-end", {{"node", 3}, {"left", -12}, {"capture", true}}),
              "visit-end node=3 left=-12 capture=yes");
}

TEST_F(EventLogTest, AFileLogGetsOneLineAnEventWithTheLocalTime) {
    dos::ManualClock clock({2026, 12, 20, 9, 5, 7, 50});
    dos::SetClock(&clock);
    const std::string log = dir_ / "brl.log";
    // The line already in the file must survive: the log appends. Moving the clock between the two
    // events shows that each takes its time when it is logged.
    dir_.Write("brl.log", "kept\n");
    OpenFileLog(log);
    EXPECT_EQ(dos::EventLogTarget(), dos::LogTarget::kFile);
    dos::LogEvent(dos::LogLevel::kInfo, "visit-start", {{"node", 1}, {"caller", "JOHN DOE"}});
    clock.Set({2027, 1, 1, 0, 0, 0, 0});
    dos::LogEvent(dos::LogLevel::kError, "failure", {{"error", 2}});
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(dir_.Read("brl.log"), "kept\n2026-12-20 09:05:07 brltest[" + pid +
                                        "]: visit-start node=1 caller=\"JOHN DOE\"\n"
                                        "2027-01-01 00:00:00 brltest[" +
                                        pid + "]: failure error=2\n");
}

TEST_F(EventLogTest, OffAndNoLogWriteNothing) {
    setenv("BRL_LOG", "off", 1);
    dos::OpenEventLog("brltest");
    EXPECT_EQ(dos::EventLogTarget(), dos::LogTarget::kNone);
    dos::ResetEventLog();
    EXPECT_EQ(dos::EventLogTarget(), dos::LogTarget::kNone);  // never opened
    // An empty value chooses syslog just as the word itself does; only "off", or a log that was
    // never opened, means no target.
    for (const char* value : {"", "syslog"}) {
        setenv("BRL_LOG", value, 1);
        dos::OpenEventLog("brltest");
        EXPECT_EQ(dos::EventLogTarget(), dos::LogTarget::kSyslog) << value;
    }
}

TEST_F(EventLogTest, ALogThatCannotBeWrittenIsSaidOnceAndTheProgramGoesOn) {
    const std::string log = dir_ / "missing-dir/brl.log";
    // The capture starts before the log is opened, so the note is caught whether the opening or
    // the first event makes it. Three events must still give a single note.
    CapturedStderr err(dir_ / "stderr");
    OpenFileLog(log);
    for (int i = 0; i < 3; ++i) dos::LogEvent(dos::LogLevel::kInfo, "e", {});
    EXPECT_EQ(err.Text(), "BRL_LOG=" + log +
                              ": the log cannot be written (No such file or directory); its "
                              "events are dropped\n");
}

TEST_F(EventLogTest, AFifoWithoutAReaderDoesNotHoldTheProgram) {
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CapturedStderr err(dir_ / "stderr");
    // An ordinary open for writing would wait here until somebody read the FIFO, and the test
    // would hang. It has to fail at once and be reported like any other log that cannot be
    // written.
    OpenFileLog(fifo);
    dos::LogEvent(dos::LogLevel::kInfo, "e", {});
    EXPECT_NE(err.Text().find("cannot be written"), std::string::npos);
}

TEST_F(EventLogTest, ARefusedSettingIsOneNoteAndOneEvent) {
    const std::string log = dir_ / "brl.log";
    OpenFileLog(log);
    CapturedStderr err(dir_ / "stderr");
    dos::RefuseSetting("BRL_ROWS", "30", "25, 43 or 50", "25");
    EXPECT_EQ(err.Text(), "BRL_ROWS=30 is refused: accepted are 25, 43 or 50; using 25\n");
    const std::string logged = dir_.Read("brl.log");
    // The search starts after the time and process number, which vary. The accepted values contain
    // blanks, so they are quoted in the event but not in the note.
    EXPECT_NE(logged.find("]: setting-refused setting=BRL_ROWS value=30 accepted=\"25, 43 or 50\" "
                          "using=25\n"),
              std::string::npos)
        << logged;
}

// A program started without standard output keeps it closed: the syslog
// socket must not take its number (where a syslog daemon listens, the
// console lines would go into the log instead of failing as they should).
TEST_F(EventLogTest, SyslogLeavesAClosedStandardStreamClosed) {
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    // A new descriptor gets the lowest free number, so with 1 closed a socket opened carelessly
    // would become standard output.
    close(1);
    unsetenv("BRL_LOG");
    dos::OpenEventLog("brltest");
    dos::LogEvent(dos::LogLevel::kInfo, "e", {});
    // The answer is kept in a variable and checked only after standard output is back, because a
    // failed check prints there. The log is reset first, so that its socket is gone before number
    // 1 is taken again.
    const bool still_closed = fcntl(1, F_GETFD) == -1 && errno == EBADF;
    dos::ResetEventLog();
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(still_closed);
}

// The door holds its notes until its terminal is the sysop's again; what
// happens to them then depends on where standard error leads.
TEST_F(EventLogTest, HeldNotesWaitForTheReleaseAndFollowTheCallerStreamRule) {
    {
        // This block has to come before the next two, which set the caller's streams: it needs
        // them still unknown, in which case the held notes are dropped.
        CapturedStderr err(dir_ / "stderr1");
        dos::HoldSysopNotes();
        dos::NoteToSysop("first");
        dos::NoteToSysop("second");
        dos::ReleaseSysopNotes();  // the caller's streams were never known
        EXPECT_EQ(err.Text(), "");
    }
    {
        CapturedStderr err(dir_ / "stderr2");
        dos::HoldSysopNotes();
        dos::NoteToSysop("first");
        // Knowing the streams does not end the hold, so both notes wait and come out in order at
        // the release. A note made after that is written at once.
        dos::SetCallerStreams(false, false);
        dos::NoteToSysop("second");
        dos::ReleaseSysopNotes();
        dos::NoteToSysop("after the release");
        EXPECT_EQ(err.Text(), "first\nsecond\nafter the release\n");
    }
    {
        CapturedStderr err(dir_ / "stderr3");
        dos::HoldSysopNotes();
        dos::NoteToSysop("for the caller's eyes");
        // Standard error now leads to the caller, so the held note is dropped at the release and
        // the later one is not written either.
        dos::SetCallerStreams(true, true);
        dos::ReleaseSysopNotes();
        dos::NoteToSysop("neither");
        EXPECT_EQ(err.Text(), "");
    }
}

}  // namespace
