// The node's console as a watcher meets it: real Unix sockets to the
// console of the software PC in this process, which is pumped while the
// watcher waits, as the door's polls pump it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/console_client.h"
#include "platform/console/console_protocol.h"
#include "platform/console/console_server.h"
#include "platform/console/run_directory.h"
#include "platform/dos/exit_chain.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "platform/pc/video_console.h"
#include "tests/dos/temp_dir.h"

namespace {

namespace protocol = console::protocol;
using Message = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kNode = 7;

// Handed to OfferConsole as a function, not as a value; the first test expects these values back
// in the Info message.
console::ConsoleFacts Facts() {
    console::ConsoleFacts facts;
    facts.caller = "Demo Caller";
    facts.minutes_left = 29;
    facts.visit_seconds = 75;
    facts.line = "socket";
    return facts;
}

int ConnectTo(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path too long for sun_path is cut, and the zeroed addr supplies the terminator that
    // strncpy then leaves out.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A SOCK_SEQPACKET socket keeps message boundaries, so one recv gives one whole message.
    // Peer::Next relies on this and does no framing of its own.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A watcher on a socket of its own; while it waits for the door's word the
// machine is pumped, as the door's own polls would.
class Peer {
  public:
    explicit Peer(const std::string& path) : fd_(ConnectTo(path)) {}
    ~Peer() { Close(); }
    bool connected() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        // Makes a second Close harmless, as when the destructor runs after an explicit one.
        fd_ = -1;
    }

    void Send(const Message& m) {
        // With MSG_NOSIGNAL, a connection the door has already closed gives an error that fails
        // the test, instead of a signal that ends the whole test program.
        ASSERT_EQ(send(fd_, m.data(), m.size(), MSG_NOSIGNAL), ssize_t(m.size()));
    }

    // The next message, or nothing when the door closed the connection or
    // nothing came for a long while.
    std::optional<Message> Next() {
        const auto give_up = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < give_up) {
            Message buffer(protocol::kMaxMessageBytes);
            // The console runs in this same thread, from within pc::WaitWindow. A blocking recv
            // would wait for an answer that nothing could produce, so it only looks, pumps once
            // and looks again, for up to 5 seconds.
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                buffer.resize(static_cast<std::size_t>(n));
                return buffer;
            }
            if (n == 0) return std::nullopt;
            pc::WaitWindow();
        }
        return std::nullopt;
    }
    // The door closed the connection (after anything it still had to say).
    bool Closed() {
        // Messages still in the queue are read and dropped until Next comes back empty; a hundred
        // messages in a row count as still open.
        for (int i = 0; i < 100; ++i)
            if (!Next()) return true;
        return false;
    }

    std::optional<protocol::Page> NextPage() {
        auto m = Next();
        // Empty for a message of another kind too, so Info and Attached have to be taken from the
        // queue before the first page is asked for.
        return m ? protocol::DecodePage(m->data(), m->size()) : std::nullopt;
    }

    // Attaches: the door's Info, then its answer to Watch.
    protocol::Attached Attach() {
        // The door speaks first: Info comes on connecting, before anything is asked. After the
        // answer to Watch the first page follows without a further request.
        auto info = Next();
        EXPECT_TRUE(info && protocol::DecodeInfo(info->data(), info->size()));
        Send(protocol::EncodeWatch());
        auto answer = Next();
        auto attached =
            answer ? protocol::DecodeAttached(answer->data(), answer->size()) : std::nullopt;
        EXPECT_TRUE(attached);
        return attached.value_or(protocol::Attached{});
    }

  private:
    int fd_;
};

std::vector<std::uint8_t> ScreenCells() {
    // A copy of the page as it is now, character and attribute bytes alternating, in the order in
    // which a Page message carries its cells.
    const std::uint8_t* memory = pc::VideoMemory(pc::DisplaySegment());
    return {memory, memory + static_cast<std::size_t>(pc::ScreenRows()) * pc::kRowBytes};
}

void PutChar(int row, int column, char ch, std::uint8_t attribute = 0x1F) {
    // Rows and columns count from 0 here. A row is 160 bytes, two for each cell: row 5, column 10
    // has its character at 820 and its attribute at 821.
    pc::StoreVideoWord(pc::kColourSegment, static_cast<std::uint16_t>(row * 160 + column * 2),
                       static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(ch)));
}

// Gives the console some turns where a test has no message to wait for, above all before it checks
// that nothing happened.
void Pump(int times = 20) {
    for (int i = 0; i < times; ++i) pc::WaitWindow();
}

