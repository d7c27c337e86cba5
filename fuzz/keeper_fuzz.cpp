// What the door's keeper takes from the confined visit: requests of any
// bytes, as a broken-into visit could send them. A write-back changes no byte
// of the drop file outside the fields a visit changes, and the file is
// always the whole record; the capture file is the only file opened, for
// appending, never cut; only the node's own files are removed; and an event
// comes out as one line of the log, every byte of it printable, its node the
// keeper's own. No request leaves any other file behind.
//
// The input is the requests one after another, each a 2-byte little-endian
// length and that many bytes (cut to the largest message the keeper reads).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/node_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/event_log.h"
#include "platform/sandbox/keeper.h"

namespace {

constexpr std::size_t kMaxMessage = 16384;
constexpr int kNode = 3;

std::string Path(const char* name) {
    return fuzz::WorkDir() + "/" + name;
}

std::string Contents(const std::string& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
    return bytes;
}

std::set<std::string> Names() {
    std::set<std::string> names;
    DIR* d = opendir(fuzz::WorkDir().c_str());
    if (!d) abort();
    while (const dirent* e = readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
            names.insert(e->d_name);
    closedir(d);
    return names;
}

// The drop file as the BBS wrote it: every byte different, so that a byte
// moved or written anywhere shows.
std::vector<std::uint8_t> Record() {
    std::vector<std::uint8_t> r(bbs::DropFileRecord::kSize);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return r;
}

bool InWrittenBack(std::size_t offset) {
    for (const bbs::RecordField& f : bbs::DropFileRecord::kWrittenBack)
        if (offset >= f.offset && offset < f.offset + f.Span()) return true;
    return false;
}

off_t SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The drop file: the whole record, changed only where a visit may.
void CheckDropFile(const std::string& drop, const std::string& record) {
    const std::string now = Contents(drop);
    FUZZ_FAIL_IF(now.size() != record.size());
    for (std::size_t i = 0; i < now.size(); ++i)
        FUZZ_FAIL_IF(now[i] != record[i] && !InWrittenBack(i));
}

// A check of the door's kind: it may put a field back, within its bounds.
bool PutTimeBack(std::vector<std::uint8_t>& record, const sandbox::KeeperSetup&) {
    record[bbs::DropFileRecord::kTimeAllowance.offset + 3] &= 0x7F;
    return true;
}

const sandbox::KeeperSetup& Setup() {
    static const sandbox::KeeperSetup setup = [] {
        sandbox::KeeperSetup s;
        s.node = kNode;
        // Named from the working directory, so that the seeds can name them.
        fuzz::WorkDir();
        s.drop_file = "SXDOOR.3";
        s.record = Record();
        for (const bbs::RecordField& f : bbs::DropFileRecord::kWrittenBack)
            s.written_back.push_back({f.offset, f.Span()});
        s.check_record = PutTimeBack;
        s.capture_path = "SXCAP3.CAP";
        s.node_files = {"node3.socket", "node3.lock"};
        s.confine = false;
        setenv("BRL_LOG", Path("brl.log").c_str(), 1);
        dos::OpenEventLog("brldoor");
        dos::SendNotesTo([](std::string_view) {});
        return s;
    }();
    return setup;
}

void PutBytes(const std::string& path, std::string_view bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    fclose(f);
}

// One event's line: the time, the program and the door's pid, the event's
// name, then key=value fields, a value bare or in quotes (a line cut at its
// longest may end inside one). No field but the keeper's own names the node.
void CheckFields(std::string_view line) {
    const std::size_t start = line.find(" brldoor[");
    FUZZ_FAIL_IF(start == std::string_view::npos);
    const std::size_t colon = line.find("]: ", start);
    FUZZ_FAIL_IF(colon == std::string_view::npos);
    std::string_view rest = line.substr(colon + 3);
    const std::size_t name_end = std::min(rest.find(' '), rest.size());
    FUZZ_FAIL_IF(name_end == 0);
    rest.remove_prefix(name_end);
    while (!rest.empty()) {
        FUZZ_FAIL_IF(rest[0] != ' ');
        rest.remove_prefix(1);
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) return;  // cut within a key
        const std::string_view key = rest.substr(0, equals);
        FUZZ_FAIL_IF(key.empty() || key.find_first_of(" \"") != std::string_view::npos);
        rest.remove_prefix(equals + 1);
        std::string_view value;
        if (!rest.empty() && rest[0] == '"') {
            const std::size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) return;  // cut within a value
            value = rest.substr(1, close - 1);
            rest.remove_prefix(close + 1);
        } else {
            const std::size_t end = std::min(rest.find(' '), rest.size());
            value = rest.substr(0, end);
            FUZZ_FAIL_IF(value.find('"') != std::string_view::npos);
            rest.remove_prefix(end);
        }
        FUZZ_FAIL_IF(key == "node" && value != std::to_string(kNode));
    }
}

