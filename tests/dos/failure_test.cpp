/*
 * Checks how a failed file operation is worded, where the report and its hint are sent, and what
 * status the program ends with. The wording is tested by direct calls; the routing needs a real
 * exit, so a forked child fails with its standard output and error on pipes, and the parent
 * compares what arrived with the exit status. The settings are environment variables that the
 * child inherits, so each test sets them before the fork and removes them afterwards.
 */
#include "platform/dos/failure.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/event_log.h"
#include "platform/dos/exit_chain.h"
#include "platform/dos/names.h"
#include "temp_dir.h"

namespace {

TEST(DosFailure, TheLineNamesNumberOperationAndFile) {
    EXPECT_EQ(dos::FailureLine(2, dos::Operation::kOpen, "C:\\BBS\\CONFIG.1"),
              "Runtime error 2 (file not found) opening C:\\BBS\\CONFIG.1");
    EXPECT_EQ(dos::FailureLine(100, dos::Operation::kRead, "UPLOAD.DAT"),
              "Runtime error 100 (read past end of file) reading UPLOAD.DAT");
    // An empty name stands for the console, and the line says so instead of ending in a blank.
    EXPECT_EQ(dos::FailureLine(160, dos::Operation::kWrite, ""),
              "Runtime error 160 (device write fault) writing the console");
}

// Reads until every write end of the pipe is closed, which here means that the child has ended and
// the parent has closed its own copies. It closes fd itself, so the caller must not.
std::string Drain(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

// Run as an exit handler in the child. It writes straight to descriptor 1, with no buffer in
// between, so its place in the output shows when it ran, and the number in it shows that the exit
// status was already set by then.
void MarkExit() {
    std::string mark = "[handlers saw " + std::to_string(dos::ExitStatus()) + "]";
    (void)!write(1, mark.data(), mark.size());
}

struct Outcome {
    // The exit code, or -1 when the child did not end by a normal exit.
    int status;
    std::string out, err;
};

// Runs FailIo in a child process with the given routing.
Outcome FailInChild(bool stdout_to_caller, bool stderr_to_caller, int error = 3,
                    const char* name = "C:\\NONE\\X") {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The pipes take the place of descriptors 1 and 2 before anything can be reported.
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // Routing, handler and log are set up after the fork, so they exist in the child alone and
        // one case cannot affect the next.
        dos::SetCallerStreams(stdout_to_caller, stderr_to_caller);
        dos::AddExitHandler(MarkExit);
        dos::OpenEventLog("brltest");
        dos::FailIo(error, dos::Operation::kOpen, name);
    }
    // While the parent held these write ends open, Drain would never see the end of the output.
    close(out[1]);
    close(err[1]);
    Outcome o;
    o.out = Drain(out[0]);
    o.err = Drain(err[0]);
    int status = 0;
    // Waiting comes after draining: a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

TEST(DosFailure, ReportAndHintAreRoutedAwayFromTheCallerAndEndWithTheNumber) {
    setenv("BRL_LOG", "off", 1);
    // The handlers (which put the sysop's terminal back) run before the line.
    const std::string line = "Runtime error 3 (path not found) opening \\NONE\\X\r\n";
    const std::string hint = "\\NONE\\X was looked for as /NONE/X\n";
    const std::string handlers = "[handlers saw 3]";
    // The report goes to standard output, or to standard error when the caller has the former, and
    // nowhere when the caller has both. The hint goes to standard error or is dropped. The
    // handler's mark is in standard output in all four cases, since MarkExit takes no notice of
    // the routing.
    struct Case {
        bool stdout_to_caller, stderr_to_caller;
        std::string out, err;
    } cases[] = {
        {false, false, handlers + line, hint},
        {false, true, handlers + line, ""},
        {true, false, handlers, line + hint},
        {true, true, handlers, ""},
    };
    for (const Case& c : cases) {
        Outcome o = FailInChild(c.stdout_to_caller, c.stderr_to_caller, 3, "\\NONE\\X");
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.out, c.out) << c.stdout_to_caller << c.stderr_to_caller;
        EXPECT_EQ(o.err, c.err) << c.stdout_to_caller << c.stderr_to_caller;
    }
    unsetenv("BRL_LOG");
}

// After the report, the Linux path the name was tried as; for an access
// error, the user the program runs as.
TEST(DosFailure, TheHintNamesTheLinuxPathAndForAnAccessErrorTheUser) {
    testutil::TempDir dir;
    dir.Write("BBS/CONFIG.1", "x");
    // Drive C is the temporary directory, so C:\BBS\CONFIG.1 is an existing file there and
    // CONFIG.2 is a missing one.
    setenv("BRL_DRIVE_C", dir.path().c_str(), 1);
    const std::string root = dir.path();
    using dos::Operation;
    const std::string user = std::string(program_invocation_short_name) + " runs as " +
                             dos::RunningUser() + ", which may not ";
    // When what is given it precedes the DOS name in the note. The lower-case c:\bbs\config.1 must
    // come out as BBS/CONFIG.1, the name as it is on disk. Error 5 on a directory is put down to
    // its kind, not to the user's rights, and the console and NUL, which have no Linux path to
    // show, give an empty note.
    struct Case {
        int error;
        Operation op;
        const char* name;
        const char* what;
        std::string hint;
    } cases[] = {
        {2, Operation::kOpen, "C:\\BBS\\CONFIG.2", "the node configuration",
         "the node configuration C:\\BBS\\CONFIG.2 was looked for as " + root + "/BBS/CONFIG.2"},
        {3, Operation::kCreate, "C:\\NOPE\\B.TXT", "",
         "C:\\NOPE\\B.TXT is " + root +
             "/NOPE/B.TXT on this machine, in a directory that does not exist"},
        {5, Operation::kCreate, "c:\\bbs\\config.1", "the drop file",
         "the drop file c:\\bbs\\config.1 is " + root + "/BBS/CONFIG.1 on this machine; " + user +
             "create or replace it: see the rights on the file and on its directories"},
        {5, Operation::kOpen, "C:\\BBS\\CONFIG.1", "",
         "C:\\BBS\\CONFIG.1 is " + root + "/BBS/CONFIG.1 on this machine; " + user +
             "open it: see the rights on the file and on its directories"},
        {5, Operation::kOpen, "C:\\BBS", "",
         "C:\\BBS is " + root + "/BBS on this machine, which is not an ordinary file"},
        {100, Operation::kRead, "C:\\BBS\\CONFIG.1", "",
         "C:\\BBS\\CONFIG.1 is " + root + "/BBS/CONFIG.1 on this machine"},
        {15, Operation::kOpen, "Q:\\X", "",
         "drive Q: is not mapped: set BRL_DRIVE_Q to its Linux directory, for example "
         "BRL_DRIVE_Q=/srv/bbs"},
        {160, Operation::kWrite, "", "", ""},
        {5, Operation::kOpen, "C:\\BBS\\NUL", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dos::HostPathNote(c.error, c.op, c.name, c.what), c.hint) << c.name;
    }
    unsetenv("BRL_DRIVE_C");
}

// A failure is logged; an unmapped drive letter gets the setting to make on
// standard error, after the report and never on the caller's line.
TEST(DosFailure, FailuresAreLoggedAndAnUnmappedDriveNamesItsSetting) {
    testutil::TempDir dir;
    setenv("BRL_LOG", (dir / "brl.log").c_str(), 1);
    // A mapping inherited from the tester's environment would make Q: a valid drive and change the
    // error's hint.
    unsetenv("BRL_DRIVE_Q");
    const std::string hint =
        "drive Q: is not mapped: set BRL_DRIVE_Q to its Linux directory, for example "
        "BRL_DRIVE_Q=/srv/bbs\n";
    Outcome o = FailInChild(false, false, 15, "Q:\\BBS\\CONFIG.1");
    EXPECT_EQ(o.status, 15);
    EXPECT_EQ(
        o.out,
        "[handlers saw 15]Runtime error 15 (invalid drive number) opening Q:\\BBS\\CONFIG.1\r\n");
    EXPECT_EQ(o.err, hint);
    // The match starts at "]: ", leaving open what precedes it in the entry, and its closing
    // newline shows that the name comes last.
    EXPECT_NE(dir.Read("brl.log").find(
                  "]: failure error=15 meaning=\"invalid drive number\" operation=opening "
                  "name=Q:\\BBS\\CONFIG.1\n"),
              std::string::npos)
        << dir.Read("brl.log");
    EXPECT_EQ(FailInChild(true, true, 15, "Q:\\BBS\\CONFIG.1").err, "");
    // A mapped drive, or a name without one, has no drive to name.
    setenv("BRL_DRIVE_Q", dir.path().c_str(), 1);
    EXPECT_EQ(dos::UnmappedDriveHint("Q:\\BBS"), "");
    EXPECT_EQ(dos::UnmappedDriveHint("\\BBS\\CONFIG.1"), "");
    unsetenv("BRL_DRIVE_Q");
    // The letter is given in capitals even for q:, and the text comes without the newline that the
    // report adds.
    EXPECT_EQ(dos::UnmappedDriveHint("q:x"), hint.substr(0, hint.size() - 1));
    unsetenv("BRL_LOG");
}

}  // namespace