// A door busy writing to its caller: the machine never idles.
class BusyDoor : public pc::HostPump {
  public:
    // The machine is given a plain pointer to this object, so the destructor has to take it back
    // before the object goes. A scope around it bounds the busy time.
    BusyDoor() { pc::AddPump(this); }
    ~BusyDoor() override { pc::RemovePump(this); }
    bool Pump() override { return true; }
};

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Machine, video, console and keyboard belong to the whole process, so each test sets them
        // up anew; a key left in the buffer would otherwise be read by the next test. Offer comes
        // last because it needs dir_ and the installed screen.
        pc::ResetMachine();
        pc::InstallVideo(pc::VideoAdapter::kVga, 25);
        pc::ResetConsole();
        pc::ClearKeyboard();
        dir_ = console::DescribeRunDirectory(tmp_.path());
        Offer();
    }
    // Runs before tmp_ is destroyed, so the console removes its socket and lock while their
    // directory still exists.
    void TearDown() override { console::CloseConsole(); }

    void Offer(const console::ConsoleOptions& options = {}) {
        // OfferConsole returns the problems it met, so an empty list is success. A test that wants
        // other options closes the console of SetUp first and then calls Offer again.
        ASSERT_TRUE(console::OfferConsole(kNode, Facts, dir_, options).empty());
        path_ = console::NodeSocketPath(tmp_.path(), kNode);
        ASSERT_EQ(console::ConsoleSocketPath(), path_);
    }

    testutil::TempDir tmp_;
    console::RunDirectory dir_;
    std::string path_;
};

TEST_F(ConsoleTest, TheFirstWatcherSeesThePageAndHoldsTheKeysTheNextOnlyWatches) {
    PutChar(0, 0, 'D');
    Peer first(path_);
    ASSERT_TRUE(first.connected());
    auto info_message = first.Next();
    ASSERT_TRUE(info_message);
    const auto info = protocol::DecodeInfo(info_message->data(), info_message->size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->node, kNode);
    EXPECT_EQ(info->pid, getpid());
    EXPECT_EQ(info->caller, "Demo Caller");
    EXPECT_EQ(info->minutes_left, 29);
    EXPECT_EQ(info->visit_seconds, 75u);
    EXPECT_EQ(info->line, "socket");
    // A connection that has not sent Watch does not count. The third peer at the end likewise sees
    // 2 watchers, not itself.
    EXPECT_EQ(info->watchers, 0);

    first.Send(protocol::EncodeWatch());
    auto answer = first.Next();
    ASSERT_TRUE(answer);
    const auto attached = protocol::DecodeAttached(answer->data(), answer->size());
    ASSERT_TRUE(attached);
    EXPECT_TRUE(attached->holds_keys);
    const auto page = first.NextPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rows, 25);
    EXPECT_EQ(page->cells, ScreenCells());

    Peer second(path_);
    const protocol::Attached watch_only = second.Attach();
    EXPECT_FALSE(watch_only.holds_keys);
    // A watcher without the keys is told the user who has them; here both ends are this process,
    // so it is its own user.
    EXPECT_EQ(watch_only.holder, geteuid());
    ASSERT_TRUE(second.NextPage());

    // The holder's keys reach the keyboard buffer in order; the other's never.
    second.Send(protocol::EncodeKeys({0x4900}));
    first.Send(protocol::EncodeKeys({0x3B00, 0x1E61}));
    std::vector<std::uint16_t> keys;
    for (int i = 0; i < 1000 && keys.size() < 2; ++i) {
        pc::WaitWindow();
        if (pc::KeyWaiting()) keys.push_back(pc::ReadKeyWord());
    }
    // Gives the second watcher's 4900h, which was sent first, time to turn up before the buffer
    // has to be empty.
    Pump();
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{0x3B00, 0x1E61}));
    EXPECT_FALSE(pc::KeyWaiting());

    Peer asking(path_);
    auto later = asking.Next();
    ASSERT_TRUE(later);
    const auto now_info = protocol::DecodeInfo(later->data(), later->size());
    ASSERT_TRUE(now_info);
    EXPECT_EQ(now_info->watchers, 2);
    EXPECT_TRUE(now_info->keys_held);
    EXPECT_EQ(now_info->keys_holder, geteuid());
}

