#include "platform/dos/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/names.h"
#include "tests/dos/temp_dir.h"

namespace {

using testutil::TempDir;

// ---- Record files ----

TEST(DosRecordFile, RecordsAreReadWholeAndCountedBySize) {
    TempDir dir;
    dos::RecordFile f(4);
    ASSERT_EQ(f.Create(dir / "REC.DAT"), 0);
    for (const char* r : {"AAAA", "BBBB", "CCCC"}) ASSERT_EQ(f.Write(r), 0);
    ASSERT_EQ(f.Close(), 0);
    // A partial record at the end is not counted and reads short.
    { std::ofstream(dir / "REC.DAT", std::ios::app | std::ios::binary) << "DD"; }
    ASSERT_EQ(f.Open(dir / "rec.dat", dos::Access::kRead), 0);
    std::int64_t n = -1;
    ASSERT_EQ(f.Size(n), 0);
    EXPECT_EQ(n, 3);
    char buf[5] = {};
    ASSERT_EQ(f.ReadRecord(2, buf), 0);
    EXPECT_STREQ(buf, "CCCC");
    ASSERT_EQ(f.ReadRecord(0, buf), 0);
    EXPECT_STREQ(buf, "AAAA");
    ASSERT_EQ(f.Read(buf), 0);  // moves on after each read
    EXPECT_STREQ(buf, "BBBB");
    EXPECT_EQ(f.ReadRecord(3, buf), dos::kReadPastEnd);
    EXPECT_EQ(f.ReadRecord(7, buf), dos::kReadPastEnd);
    EXPECT_EQ(f.Seek(-1), dos::kSeekError);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.Read(buf), dos::kFileNotOpen);
}

TEST(DosRecordFile, RewritingARecordKeepsTheOthers) {
    TempDir dir;
    dir.Write("R", "111122223333");
    dos::RecordFile f(4);
    ASSERT_EQ(f.Open(dir / "R"), 0);
    ASSERT_EQ(f.Seek(1), 0);
    ASSERT_EQ(f.Write("xxxx"), 0);
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(dir.Read("R"), "1111xxxx3333");
}

