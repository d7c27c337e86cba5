// The door's keeper as the visit reaches it: a real keeper process, asked
// through the visit's own requests.
#include "platform/sandbox/keeper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/dos/event_log.h"
#include "tests/dos/temp_dir.h"

namespace {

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