TEST_F(ConsoleTest, KeysTypedAheadOfTheDoorWaitForRoomInTheKeyboardBuffer) {
    Peer watcher(path_);
    ASSERT_TRUE(watcher.Attach().holds_keys);
    // Forty keys in one message are more than the 15 a PC's BIOS keyboard buffer takes, so the
    // console has to hold the rest back and keep their order.
    std::vector<std::uint16_t> typed;
    for (int i = 0; i < 40; ++i)
        typed.push_back(static_cast<std::uint16_t>(0x1E00 | ('a' + i % 26)));
    watcher.Send(protocol::EncodeKeys(typed));
    std::vector<std::uint16_t> read;
    // There is no WaitWindow in this loop: the keys arrive only if polling the keyboard gives the
    // console its turns, as it does for a door that just polls.
    for (int i = 0; i < 5000 && read.size() < typed.size(); ++i)
        if (pc::KeyWaiting()) read.push_back(pc::ReadKeyWord());
    EXPECT_EQ(read, typed);
}

TEST_F(ConsoleTest, AChangedPageIsSentAndTheSamePageIsNotSentTwice) {
    Peer watcher(path_);
    watcher.Attach();
    // Takes the first page out of the queue; otherwise it would be mistaken for the changed one
    // below.
    ASSERT_TRUE(watcher.NextPage());
    PutChar(5, 10, 'X', 0x4E);
    const auto changed = watcher.NextPage();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->cells, ScreenCells());
    EXPECT_EQ(changed->cells[5 * 160 + 20], 'X');
    EXPECT_EQ(changed->cells[5 * 160 + 21], 0x4E);

    // Stores that leave the page as it was (the status line's once-a-second
    // redraw of the same minutes) cost the watcher nothing.
    const auto built = console::ConsoleCountersNow().pages_built;
    PutChar(5, 10, 'X', 0x4E);
    Pump();
    // The counter is taken in the door, so it shows that the page was not even built, which a
    // watcher that receives nothing could not tell.
    EXPECT_EQ(console::ConsoleCountersNow().pages_built, built);
}

TEST_F(ConsoleTest, AWatcherThatDoesNotReadSkipsToTheLatestPage) {
    console::CloseConsole();
    console::ConsoleOptions every_change;
    // Lifts the limit on how often a page may go out, so that each of the changes below can give a
    // page of its own.
    every_change.frame_interval_ms = 0;
    Offer(every_change);
    Peer slow(path_);
    slow.Attach();
    // Far more pages than the socket holds, none read meanwhile: the door
    // goes on with every one of them.
    constexpr int kPages = 2000;
    {
        BusyDoor busy;
        for (int i = 0; i < kPages; ++i) {
            PutChar(10, i % 80, static_cast<char>('A' + i % 26));
            // The digit differs from the one before at each step, so the page changes every time,
            // whatever the letters do.
            PutChar(11, 0, static_cast<char>('0' + i % 10));
            pc::WaitWindow();
        }
    }
    int received = 0;
    std::optional<protocol::Page> page;
    // Pages sent before the socket filled up are still queued and come first; reading goes on
    // until one matches the screen as it stands.
    while (!page || page->cells != ScreenCells()) {
        page = slow.NextPage();
        ASSERT_TRUE(page) << "the latest page never came";
        ++received;
    }
    // Fewer than 1000 of the 2000 pages arrived: the others were skipped, not kept for later.
    EXPECT_LT(received, kPages / 2);
}

TEST_F(ConsoleTest, AWatcherThatVanishesOrSpeaksOutOfTurnIsForgotten) {
    {
        Peer gone(path_);
        gone.Attach();
        PutChar(1, 1, 'G');
    }  // closed with a page on its way
    // Keeps changing the page and pumping, so the console has reason to write to the closed
    // connection and has to get over it.
    for (int i = 0; i < 50; ++i) {
        PutChar(2, i, 'Z');
        pc::WaitWindow();
    }
    const Message out_of_turn[] = {
        protocol::EncodeKeys({0x1E61}),             // keys before attaching
        {'Q'},                                      // no such message
        {static_cast<std::uint8_t>('K'), 2, 0x61},  // keys cut short
        {static_cast<std::uint8_t>('W'), 0},        // a watch with a stray byte
    };
    for (const Message& m : out_of_turn) {
        Peer peer(path_);
        ASSERT_TRUE(peer.Next());  // Info
        peer.Send(m);
        // Such a message ends the connection; it is not just ignored.
        EXPECT_TRUE(peer.Closed()) << "message starting " << int(m[0]);
    }
    Peer next(path_);
    EXPECT_TRUE(next.Attach().holds_keys);  // the one that vanished held them no more
    const auto page = next.NextPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->cells, ScreenCells());
    // Neither the key sent before attaching nor the one cut short was typed.
    EXPECT_FALSE(pc::KeyWaiting());
}