TEST(DosRecordFile, CreateEmptiesAnExistingFile) {
    TempDir dir;
    dir.Write("R", "old contents");
    dos::RecordFile f(4);
    ASSERT_EQ(f.Create(dir / "r"), 0);
    std::int64_t n = -1;
    ASSERT_EQ(f.Size(n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(f.Close(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "R"));
    EXPECT_FALSE(std::filesystem::exists(dir / "r"));
}

TEST(DosRecordFile, OpenFailuresCarryTheirDosNumbers) {
    TempDir dir;
    dir.Write("SUB/FILE", "data");
    unsetenv("BRL_DRIVE_Y");
    struct Case {
        std::string name;
        int error;
    } cases[] = {
        {dir / "MISSING", dos::kFileNotFound},
        {dir / "NODIR/FILE", dos::kPathNotFound},
        {dir / "SUB/FILE/X", dos::kPathNotFound},
        {dir / "SUB", dos::kAccessDenied},
        {"Y:\\FILE", dos::kInvalidDrive},
        {"", dos::kFileNotFound},
        {"CON", dos::kAccessDenied},
    };
    for (const Case& c : cases) {
        dos::RecordFile f(10);
        EXPECT_EQ(f.Open(c.name, dos::Access::kRead), c.error) << c.name;
        EXPECT_FALSE(f.IsOpen());
    }
}

TEST(DosRecordFile, AccessAndSharingAreRecorded) {
    TempDir dir;
    dir.Write("F", "0123456789");
    dos::RecordFile f(10);
    ASSERT_EQ(f.Open(dir / "F", dos::Access::kRead, dos::Sharing::kDenyNone), 0);
    EXPECT_EQ(f.OpenAccess(), dos::Access::kRead);
    EXPECT_EQ(f.OpenSharing(), dos::Sharing::kDenyNone);
    // Sharing locks nothing: a second open of the same file works.
    dos::RecordFile g(10);
    EXPECT_EQ(g.Open(dir / "F", dos::Access::kReadWrite, dos::Sharing::kDenyAll), 0);
}

// The opens a user without write permission gets, packed into one number:
// the read-write result times 1000 plus the read-only result.
int OpensOfAReadOnlyFile(const std::string& name) {
    dos::RecordFile f(10);
    // Each close lets go of what opened; after a refused open there is
    // nothing to close, so its kFileNotOpen says nothing.
    int read_write = f.Open(name, dos::Access::kReadWrite);
    (void)f.Close();
    int read_only = f.Open(name, dos::Access::kRead);
    (void)f.Close();
    return read_write * 1000 + read_only;
}

TEST(DosRecordFile, WriteAccessToAReadOnlyFileIsDenied) {
    TempDir dir;
    dir.Write("RO", "0123456789");
    const std::string name = dir / "RO";
    chmod(name.c_str(), 0444);
    int result;
    if (geteuid() != 0) {
        result = OpensOfAReadOnlyFile(name);
    } else {
        // Root may write any file: ask as an ordinary user, in a child.
        chmod(dir.path().c_str(), 0755);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
            int r = OpensOfAReadOnlyFile(name);
            _exit(r == dos::kAccessDenied * 1000 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 255) << "could not become an ordinary user";
        result = WEXITSTATUS(status) == 0 ? dos::kAccessDenied * 1000 : -1;
    }
    EXPECT_EQ(result, dos::kAccessDenied * 1000) << "read-write denied with 5, read-only allowed";
}

// ---- Text files ----

std::vector<std::string> ReadAllLines(const std::string& bytes) {
    TempDir dir;
    dir.Write("T.TXT", bytes);
    dos::TextReader r;
    EXPECT_EQ(r.Open(dir / "T.TXT"), 0);
    std::vector<std::string> lines;
    // The way the programs copy a text file: at least one line, then until
    // the end.
    do {
        dos::Text line;
        EXPECT_EQ(r.ReadLine(line), 0);
        lines.push_back(line.str());
    } while (!r.AtEnd());
    EXPECT_EQ(r.Close(), 0);
    return lines;
}

TEST(DosTextReader, LinesFollowTheDosRules) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string bytes;
        V lines;
    } cases[] = {
        {"CR LF ends a line", "one\r\ntwo\r\n", V{"one", "two"}},
        {"CR alone ends a line", "one\rtwo", V{"one", "two"}},
        {"LF alone is part of the line", "one\ntwo\r\n", V{"one\ntwo"}},
        {"only one LF after CR is skipped", "a\r\n\nb", V{"a", "\nb"}},
        {"CR CR LF gives an empty line", "a\r\r\nb", V{"a", "", "b"}},
        {"blank lines are kept", "a\r\n\r\n\r\nb\r\n", V{"a", "", "", "b"}},
        {"Ctrl-Z ends the file",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         V{"a", "b"}},
        {"Ctrl-Z at the start",
         "\x1a"
         "abc",
         V{""}},
        {"an empty file gives one empty line", "", V{""}},
        {"last line without CR", "a\r\nlast", V{"a", "last"}},
        {"NUL and high bytes are text", std::string("a\0\xfe", 3), V{std::string("a\0\xfe", 3)}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.what;
}

TEST(DosTextReader, LongLinesKeepTheirFirst255Characters) {
    std::string huge(100000, 'x');
    huge[0] = 'A';
    auto lines = ReadAllLines(std::string(300, 'a') + "\r\n" + huge + "\r\nend");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(255, 'a'));
    EXPECT_EQ(lines[1], "A" + std::string(254, 'x'));
    EXPECT_EQ(lines[2], "end");
}

TEST(DosTextReader, ReadingPastTheEndGivesEmptyLines) {
    TempDir dir;
    dir.Write("T", "x");
    dos::TextReader r;
    ASSERT_EQ(r.Open(dir / "T"), 0);
    dos::Text line;
    EXPECT_FALSE(r.AtEnd());
    ASSERT_EQ(r.ReadLine(line), 0);
    EXPECT_TRUE(r.AtEnd());
    ASSERT_EQ(r.ReadLine(line), 0);
    EXPECT_EQ(line.str(), "");
}

TEST(DosTextReader, NulReadsEmptyAndMissingFilesFail) {
    TempDir dir;
    dos::TextReader r;
    ASSERT_EQ(r.Open("NUL"), 0);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.Close(), 0);
    EXPECT_EQ(r.Open(dir / "NONE.TXT"), dos::kFileNotFound);
    EXPECT_EQ(r.Open(dir.path()), dos::kAccessDenied);
}