// Each new line of the log: printable ASCII, the keeper's node in it.
void CheckLog(std::string_view added) {
    std::size_t lines = 0;
    while (!added.empty()) {
        const std::size_t end = added.find('\n');
        FUZZ_FAIL_IF(end == std::string_view::npos);
        const std::string_view line = added.substr(0, end);
        for (unsigned char c : line) FUZZ_FAIL_IF(c < 0x20 || c >= 0x7F);
        CheckFields(line);
        added.remove_prefix(end + 1);
        ++lines;
    }
    FUZZ_FAIL_IF(lines > 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sandbox::KeeperSetup& setup = Setup();
    const std::string drop = Path("SXDOOR.3"), capture = Path("SXCAP3.CAP"), log = Path("brl.log");
    const std::string record(setup.record.begin(), setup.record.end());
    // The BBS's directory as the visit starts: the drop file, the capture
    // file, the node's files and one more file nobody may touch.
    static const std::set<std::string> all = [&] {
        PutBytes(Path("CONFIG.3"), "the BBS's own");
        return std::set<std::string>{"SXDOOR.3", "SXCAP3.CAP", "node3.socket", "node3.lock",
                                     "CONFIG.3"};
    }();
    // As the last run left them: put back what it changed.
    if (Contents(drop) != record) PutBytes(drop, record);
    PutBytes(capture, "captured so far\r\n");
    for (const std::string& name : setup.node_files)
        if (access(name.c_str(), F_OK) != 0) PutBytes(Path(name.c_str()), "");
    FUZZ_FAIL_IF(Names() != all);

    fuzz::Input in(data, size);
    std::size_t logged = 0;  // the log's bytes so far
    while (!in.Empty()) {
        std::size_t n = in.Byte();
        n |= static_cast<std::size_t>(in.Byte()) << 8;
        if (n > kMaxMessage) n = kMaxMessage;
        const std::string request = in.Bytes(n);
        const off_t capture_size = SizeOf(capture);
        int fd = -1;
        const std::string answer = sandbox::AnswerRequest(setup, request, &fd);
        FUZZ_FAIL_IF(answer.size() < 8 || answer.size() > kMaxMessage);
        // The descriptor is the capture file's, for appending.
        if (fd >= 0) {
            struct stat got {
            }, named{};
            FUZZ_FAIL_IF(fstat(fd, &got) != 0 || stat(capture.c_str(), &named) != 0 ||
                         got.st_ino != named.st_ino || got.st_dev != named.st_dev);
            const int flags = fcntl(fd, F_GETFL);
            FUZZ_FAIL_IF((flags & O_ACCMODE) != O_WRONLY || !(flags & O_APPEND));
            close(fd);
        }
        FUZZ_FAIL_IF(SizeOf(capture) < capture_size);
        // The drop file after a write-back (and at the end, after any).
        if (!request.empty() && request[0] == 1) CheckDropFile(drop, record);
        // Nothing new, and only the node's files gone.
        const std::set<std::string> names = Names();
        for (const std::string& name : names) FUZZ_FAIL_IF(!all.count(name) && name != "brl.log");
        for (const std::string& name : all)
            FUZZ_FAIL_IF(!names.count(name) &&
                         std::find(setup.node_files.begin(), setup.node_files.end(), name) ==
                             setup.node_files.end());
        // The log only grows, by one line at most.
        const off_t log_size = std::max<off_t>(0, SizeOf(log));  // none before the first event
        FUZZ_FAIL_IF(log_size < static_cast<off_t>(logged));
        if (log_size > static_cast<off_t>(logged)) {
            const std::string added = Contents(log).substr(logged);
            CheckLog(added);
            logged += added.size();
        }
    }
    CheckDropFile(drop, record);
    if (logged > 0) unlink(log.c_str());
    return 0;
}