TEST_F(ConsoleTest, TheEndOfTheDoorGivesTheLastPageAndHowTheVisitEnded) {
    Peer watcher(path_);
    watcher.Attach();
    ASSERT_TRUE(watcher.NextPage());
    PutChar(24, 0, 'E');
    // The reason has to be noted before the close, which sends the last page and then this text.
    console::NoteVisitEnding("the caller hung up");
    // Nothing is pumped after the 'E' was stored, so the close itself has to send the last page.
    // The watcher reads it afterwards from its socket's queue.
    console::CloseConsole();
    const auto last = watcher.NextPage();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->cells, ScreenCells());
    auto ended = watcher.Next();
    ASSERT_TRUE(ended);
    EXPECT_EQ(protocol::DecodeEnded(ended->data(), ended->size()), "the caller hung up");
    EXPECT_TRUE(watcher.Closed());
    EXPECT_TRUE(console::NodesIn(tmp_.path()).empty());  // socket and lock file gone
}

TEST_F(ConsoleTest, ADeadDoorsSocketIsReplacedAndALiveDoorsNodeIsLeftToIt) {
    console::CloseConsole();
    // A door killed outright leaves its directory, its socket and an unheld
    // lock file.
    {
        ASSERT_EQ(mkdir(console::NodeDirectoryPath(tmp_.path(), kNode).c_str(), 0700), 0);
        const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        // Closing a bound socket leaves its file in place, but nobody listens there, so connecting
        // fails, as the next check shows.
        close(stale);
        // The lock file exists but nobody holds a lock on it. The kernel gives up a flock when its
        // owner dies, which is how a dead door can be told from a running one.
        close(open(console::NodeLockPath(tmp_.path(), kNode).c_str(), O_CREAT | O_RDWR, 0600));
    }
    EXPECT_EQ(ConnectTo(path_), -1);
    Offer();
    Peer after(path_);
    EXPECT_TRUE(after.connected());
    after.Close();
    console::CloseConsole();

    // A running door holds the lock: the node stays its own.
    mkdir(console::NodeDirectoryPath(tmp_.path(), kNode).c_str(), 0700);
    const int held =
        open(console::NodeLockPath(tmp_.path(), kNode).c_str(), O_CREAT | O_RDWR, 0600);
    // A flock belongs to the open file, not to the process, so the console's own open of the same
    // lock file conflicts with this one and the test can play the other door by itself.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // Called directly because Offer asserts that there are no problems.
    const auto problems = console::OfferConsole(kNode, Facts, dir_);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("a running door holds the node"), std::string::npos) << problems[0];
    EXPECT_TRUE(console::ConsoleSocketPath().empty());
    close(held);
}

// The clock the console's limits are kept by, moved by the tests.
Clock::time_point fake_now{};
// The time is not set back between tests, so they only add to it and rely on differences, not on
// its value.
Clock::time_point FakeNow() {
    return fake_now;
}

TEST_F(ConsoleTest, KeysComeInAtMostAtTheirPaceAndTheRestAreDropped) {
    console::CloseConsole();
    console::ConsoleOptions options;
    // The burst is what may come in at once, the rate what is regained with time. Of the first 40
    // keys 5 are typed and 35 dropped.
    options.key_burst = 5;
    options.keys_per_second = 10;
    options.now = FakeNow;
    Offer(options);
    Peer watcher(path_);
    ASSERT_TRUE(watcher.Attach().holds_keys);
    const auto read_all = [] {
        int n = 0;
        // The buffer is emptied on every round, so a full one holds nothing back, and the many
        // rounds give the console turns enough to hand over all it accepted.
        for (int i = 0; i < 200; ++i)
            while (pc::KeyWaiting()) {
                pc::ReadKeyWord();
                ++n;
            }
        return n;
    };
    const std::vector<std::uint16_t> pressed(40, 0x4900);  // PgUp, as fast as a socket goes
    watcher.Send(protocol::EncodeKeys(pressed));
    EXPECT_EQ(read_all(), 5);
    // 0.3 s at 10 keys a second regains 3.
    fake_now += std::chrono::milliseconds(300);  // three more
    watcher.Send(protocol::EncodeKeys(pressed));
    EXPECT_EQ(read_all(), 3);
    // 60 s would regain 600 keys, but no more than the burst of 5 is kept.
    fake_now += std::chrono::seconds(60);  // a pause fills no more than the burst
    watcher.Send(protocol::EncodeKeys(pressed));
    EXPECT_EQ(read_all(), 5);
    // 5 + 3 + 5 = 13 of the 120 keys were typed, so 107 were dropped.
    EXPECT_EQ(console::ConsoleCountersNow().keys_dropped, 3u * 40 - 13);
}