TEST(DosTextWriter, LinesEndWithCrLfAndAppendAddsToTheEnd) {
    TempDir dir;
    dos::TextWriter w;
    ASSERT_EQ(w.Create(dir / "OUT.TXT"), 0);
    ASSERT_EQ(w.Write("ab"), 0);
    ASSERT_EQ(w.WriteLine("c"), 0);
    ASSERT_EQ(w.WriteLine(""), 0);
    ASSERT_EQ(w.Close(), 0);
    EXPECT_EQ(dir.Read("OUT.TXT"), "abc\r\n\r\n");

    ASSERT_EQ(w.Append(dir / "out.txt"), 0);
    ASSERT_EQ(w.Write("more"), 0);
    ASSERT_EQ(w.Flush(), 0);
    EXPECT_EQ(dir.Read("OUT.TXT"), "abc\r\n\r\nmore");
    ASSERT_EQ(w.Close(), 0);

    ASSERT_EQ(w.Create(dir / "OUT.TXT"), 0);
    ASSERT_EQ(w.Close(), 0);
    EXPECT_EQ(dir.Read("OUT.TXT"), "");

    EXPECT_EQ(w.Append(dir / "NEW.CAP"), dos::kFileNotFound);
    EXPECT_EQ(w.Create(dir / "NODIR/X.TXT"), dos::kPathNotFound);
    EXPECT_EQ(w.Write("x"), dos::kFileNotOpen);
}

TEST(DosTextWriter, EmptyNameAndConWriteStandardOutputNulDiscards) {
    TempDir dir;
    // Standard output is a file here, so what reached it can be read back.
    int saved = dup(1);
    int fd = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    {
        dos::TextWriter a, b, n;
        EXPECT_EQ(a.Create(""), 0);
        EXPECT_EQ(b.Create("con"), 0);
        EXPECT_EQ(n.Create("NUL"), 0);
        EXPECT_EQ(a.WriteLine("first"), 0);
        EXPECT_EQ(n.WriteLine("lost"), 0);
        EXPECT_EQ(b.WriteLine("second"), 0);
        EXPECT_EQ(a.Close(), 0);
        EXPECT_EQ(b.Close(), 0);
        EXPECT_EQ(n.Close(), 0);
    }
    // Closing a writer on standard output leaves standard output open.
    EXPECT_EQ(write(1, "end", 3), 3);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(dir.Read("stdout"), "first\r\nsecond\r\nend");
}

TEST(DosTextWriter, AFullDiskIsAWriteFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    int fd = open("/dev/full", O_WRONLY);
    dos::TextWriter w;
    w.Attach(fd);
    EXPECT_EQ(w.WriteLine("x"), dos::kWriteFailed);
    close(fd);
}

// ---- Directory search and replacing ----

TEST(DosFileExists, FindsOrdinaryFilesOnly) {
    TempDir dir;
    dir.Write("BRL.CFG", "");
    dir.Write("SUB/LOGO.ANS", "x");
    mkfifo((dir / "PIPE").c_str(), 0600);
    chmod((dir / "SUB/LOGO.ANS").c_str(), 0444);
    struct Case {
        std::string name;
        bool found;
    } cases[] = {
        {dir / "BRL.CFG", true},
        {dir / "brl.cfg", true},
        {dir / "sub\\logo.ans", true},
        {dir / "SUB", false},
        {dir / "PIPE", false},
        {dir / "MISSING", false},
        {dir / "NODIR/BRL.CFG", false},
        {"", false},
        {"NUL", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::FileExists(c.name), c.found) << c.name;
}

// Every open of a file that should be an ordinary one refuses anything else
// at once: a FIFO would hold the open until a writer came, a device is not a
// BBS file to read. NUL stays the null device, and a text file written may go
// to a device.
TEST(DosFileOpen, AnythingButAnOrdinaryFileIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "UPLOAD.DAT").c_str(), 0600), 0);
    mkdir((dir / "SUB").c_str(), 0755);
    alarm(20);  // an open that waits ends the test here instead of hanging
    struct Case {
        std::string name;
        int read, written;
    } cases[] = {
        {dir / "UPLOAD.DAT", dos::kAccessDenied, dos::kAccessDenied},
        {dir / "upload.dat", dos::kAccessDenied, dos::kAccessDenied},
        {dir / "SUB", dos::kAccessDenied, dos::kAccessDenied},
        {"/dev/zero", dos::kAccessDenied, 0},
        {"NUL", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dos::RecordFile record(151);
        EXPECT_EQ(record.Open(c.name, dos::Access::kRead), c.read);
        EXPECT_EQ(record.Open(c.name), c.read);
        dos::TextReader reader;
        EXPECT_EQ(reader.Open(c.name), c.read);
        dos::TextWriter writer;
        EXPECT_EQ(writer.Append(c.name), c.written);
        EXPECT_EQ(writer.Create(c.name), c.written);
        EXPECT_EQ(writer.IsOpen(), c.written == 0);
    }
    alarm(0);
    // An ordinary file opens for blocking reads and writes as before.
    dir.Write("BRL.CFG", "*PATH:X\r\n");
    dos::TextReader reader;
    ASSERT_EQ(reader.Open(dir / "BRL.CFG"), 0);
    dos::Text line;
    EXPECT_EQ(reader.ReadLine(line), 0);
    EXPECT_EQ(line, "*PATH:X");
}

