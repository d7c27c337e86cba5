// The door's keeper as the visit reaches it: a real keeper process, asked
// through the visit's own requests. It checks every request against what it
// kept: a child of the test plays the visit, starts its keeper and asks it
// what a broken visit would ask; each case is one check in that child,
// which ends with the number of the first that failed.
#include "platform/sandbox/keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/event_log.h"
#include "tests/dos/temp_dir.h"

namespace {

using sandbox::FieldBytes;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class KeeperChecks : public ::testing::Test {
  protected:
    // The visit: the keeper started with a record of 16 bytes whose bytes 4
    // and 5 and byte 9 a write-back may change; then the checks, in order.
    int RunVisit(const std::vector<std::function<bool()>>& checks) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setenv("BRL_LOG", (dir_ / "brl.log").c_str(), 1);
            dos::OpenEventLog("brldoor");
            sandbox::KeeperSetup setup;
            setup.node = 3;
            setup.drop_file = dir_ / "SXDOOR.3";
            setup.record = Bytes(kRecord);
            setup.written_back = {{4, 2}, {9, 1}};
            setup.capture_path = dir_ / "SXCAP3.CAP";
            setup.node_files = {dir_ / "node3.sock"};
            setup.confine = false;
            std::string why;
            if (!sandbox::StartKeeper(setup, &why)) _exit(100);
            for (std::size_t i = 0; i < checks.size(); ++i)
                if (!checks[i]()) _exit(static_cast<int>(i + 1));
            _exit(0);
        }
        visit_pid_ = child;
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
    }

    static constexpr const char* kRecord = "BBS-record-bytes";
    testutil::TempDir dir_;
    pid_t visit_pid_ = 0;
};

TEST_F(KeeperChecks, AWriteBackChangesOnlyTheFieldsItMay) {
    dir_.Write("SXDOOR.3", "what the BBS wrote");
    EXPECT_EQ(RunVisit({
                  // A field that is not the visit's, one cut short, one too
                  // long, one past the record: refused, the file untouched.
                  [] {
                      return sandbox::AskWriteBack({{{0, 4}, Bytes("XXXX")}}) == dos::kAccessDenied;
                  },
                  [] {
                      return sandbox::AskWriteBack({{{4, 1}, Bytes("X")}}) == dos::kAccessDenied;
                  },
                  [] {
                      return sandbox::AskWriteBack({{{4, 3}, Bytes("XYZ")}}) == dos::kAccessDenied;
                  },
                  [] {
                      return sandbox::AskWriteBack({{{4, 2}, Bytes("ZZ")},
                                                    {{40, 1}, Bytes("X")}}) == dos::kAccessDenied;
                  },
                  [&] { return dir_.Read("SXDOOR.3") == "what the BBS wrote"; },
                  // The visit's fields: the BBS's record as read at the start
                  // with those changed, whatever the file holds now.
                  [] {
                      return sandbox::AskWriteBack({{{4, 2}, Bytes("ZZ")}, {{9, 1}, Bytes("!")}}) ==
                             dos::kOk;
                  },
                  [&] { return dir_.Read("SXDOOR.3") == "BBS-ZZcor!-bytes"; },
              }),
              0);
}

TEST_F(KeeperChecks, TheCaptureFileIsOnlyEverAppendedTo) {
    dir_.Write("OTHER.TXT", "kept");
    EXPECT_EQ(RunVisit({
                  // Opening without creating fails while it is missing.
                  [] {
                      int fd = -1;
                      return sandbox::AskOpenCapture(O_WRONLY | O_APPEND, &fd) ==
                                 dos::kFileNotFound &&
                             fd < 0;
                  },
                  [] {
                      int fd = -1;
                      if (sandbox::AskOpenCapture(O_WRONLY | O_CREAT | O_TRUNC, &fd) != dos::kOk)
                          return false;
                      const bool wrote = write(fd, "one ", 4) == 4;
                      close(fd);
                      return wrote;
                  },
                  // Asked to create it again, cut short: it is appended to.
                  [] {
                      int fd = -1;
                      if (sandbox::AskOpenCapture(O_WRONLY | O_CREAT | O_TRUNC, &fd) != dos::kOk)
                          return false;
                      const bool wrote = write(fd, "two", 3) == 3;
                      close(fd);
                      return wrote;
                  },
                  [&] { return dir_.Read("SXCAP3.CAP") == "one two"; },
              }),
              0);
    EXPECT_EQ(dir_.Read("OTHER.TXT"), "kept");
}