TEST_F(ConsoleTest, AConnectionThatAsksForNothingIsLetGoAndNoUserCrowdsOutAnother) {
    console::CloseConsole();
    console::ConsoleOptions options;
    options.now = FakeNow;
    Offer(options);
    // Four connections of one user are kept, the fifth is sent away.
    std::vector<std::unique_ptr<Peer>> idle;
    for (int i = 0; i < 4; ++i) {
        // Held by pointer: a Peer closes its socket when it is destroyed, so a growing vector of
        // plain Peers would copy them and close connections still in use.
        idle.push_back(std::make_unique<Peer>(path_));
        auto info = idle.back()->Next();
        ASSERT_TRUE(info && protocol::DecodeInfo(info->data(), info->size()));
    }
    Peer fifth(path_);
    // The fifth connection is accepted and then told why it has to go, so the refusal arrives as a
    // message, not as a failed connect.
    auto refusal = fifth.Next();
    ASSERT_TRUE(refusal);
    const auto refused = protocol::DecodeRefused(refusal->data(), refusal->size());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, protocol::Refusal::kTooManyWatchers);

    // One that attached stays; those that asked for nothing go after 3 s.
    idle[0]->Send(protocol::EncodeWatch());
    ASSERT_TRUE(idle[0]->Next());  // Attached
    // The first step stays below the limit and the second passes it, at 3.1 s in all. Only the
    // fake clock counts; Closed merely pumps until the console looks at it.
    fake_now += std::chrono::milliseconds(2900);
    Pump();
    fake_now += std::chrono::milliseconds(200);
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(idle[i]->Closed()) << i;
    EXPECT_EQ(console::ConsoleCountersNow().idle_dropped, 3u);
    PutChar(3, 3, 'S');
    EXPECT_TRUE(idle[0]->NextPage());
    Peer again(path_);
    // There is room for a new connection again, while the one that stayed attached still has the
    // keys.
    EXPECT_FALSE(again.Attach().holds_keys);
}

// Connects as another user and tells what the door said: 0 Info, 1 refused
// as not allowed, 2 anything else.
int WatchAs(const std::string& path, uid_t uid, gid_t gid, std::vector<gid_t> groups) {
    // A process of its own, since giving up root cannot be undone and would spoil the later tests.
    // It leaves by _exit, so it does not run the cleanup of the console it shares with the parent.
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: once setuid has given up root, neither the groups nor the group id
        // could be set.
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        const int fd = ConnectTo(path);
        if (fd < 0) _exit(4);
        std::uint8_t buffer[protocol::kMaxMessageBytes];
        pollfd p{fd, POLLIN, 0};
        // The child may block here, as the console it waits for runs in the parent. The exit codes
        // 3, 4 and 5 tell a failed change of user, a failed connect and silence from the door's
        // real answers.
        if (poll(&p, 1, 5000) != 1) _exit(5);
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0 && protocol::DecodeInfo(buffer, static_cast<std::size_t>(n))) _exit(0);
        const auto refused =
            n > 0 ? protocol::DecodeRefused(buffer, static_cast<std::size_t>(n)) : std::nullopt;
        // The refusal also has to name the user the door saw, which must be the one taken on
        // above.
        _exit(refused && refused->reason == protocol::Refusal::kNotAllowed &&
                      refused->peer_uid == uid
                  ? 1
                  : 2);
    }
    // The parent pumps the console until the child has ended; a blocking waitpid would stop the
    // very console the child is waiting for.
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) pc::WaitWindow();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ConsoleTest, AnotherUserGetsInWhileOneUsersConnectionsAreAllTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
    constexpr uid_t kOther = 65534;
    // Just a number: root can take on a group id that no group on the system has.
    constexpr gid_t kSysops = 4242;
    console::CloseConsole();
    // Set by hand instead of changing the directory's mode; Offer hands this description to the
    // console.
    dir_.group_access = true;
    dir_.gid = kSysops;
    Offer();
    // Connecting needs search permission on both directories and write permission on the socket.
    // The latter two are made by Offer, so their modes can be changed only after it.
    chmod(tmp_.path().c_str(), 0755);
    chmod(console::NodeDirectoryPath(tmp_.path(), kNode).c_str(), 0755);
    chmod(path_.c_str(), 0777);
    std::vector<std::unique_ptr<Peer>> flood;
    for (int i = 0; i < 4; ++i) {
        flood.push_back(std::make_unique<Peer>(path_));
        ASSERT_TRUE(flood.back()->Next());
    }
    // The four connections above belong to root, and the limit is counted for each user, so
    // another user still gets Info.
    EXPECT_EQ(WatchAs(path_, kOther, kSysops, {}), 0);
}