TEST(DosReplaceFile, ReplacesWholeAndKeepsPermissions) {
    TempDir dir;
    dir.Write("SXDOOR.1", "old old old");
    chmod((dir / "SXDOOR.1").c_str(), 0640);
    ASSERT_EQ(dos::ReplaceFile(dir / "sxdoor.1", "new", 3), 0);
    EXPECT_EQ(dir.Read("SXDOOR.1"), "new");
    struct stat st {};
    ASSERT_EQ(stat((dir / "SXDOOR.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // Through a symbolic link, the file it names is replaced.
    dir.Write("REAL/SXDOOR.2", "old");
    std::filesystem::create_symlink(dir / "REAL/SXDOOR.2", dir / "SXDOOR.2");
    ASSERT_EQ(dos::ReplaceFile(dir / "SXDOOR.2", "linked", 6), 0);
    EXPECT_EQ(dir.Read("REAL/SXDOOR.2"), "linked");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "SXDOOR.2"));

    ASSERT_EQ(dos::ReplaceFile(dir / "FRESH", "abc", 3), 0);
    EXPECT_EQ(dir.Read("FRESH"), "abc");
    EXPECT_EQ(dos::ReplaceFile(dir / "NODIR/F", "abc", 3), dos::kPathNotFound);
}

// Runs fn as an ordinary user and gives its result (0..254): in this process
// when the tests are not run by root, else in a child that becomes uid 65534,
// with the extra group given (when not 0).
int AsOrdinaryUser(const std::function<int()>& fn, gid_t extra_group = 0) {
    if (geteuid() != 0) return fn();
    pid_t child = fork();
    if (child < 0) return 255;
    if (child == 0) {
        gid_t groups[] = {extra_group};
        if (setgroups(extra_group != 0 ? 1 : 0, groups) != 0) _exit(255);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
        _exit(fn() & 0xFF);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int EntriesIn(const std::string& dir) {
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    return entries;
}

// The BBS's drop directory often belongs to the BBS and only the drop file is
// open to the door's user: the file is then rewritten where it lies, keeping
// its owner; a file nobody may write stays as it was.
TEST(DosReplaceFile, RewritesInPlaceWhenTheDirectoryRefusesANewFile) {
    struct Case {
        const char* what;
        mode_t dir_mode, file_mode;
        int result;
    } cases[] = {
        {"directory not writable", 0555, 0666, dos::kOk},
        {"sticky directory, another user's file", 01777, 0666, dos::kOk},
        {"neither writable", 0555, 0444, dos::kAccessDenied},
    };
    for (const Case& c : cases) {
        TempDir dir;
        chmod(dir.path().c_str(), 0755);
        dir.Write("NODE1/SXDOOR.1", "old contents");
        const std::string file = dir / "NODE1/SXDOOR.1";
        chmod(file.c_str(), c.file_mode);
        chmod((dir / "NODE1").c_str(), c.dir_mode);
        int result = AsOrdinaryUser([&] { return dos::ReplaceFile(file, "new", 3); });
        chmod((dir / "NODE1").c_str(), 0755);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(dir.Read("NODE1/SXDOOR.1"), c.result == dos::kOk ? "new" : "old contents")
            << c.what;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.file_mode) << c.what;
        EXPECT_EQ(EntriesIn(dir / "NODE1"), 1) << c.what << ": a temporary file was left behind";
    }
}

// The replacement belongs to the old file's owner and group, so the BBS can
// still read its own drop file after the door ran as root; a door that may
// not give the file away still passes it to the old group.
// What replacements of the same file left behind when their program was
// killed goes; what a running program may still be writing, and what belongs
// to another file, stays.
TEST(DosReplaceFile, RemovesTheLeftoversOfKilledReplacementsOnly) {
    TempDir dir;
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
    struct Case {
        std::string leaf;
        bool removed;
    } cases[] = {
        {".SXDOOR.1." + dead + ".tmp", true},
        {".SXDOOR.1." + alive + ".tmp", false},  // its process still runs
        {".SXDOOR.10." + dead + ".tmp", false},  // another node's
        {".SXDOOR.1." + dead + ".bak", false},
        {".SXDOOR.1.x" + dead + ".tmp", false},
        {"SXDOOR.1." + dead + ".tmp", false},
    };
    dir.Write("SXDOOR.1", "old");
    for (const Case& c : cases) dir.Write(c.leaf, "part");
    // A temporary whose lock is held is being written, whatever its name says.
    const std::string locked = ".SXDOOR.1." + std::to_string(gone + 100000) + ".tmp";
    dir.Write(locked, "part");
    int held = open((dir / locked).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    ASSERT_EQ(dos::ReplaceFile(dir / "SXDOOR.1", "new", 3), 0);
    EXPECT_EQ(dir.Read("SXDOOR.1"), "new");
    for (const Case& c : cases)
        EXPECT_EQ(!std::filesystem::exists(dir / c.leaf), c.removed) << c.leaf;
    EXPECT_TRUE(std::filesystem::exists(dir / locked));
    close(held);
    // Nothing of its own is left behind either.
    EXPECT_EQ(EntriesIn(dir.path()), 1 + 5 + 1);
}

TEST(DosReplaceFile, KeepsTheOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string file = dir / "SXDOOR.1";
    dir.Write("SXDOOR.1", "old");
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    chmod(file.c_str(), 0600);
    ASSERT_EQ(dos::ReplaceFile(file, "as root", 7), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.Read("SXDOOR.1"), "as root");

    const gid_t bbs_group = 4242;
    ASSERT_EQ(chown(file.c_str(), 0, bbs_group), 0);
    chmod(file.c_str(), 0664);
    // An ordinary user cannot give a new file to root: the file is rewritten
    // in place and stays root's, or, where this user may not write it, the
    // write-back is refused and the file left as it was.
    struct Case {
        mode_t mode;
        int expected;
        const char* contents;
    };
    for (const Case& c : {Case{0664, 0, "as member"}, Case{0644, dos::kAccessDenied, "as root"}}) {
        dir.Write("SXDOOR.1", "as root");
        ASSERT_EQ(chown(file.c_str(), 0, bbs_group), 0);
        chmod(file.c_str(), c.mode);
        int result =
            AsOrdinaryUser([&] { return dos::ReplaceFile(file, "as member", 9); }, bbs_group);
        EXPECT_EQ(result, c.expected) << std::oct << c.mode;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the BBS's user keeps its file";
        EXPECT_EQ(st.st_gid, bbs_group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(dir.Read("SXDOOR.1"), c.contents);
    }
}

// ---- Files kept open for a confined program ----

// Runs body in a child (RefuseOpenByName is for the rest of a process's run);
// the child's exit status.
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// What a confined program still reads it kept open before, wherever the name
// led (a symbolic link out of the BBS); every other open by name is refused,
// and the note says the confinement refused it, not the file's rights; a file
// missing or unreadable before fails as it did then.
TEST(DosKeptFiles, KeptFilesAreReadAndEverythingElseIsRefusedAsTheConfinements) {
    const TempDir bbs, outside;
    outside.Write("UPLOAD.DAT", "records");
    std::filesystem::create_symlink(outside / "UPLOAD.DAT", bbs / "UPLOAD.DAT");
    bbs.Write("OTHER.TXT", "not kept");
    const std::string kept = bbs / "upload.dat";  // found case-blind
    const std::string other = bbs / "OTHER.TXT";
    const std::string missing = bbs / "MISSING.TXT";
    EXPECT_EQ(InChild([&] {
                  if (dos::KeepForReading(kept) != dos::kOk) return 1;
                  if (dos::KeepForReading(missing) != dos::kFileNotFound) return 2;
                  dos::RefuseOpenByName(nullptr);
                  // Read twice, each from the start.
                  for (int i = 0; i < 2; ++i) {
                      dos::TextReader reader;
                      dos::Text line;
                      if (reader.Open(kept) != dos::kOk || reader.ReadLine(line) != dos::kOk ||
                          line.view() != "records")
                          return 3;
                      (void)reader.Close();
                  }
                  dos::TextReader reader;
                  if (reader.Open(other) != dos::kAccessDenied) return 4;
                  const std::string note =
                      dos::HostPathNote(dos::kAccessDenied, dos::Operation::kOpen, other);
                  if (note.find("is confined and opens no file by name") == std::string::npos)
                      return 5;
                  if (reader.Open(missing) != dos::kFileNotFound) return 6;
                  dos::TextWriter writer;
                  if (writer.Create(bbs / "NEW.TXT") != dos::kAccessDenied) return 7;
                  return 0;
              }),
              0);
    EXPECT_FALSE(std::filesystem::exists(bbs / "NEW.TXT"));
}

}  // namespace