TEST_F(KeeperChecks, OnlyTheNodesOwnFilesAreRemoved) {
    dir_.Write("node3.sock", "");
    dir_.Write("node2.sock", "");
    EXPECT_EQ(RunVisit({
                  [&] { return sandbox::AskRemoveNodeFile(dir_ / "node2.sock") == EPERM; },
                  [&] { return sandbox::AskRemoveNodeFile(dir_ / "node3.sock") == 0; },
              }),
              0);
    EXPECT_EQ(access((dir_ / "node2.sock").c_str(), F_OK), 0);
    EXPECT_NE(access((dir_ / "node3.sock").c_str(), F_OK), 0);
}

TEST_F(KeeperChecks, EventsNameTheKeepersNodeAndTheVisitsPidWithTheirTextEscaped) {
    EXPECT_EQ(RunVisit({
                  [] {
                      dos::LogEvent(dos::LogLevel::kInfo, "visit-end",
                                    {{"node", 7}, {"caller", "Eve\x1b]0;owned\a"}});
                      dos::LogEvent(dos::LogLevel::kInfo, "forged\nvisit-end node=2");
                      return true;
                  },
              }),
              0);
    const std::string log = dir_.Read("brl.log");
    const std::string ident = "brldoor[" + std::to_string(visit_pid_) + "]";
    EXPECT_EQ(log.find(ident + ": visit-end"), log.find("]: visit-end") - ident.size() + 1) << log;
    EXPECT_NE(log.find("]: visit-end node=3 caller=\"Eve\\x1B]0;owned\\x07\"\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("]: forged?visit-end?node?2\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// Whatever a broken visit puts in an event's name, keys and values, the
// event is one line of the log: the name and keys as words (any other byte
// as '?', so that none can end the line or make a field of its own), the
// values escaped, the node the keeper's.
TEST(Keeper, AVisitsEventIsOneLineWhateverItsNameKeysAndValuesHold) {
    const testutil::TempDir dir;
    setenv("BRL_LOG", (dir / "brl.log").c_str(), 1);
    dos::OpenEventLog("brldoor");
    sandbox::KeeperSetup setup;
    setup.node = 3;
    setup.confine = false;
    std::string why;
    ASSERT_TRUE(sandbox::StartKeeper(setup, &why)) << why;
    const dos::LogField fields[] = {
        {"node", "9"},
        {"who\n2027-01-03 20:00:00 brldoor[1]: visit-end node", "5"},
        {"peer=\x1b[2J", "a\"b\nc"},
        {"caf\xC3\xA9", "ok"},
        {"", "empty"},
    };
    EXPECT_EQ(sandbox::AskLogEvent(dos::LogLevel::kWarning, "watch-attach\r\n", fields), "");
    unsetenv("BRL_LOG");
    const std::string log = dir.Read("brl.log");
    ASSERT_EQ(log.find('\n'), log.size() - 1) << log;
    const std::size_t start = log.find("]: ");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_EQ(log.substr(start + 3),
              "watch-attach?\?"
              " node=3 who?2027-01-03?20:00:00?brldoor[1]:?visit-end?node=5 peer?\?[2J=\"a\\x22b"
              "\\x0Ac\" caf?\?=ok ?=empty\n");
}

}  // namespace