TEST_F(ConsoleTest, OnlyTheDoorsUserRootAndAGroupTheDirectoryIsOpenToGetIn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to knock as other users";
    constexpr uid_t kOther = 65534;
    constexpr gid_t kSysops = 4242;
    struct Case {
        const char* name;
        bool group_access;  // the run directory grants its group access
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
        // What WatchAs gives: 0 for let in, 1 for refused as not allowed.
        int expected;
    };
    const Case cases[] = {
        {"root", false, 0, 0, {}, 0},
        {"another user", false, kOther, kOther, {}, 1},
        {"a member, the directory closed to its group", false, kOther, kOther, {kSysops}, 1},
        {"a member by supplementary group", true, kOther, kOther, {kSysops}, 0},
        {"a member by primary group", true, kOther, kSysops, {}, 0},
        {"not a member", true, kOther, kOther, {100}, 1},
    };
    // The file modes let everyone knock: what is checked is the door's own
    // look at the peer's credentials.
    chmod(tmp_.path().c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The access rule is handed over when the console is offered, so each case needs a new
        // console, and its new directory and socket need their modes opened again.
        console::CloseConsole();
        dir_.group_access = c.group_access;
        dir_.gid = kSysops;
        Offer();
        chmod(console::NodeDirectoryPath(tmp_.path(), kNode).c_str(), 0755);
        chmod(path_.c_str(), 0777);
        EXPECT_EQ(WatchAs(path_, c.uid, c.gid, c.groups), c.expected);
    }
}

// ---- The run directory ---------------------------------------------------

TEST(RunDirectoryTest, TheDoorTakesTheFirstUsablePlaceAndMakesItPrivate) {
    const std::string uid = std::to_string(geteuid());
    struct Case {
        const char* name;
        const char* brl_run;  // under the temporary directory; null: unset
        bool system_usable, runtime_set;
        const char* tmp_entry;  // what is already at tmp/brl-<uid>: "", "dir0755", "link"
        const char* chosen;     // under the temporary directory; "" none
        const char* note;       // part of a note, or ""
    };
    // Places are tried in this order: BRL_RUN, the system directory, brl under the runtime
    // directory, brl-<uid> under the temporary one. An unusable BRL_RUN is passed over with a
    // note. Nothing comes after the last place, so when that one is refused the path stays empty.
    const Case cases[] = {
        {"BRL_RUN, made", "mine", true, true, "", "mine", ""},
        {"BRL_RUN a file", "file", true, false, "", "run", "BRL_RUN="},
        {"/run/brl", nullptr, true, true, "", "run", ""},
        {"XDG_RUNTIME_DIR", nullptr, false, true, "", "xdg/brl", ""},
        {"per user under /tmp", nullptr, false, false, "", "tmp/brl-", ""},
        {"per user open to others", nullptr, false, false, "dir0755", "", "open to other users"},
        {"per user a link", nullptr, false, false, "link", "", "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir tmp;
        tmp.Write("file", "x");
        mkdir((tmp / "xdg").c_str(), 0700);
        mkdir((tmp / "tmp").c_str(), 01777);
        const std::string per_user = tmp / ("tmp/brl-" + uid);
        if (std::string(c.tmp_entry) == "dir0755") {
            mkdir(per_user.c_str(), 0755);
            // The umask takes bits away from mkdir's mode; chmod sets 0755 whatever it is.
            chmod(per_user.c_str(), 0755);
        }
        // The link leads to a directory this user owns, and still has to be refused because it is
        // a link.
        if (std::string(c.tmp_entry) == "link") symlink(tmp.path().c_str(), per_user.c_str());
        console::RunPlaces places;
        // The place itself does not exist in either case. "run" can be made, while "missing/brl"
        // cannot, as its parent is not there.
        places.system_dir = c.system_usable ? tmp / "run" : tmp / "missing/brl";
        places.runtime_dir = c.runtime_set ? tmp / "xdg" : "";
        places.temp_dir = tmp / "tmp";
        if (c.brl_run != nullptr)
            setenv("BRL_RUN", (tmp / c.brl_run).c_str(), 1);
        else
            unsetenv("BRL_RUN");
        const console::RunDirectory dir = console::PrepareRunDirectory(places);
        unsetenv("BRL_RUN");
        std::string expected = *c.chosen ? tmp / c.chosen : "";
        // The table cannot know the user id, so an entry ending in "brl-" gets it here.
        if (expected.ends_with("brl-")) expected += uid;
        EXPECT_EQ(dir.path, expected);
        if (!dir.path.empty()) {
            struct stat st {};
            ASSERT_EQ(stat(dir.path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_FALSE(dir.group_access);
        }
        // A case that names no note passes with whatever notes there are.
        bool noted = *c.note == '\0';
        for (const std::string& note : dir.notes) noted |= note.find(c.note) != std::string::npos;
        EXPECT_TRUE(noted) << (dir.notes.empty() ? "no note" : dir.notes[0]);
    }
}

TEST(RunDirectoryTest, TheNodesDirectoryIsTheDoorsOwnAndOnlyItMayChangeIt) {
    struct Case {
        const char* name;
        const char* there;  // what is at node3 already: "", "dir0777", "link", "file", "other"
        bool group_access;
        bool usable;
        // 02710 lets the group pass through the directory but not list or change it, and the
        // set-group-ID bit hands the directory's group on to what is made inside.
        mode_t mode;  // the node directory's mode after
    };
    const Case cases[] = {
        {"made, private", "", false, true, 0700},
        {"made, a group's to search", "", true, true, 02710},
        {"left by a killed door, opened up meanwhile", "dir0777", false, true, 0700},
        {"a symbolic link", "link", false, false, 0},
        {"a file", "file", false, false, 0},
        {"another user's", "other", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir tmp;
        const std::string node_dir = console::NodeDirectoryPath(tmp.path(), 3);
        const std::string there = c.there;
        if (there == "dir0777") {
            mkdir(node_dir.c_str(), 0777);
            chmod(node_dir.c_str(), 0777);
        }
        if (there == "link") {
            mkdir((tmp / "elsewhere").c_str(), 0700);
            symlink((tmp / "elsewhere").c_str(), node_dir.c_str());
        }
        if (there == "file") tmp.Write("node3", "");
        if (there == "other") {
            if (geteuid() != 0) continue;  // needs root to give it away
            mkdir(node_dir.c_str(), 0700);
            ASSERT_EQ(chown(node_dir.c_str(), 65534, 65534), 0);
        }
        console::RunDirectory dir = console::DescribeRunDirectory(tmp.path());
        dir.group_access = c.group_access;
        // A group of this process, which it may give to its own directory without being root.
        dir.gid = getegid();
        std::string why;
        EXPECT_EQ(console::PrepareNodeDirectory(dir, 3, &why), c.usable) << why;
        if (!c.usable) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a link put in its place would not pass for the
        // directory.
        ASSERT_EQ(lstat(node_dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

TEST(RunDirectoryTest, RootLooksInEveryUsersPlaceThatIsThatUsersOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make places of other users";
    testutil::TempDir tmp;
    mkdir((tmp / "tmp").c_str(), 01777);
    const auto make = [&](const std::string& name, uid_t owner) {
        mkdir((tmp / ("tmp/" + name)).c_str(), 0700);
        ASSERT_EQ(chown((tmp / ("tmp/" + name)).c_str(), owner, owner), 0);
    };
    make("brl-0", 0);          // root's own
    make("brl-65534", 65534);  // nobody's, made by nobody
    make("brl-4242", 65534);   // made by nobody in another user's name
    make("brl-x", 0);          // no user's
    symlink((tmp / "tmp/brl-0").c_str(), (tmp / "tmp/brl-1").c_str());  // a link
    console::RunPlaces places;
    places.system_dir = tmp / "missing";
    places.temp_dir = tmp / "tmp";
    unsetenv("BRL_RUN");
    std::vector<std::string> found;
    // The search may also name places outside the temporary directory; only those below it are
    // kept, with its path cut off.
    for (const std::string& d : console::RunDirectoriesToSearch(places))
        if (d.starts_with(tmp.path())) found.push_back(d.substr(tmp.path().size()));
    // The order in which a directory's entries are read is not fixed.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"/tmp/brl-0", "/tmp/brl-65534"}));
}

TEST(RunDirectoryTest, AGroupIsLetInWhenTheDirectoryGrantsItAllThree) {
    testutil::TempDir tmp;
    const struct {
        mode_t mode;
        bool group_access;
    } cases[] = {{02770, true}, {0770, true}, {0750, false}, {0730, false}, {0707, false}};
    for (const auto& c : cases) {
        // The set-group-ID bit makes no difference. 0750 lacks write and 0730 lacks read for the
        // group, and 0707 opens the directory to others but not to the group.
        chmod(tmp.path().c_str(), c.mode);
        EXPECT_EQ(console::DescribeRunDirectory(tmp.path()).group_access, c.group_access)
            << std::oct << c.mode;
    }
}

TEST(RunDirectoryTest, OnlyNodeDirectoriesCountAsNodes) {
    testutil::TempDir tmp;
    for (const char* name : {"node1", "node12", "node255", "node", "node01", "nodex", "node3.d",
                             "other", "node123456"})
        mkdir((tmp / name).c_str(), 0700);
    for (const char* name : {"node4", "node5.lock"}) tmp.Write(name, "");  // files are no nodes
    // The number has to follow "node" without a leading zero and with nothing after it, and
    // node123456 is too long to count.
    EXPECT_EQ(console::NodesIn(tmp.path()), (std::vector<int>{1, 12, 255}));
    EXPECT_EQ(console::NodeOfSocketPath(tmp.path(), tmp / "node12/socket"), 12);
    // Only the path of the socket directly inside a node's directory gives a number; its lock
    // file, or a node directory one level deeper, gives 0.
    EXPECT_EQ(console::NodeOfSocketPath(tmp.path(), tmp / "node12/lock"), 0);
    EXPECT_EQ(console::NodeOfSocketPath(tmp.path(), tmp / "x/node12/socket"), 0);
}

TEST(VisibleTextTest, ControlsAndBrokenSequencesAreShownAsBytes) {
    const struct {
        // Some literals are split after \x9B because a hexadecimal escape takes in every hex digit
        // that follows, here the 2 of "2J".
        const char* text;
        const char* shown;
    } cases[] = {
        {"plain /run/brl", "plain /run/brl"},
        {"K\xC3\xA4se \xE2\x96\x91", "K\xC3\xA4se \xE2\x96\x91"},  // UTF-8 as it is
        {"\x1B]0;x\x07", "\\x1B]0;x\\x07"},                        // ESC, BEL
        {"tab\tdel\x7F", "tab\\x09del\\x7F"},
        {"\xC2\x9B"
         "2J",
         "\\xC2\\x9B2J"},  // a C1 control (CSI) in UTF-8
        {"\x9B"
         "2J",
         "\\x9B2J"},                          // and as a lone byte
        {"\xC0\xAF", "\\xC0\\xAF"},           // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"cut \xE2\x96", "cut \\xE2\\x96"},   // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(console::Visible(c.text), c.shown) << c.shown;
}

// ---- Messages ------------------------------------------------------------

TEST(ConsoleProtocolTest, MalformedMessagesAreRefused) {
    protocol::Page page;
    // 25 rows of 160 bytes, 4000 in all, to match the row count a new Page starts with.
    page.cells.assign(25 * 160, 0x20);
    const Message good_page = protocol::EncodePage(page);
    Message short_page(good_page.begin(), good_page.end() - 1);
    Message long_page = good_page;
    long_page.push_back(0);
    Message no_rows = good_page;
    // The second byte of the message is the row count. 0 is too few and 51 too many, and neither
    // fits the 4000 bytes of cells that follow.
    no_rows[1] = 0;
    Message too_many_rows = good_page;
    too_many_rows[1] = 51;
    EXPECT_TRUE(protocol::DecodePage(good_page.data(), good_page.size()));
    for (const Message& bad : {short_page, long_page, no_rows, too_many_rows})
        EXPECT_FALSE(protocol::DecodePage(bad.data(), bad.size()));

    const Message info = protocol::EncodeInfo(protocol::Info{});
    EXPECT_FALSE(protocol::DecodeInfo(info.data(), info.size() - 1));
    EXPECT_FALSE(protocol::DecodePage(info.data(), info.size()));  // not a page at all
    // Announces 65 keys and carries none of them.
    const Message too_many_keys = {'K', 65};
    EXPECT_FALSE(protocol::DecodeKeys(too_many_keys.data(), too_many_keys.size()));
    // EncodeKeys takes as many keys as one message may hold instead of failing, so the result
    // still decodes.
    const Message keys = protocol::EncodeKeys(std::vector<std::uint16_t>(100, 0x1E61));
    const auto decoded = protocol::DecodeKeys(keys.data(), keys.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), protocol::kMaxKeysPerMessage);  // the rest is the sender's to send
}

}  // namespace
