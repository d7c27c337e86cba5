#include "platform/dos/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/names.h"
#include "platform/dos/unique_fd.h"

namespace dos {
namespace {

std::string ParentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS number for a failed open of path: a missing file in a directory
// that exists is "file not found", a missing directory "path not found".
int OpenError(int host_errno, const std::string& path, Operation op) {
    if (host_errno == ENOENT && !IsDirectory(ParentOf(path))) return kPathNotFound;
    return ErrorFromErrno(host_errno, op);
}

// Opens a file the BBS or the sysop should have made as an ordinary file.
// The open itself never waits: a FIFO would hold it until a writer came (and
// a caller's signal could not end it), a modem device until its carrier did.
// Anything but a regular file is refused as DOS refuses a directory or a
// device it cannot use, access denied; only a character device is taken as
// it is where devices_ok (the null device, and a text file being written,
// which may go to a device as DOS lets it go to NUL or PRN). The file is then
// switched back to blocking reads and writes.
struct KeptFile {
    std::string path;
    int fd;     // -1: it could not be opened, for the reason below
    int error;  // the DOS error of that open
};

struct Kept {
    std::vector<KeptFile> files;
    bool refused = false;
    WriteOpener writes = nullptr;
    std::vector<std::string> refusals;  // host paths refused by the confinement
};

Kept& KeptState() {
    static Kept kept;
    return kept;
}

// The kept file's descriptor, duplicated and at its start; -1 when the path
// is not kept.
int KeptDescriptor(const std::string& path) {
    for (const KeptFile& kept : KeptState().files) {
        if (kept.path != path || kept.fd < 0) continue;
        const int fd = fcntl(kept.fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) lseek(fd, 0, SEEK_SET);
        return fd;
    }
    return -1;
}

int RefusedOpen(const std::string& path) {
    Kept& kept = KeptState();
    if (kept.refusals.size() < 16) kept.refusals.push_back(path);
    return kAccessDenied;
}

int OpenPath(const std::string& path, int flags, Operation op, int& fd, bool devices_ok = false) {
    fd = -1;
    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    const Kept& kept = KeptState();
    if (kept.refused) {
        // Nothing by name: a kept file, or the opener for what is written.
        fd = reading ? KeptDescriptor(path) : -1;
        if (fd >= 0) return kOk;
        if (!reading)
            return kept.writes != nullptr ? kept.writes(path, flags, &fd) : RefusedOpen(path);
        // A file that could not be opened before fails as it did then.
        for (const KeptFile& file : kept.files)
            if (file.path == path && file.fd < 0) return file.error;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return OpenError(errno, path, op);
        return RefusedOpen(path);
    }
    int opened;
    do {
        opened = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        // What the confinement refuses by name, a file kept open gives.
        if (reading && errno == EACCES) {
            fd = KeptDescriptor(path);
            if (fd >= 0) return kOk;
            errno = EACCES;
        }
        // A FIFO without a reader refuses a writer at once.
        if (errno == ENXIO) return kAccessDenied;
        return OpenError(errno, path, op);
    }
    UniqueFd file(opened);
    struct stat st {};
    bool usable =
        fstat(file.get(), &st) == 0 && (S_ISREG(st.st_mode) || (devices_ok && S_ISCHR(st.st_mode)));
    if (!usable || fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return kAccessDenied;
    fd = file.release();
    return kOk;
}

int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno, Operation::kWrite);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return kOk;
}

// The one close of this layer whose result is told: a file just written may
// report its last write failure only here.
int CloseFd(int fd) {
    if (::close(fd) != 0 && errno != EINTR) return ErrorFromErrno(errno, Operation::kClose);
    return kOk;
}

}  // namespace

// ---- RecordFile ----

RecordFile::~RecordFile() {
    if (fd_ >= 0) CloseFd(fd_);
}

int RecordFile::OpenHost(std::string_view name, int flags, Operation op) {
    // A handle opened again lets go of its file first; a close that fails
    // fails the open, as the file it held may have lost what was written.
    if (fd_ >= 0) {
        if (int e = Close()) return e;
    }
    if (name.empty()) return kFileNotFound;
    HostName host = ToHostName(name);
    if (host.error) return host.error;
    if (host.kind == NameKind::kConsole) return kAccessDenied;
    bool is_null = host.kind == NameKind::kNull;
    std::string path = is_null ? "/dev/null" : host.path;
    int fd;
    if (int e = OpenPath(path, flags, op, fd, is_null)) return e;
    fd_ = fd;
    position_ = 0;
    return kOk;
}

int RecordFile::Open(std::string_view name, Access access, Sharing sharing) {
    int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
    int e = OpenHost(name, flags, Operation::kOpen);
    if (e == kOk) {
        access_ = access;
        sharing_ = sharing;
    }
    return e;
}

int RecordFile::Create(std::string_view name) {
    int e = OpenHost(name, O_RDWR | O_CREAT | O_TRUNC, Operation::kCreate);
    if (e == kOk) {
        access_ = Access::kReadWrite;
        sharing_ = Sharing::kCompatibility;
    }
    return e;
}

namespace {

// Reads up to want bytes at offset, to the end of the file; have tells how
// many came. A DOS error for a failed read.
int ReadAt(int fd, char* out, std::size_t want, off_t offset, std::size_t& have) {
    have = 0;
    while (have < want) {
        ssize_t n = ::pread(fd, out + have, want - have, offset + static_cast<off_t>(have));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno, Operation::kRead);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    return kOk;
}

}  // namespace

int RecordFile::Read(void* record) {
    if (fd_ < 0) return kFileNotOpen;
    const auto offset = static_cast<off_t>(position_ * static_cast<std::int64_t>(record_size_));
    std::size_t got = 0;
    if (int e = ReadAt(fd_, static_cast<char*>(record), record_size_, offset, got); e != kOk)
        return e;
    if (got < record_size_) return kReadPastEnd;
    ++position_;
    return kOk;
}

int RecordFile::ReadBlock(std::int64_t first, std::int64_t count, void* records,
                          std::int64_t& got) {
    got = 0;
    if (fd_ < 0) return kFileNotOpen;
    const std::size_t want = static_cast<std::size_t>(count) * record_size_;
    const auto offset = static_cast<off_t>(first * static_cast<std::int64_t>(record_size_));
    std::size_t have = 0;
    if (int e = ReadAt(fd_, static_cast<char*>(records), want, offset, have); e != kOk) return e;
    got = static_cast<std::int64_t>(have / record_size_);
    return kOk;
}

int RecordFile::Write(const void* record) {
    if (fd_ < 0) return kFileNotOpen;
    const auto* in = static_cast<const char*>(record);
    std::size_t put = 0;
    auto offset = static_cast<off_t>(position_ * static_cast<std::int64_t>(record_size_));
    while (put < record_size_) {
        ssize_t n = ::pwrite(fd_, in + put, record_size_ - put, offset + static_cast<off_t>(put));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno, Operation::kWrite);
        }
        put += static_cast<std::size_t>(n);
    }
    ++position_;
    return kOk;
}

int RecordFile::Seek(std::int64_t k) {
    if (fd_ < 0) return kFileNotOpen;
    if (k < 0) return kSeekError;
    position_ = k;
    return kOk;
}

int RecordFile::ReadRecord(std::int64_t k, void* record) {
    if (int e = Seek(k)) return e;
    return Read(record);
}

int RecordFile::Size(std::int64_t& records) {
    if (fd_ < 0) return kFileNotOpen;
    // The file's size now, found as DOS finds it: by a seek to the end. The
    // records are read and written at their own offsets, so the descriptor's
    // position is free to move; the seek costs half a stat.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return ErrorFromErrno(errno, Operation::kSeek);
    records = static_cast<std::int64_t>(end) / static_cast<std::int64_t>(record_size_);
    return kOk;
}

int RecordFile::Sync() {
    if (fd_ < 0) return kFileNotOpen;
    if (fsync(fd_) != 0 && errno != EINVAL) return ErrorFromErrno(errno, Operation::kWrite);
    return kOk;
}

int RecordFile::Close() {
    if (fd_ < 0) return kFileNotOpen;
    int fd = fd_;
    fd_ = -1;
    return CloseFd(fd);
}

// ---- TextReader ----

TextReader::~TextReader() {
    if (fd_ >= 0 && owns_fd_) CloseFd(fd_);
}

int TextReader::Open(std::string_view name) {
    // Nothing read can be lost by a close, so a reader opened again drops
    // its old file whatever the close says.
    if (fd_ >= 0) (void)Close();
    ended_ = false;
    error_ = 0;
    pos_ = len_ = 0;
    HostName host = name.empty() ? HostName{0, NameKind::kConsole, {}} : ToHostName(name);
    if (host.error) return host.error;
    if (host.kind == NameKind::kConsole) {
        fd_ = 0;
        owns_fd_ = false;
        return kOk;
    }
    bool is_null = host.kind == NameKind::kNull;
    std::string path = is_null ? "/dev/null" : host.path;
    int fd;
    if (int e = OpenPath(path, O_RDONLY, Operation::kOpen, fd, is_null)) return e;
    fd_ = fd;
    owns_fd_ = true;
    return kOk;
}

int TextReader::Peek() {
    if (ended_ || error_) return -1;
    if (pos_ == len_) {
        ssize_t n;
        do {
            n = ::read(fd_, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error_ = ErrorFromErrno(errno, Operation::kRead);
            return -1;
        }
        if (n == 0) {
            ended_ = true;
            return -1;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
    }
    auto c = static_cast<unsigned char>(buffer_[pos_]);
    if (c == 0x1A) {
        ended_ = true;
        return -1;
    }
    return c;
}

bool TextReader::AtEnd() {
    if (fd_ < 0) return true;
    return Peek() < 0 && error_ == 0;
}

int TextReader::ReadLine(Text& line) {
    line.Clear();
    if (fd_ < 0) return kFileNotOpen;
    std::string kept;
    // Peek fills the buffer and stops at the end or a Ctrl-Z; the bytes up
    // to the next CR, Ctrl-Z or the buffer's end are then taken at once.
    while (Peek() >= 0) {
        const char* start = buffer_ + pos_;
        const char* end = buffer_ + len_;
        const char* stop = start;
        while (stop < end && *stop != '\r' && *stop != '\x1A') ++stop;
        const auto run = static_cast<std::size_t>(stop - start);
        if (kept.size() < Text::kMaxLength)
            kept.append(start, std::min(run, Text::kMaxLength - kept.size()));
        pos_ += run;
        if (stop < end && *stop == '\r') {
            ++pos_;
            if (Peek() == '\n') ++pos_;
            break;
        }
    }
    line = Text(kept);
    return error_;
}

int TextReader::Close() {
    if (fd_ < 0) return kFileNotOpen;
    int fd = fd_;
    fd_ = -1;
    return owns_fd_ ? CloseFd(fd) : kOk;
}

// ---- TextWriter ----

TextWriter::~TextWriter() {
    // A writer whose lines matter is closed by its owner, who checks that
    // close; one still open here is going away on a path with no one left to
    // tell, and is closed as well as it can be.
    if (fd_ >= 0) (void)Close();
}

void TextWriter::Attach(int fd) {
    // Only a writer that holds no file is bound (the console's, made for
    // it), so nothing buffered can be lost here.
    assert(fd_ < 0);
    fd_ = fd;
    owns_fd_ = false;
    struct stat st {};
    line_flush_ = !(fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

int TextWriter::OpenHost(std::string_view name, int flags, Operation op) {
    // A writer opened again closes its old file first: a close that fails
    // (the buffered lines could not be written) fails the open.
    if (fd_ >= 0) {
        if (int e = Close()) return e;
    }
    HostName host = name.empty() ? HostName{0, NameKind::kConsole, {}} : ToHostName(name);
    if (host.error) return host.error;
    if (host.kind == NameKind::kConsole) {
        Attach(1);
        return kOk;
    }
    std::string path = host.kind == NameKind::kNull ? "/dev/null" : host.path;
    int fd;
    if (int e = OpenPath(path, flags, op, fd, true)) return e;
    fd_ = fd;
    owns_fd_ = true;
    struct stat st {};
    line_flush_ = !(fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
    return kOk;
}

int TextWriter::Create(std::string_view name) {
    return OpenHost(name, O_WRONLY | O_CREAT | O_TRUNC, Operation::kCreate);
}

int TextWriter::Append(std::string_view name) {
    return OpenHost(name, O_WRONLY | O_APPEND, Operation::kOpen);
}

int TextWriter::Write(std::string_view text) {
    if (fd_ < 0) return kFileNotOpen;
    buffer_.append(text);
    if (buffer_.size() >= kWriteBatch) return Flush();
    return kOk;
}

int TextWriter::WriteLine(std::string_view text) {
    if (fd_ < 0) return kFileNotOpen;
    buffer_.append(text);
    buffer_.append("\r\n");
    if (line_flush_ || buffer_.size() >= kWriteBatch) return Flush();
    return kOk;
}

int TextWriter::Flush() {
    if (fd_ < 0) return kFileNotOpen;
    int e = WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return e;
}

int TextWriter::Close() {
    if (fd_ < 0) return kFileNotOpen;
    int e = Flush();
    int fd = fd_;
    fd_ = -1;
    if (owns_fd_) {
        int c = CloseFd(fd);
        if (e == kOk) e = c;
    }
    return e;
}

// ---- Directory search and replacing ----

bool FileExists(std::string_view name) {
    if (name.empty()) return false;
    HostName host = ToHostName(name);
    if (host.error || host.kind != NameKind::kFile) return false;
    struct stat st {};
    return stat(host.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Writes the whole file where it lies, so that it keeps its owner, group
// and mode: the new bytes go over the old ones from the start, are synced,
// and only then is the file cut to their length. Whenever the program is
// stopped, the file holds the old bytes or the new ones from its start, never
// nothing. Used when the directory does not let a new file be made or renamed
// over the old one.
int RewriteInPlace(const std::string& path, const void* data, std::size_t size) {
    int fd;
    if (int e = OpenPath(path, O_WRONLY | O_CREAT, Operation::kCreate, fd)) return e;
    const auto* p = static_cast<const char*>(data);
    std::size_t put = 0;
    int e = kOk;
    while (e == kOk && put < size) {
        ssize_t n = ::pwrite(fd, p + put, size - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) e = ErrorFromErrno(errno, Operation::kWrite);
        if (n > 0) put += static_cast<std::size_t>(n);
    }
    if (e == kOk && fsync(fd) != 0 && errno != EINVAL) e = ErrorFromErrno(errno, Operation::kWrite);
    if (e == kOk && ftruncate(fd, static_cast<off_t>(size)) != 0)
        e = ErrorFromErrno(errno, Operation::kWrite);
    if (e == kOk && fsync(fd) != 0 && errno != EINVAL) e = ErrorFromErrno(errno, Operation::kWrite);
    int c = CloseFd(fd);
    return e == kOk ? c : e;
}

// The temporary file of a replacement: ".<leaf>.<pid>.tmp" beside the file,
// locked by its writer for as long as it exists.
std::string TempPrefix(const std::string& leaf) {
    return "." + leaf + ".";
}
constexpr std::string_view kTempSuffix = ".tmp";

// The process id in a temporary file's name, or -1 when the name is not one
// of this file's temporaries.
pid_t TempOwner(std::string_view name, const std::string& prefix) {
    if (name.size() <= prefix.size() + kTempSuffix.size()) return -1;
    if (name.substr(0, prefix.size()) != prefix) return -1;
    if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return -1;
    std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - kTempSuffix.size());
    if (digits.size() > 9) return -1;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? pid : -1;
}

// Removes what replacements of this file left behind when their program was
// killed before the rename: temporaries whose process is gone and whose lock
// nobody holds. A temporary that a running program may still be writing is
// never touched, and nothing but this file's temporaries is.
void RemoveLeftovers(const std::string& dir, const std::string& leaf) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    const std::string prefix = TempPrefix(leaf);
    while (dirent* entry = readdir(d)) {
        pid_t pid = TempOwner(entry->d_name, prefix);
        if (pid < 0) continue;
        if (pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM)) continue;  // alive
        const UniqueFd fd(
            openat(dirfd(d), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(d), entry->d_name, 0);
    }
    closedir(d);
}

// The directory refuses new entries or replacing the old one (not writable,
// sticky, read-only), while the file itself may still be writable.
bool DirectoryRefuses(int host_errno) {
    return host_errno == EACCES || host_errno == EPERM || host_errno == EROFS;
}

}  // namespace

int ReplaceFile(std::string_view name, const void* data, std::size_t size) {
    if (name.empty()) return kFileNotFound;
    HostName host = ToHostName(name);
    if (host.error) return host.error;
    if (host.kind == NameKind::kNull) return kOk;
    if (host.kind == NameKind::kConsole) return kAccessDenied;

    // A drop file reached through a symbolic link is replaced where it lies.
    if (char* real = realpath(host.path.c_str(), nullptr)) {
        host.path = real;
        free(real);
    }
    std::string dir = ParentOf(host.path);
    std::string leaf = LeafOf(host.path);
    RemoveLeftovers(dir, leaf);
    std::string temp =
        dir + "/" + TempPrefix(leaf) + std::to_string(getpid()) + std::string(kTempSuffix);
    UniqueFd temp_fd(
        ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!temp_fd) {
        if (DirectoryRefuses(errno)) return RewriteInPlace(host.path, data, size);
        return OpenError(errno, temp, Operation::kCreate);
    }
    const int fd = temp_fd.get();
    // Held until the file is renamed or removed: the mark of a live writer.
    flock(fd, LOCK_EX | LOCK_NB);

    struct stat old {};
    mode_t mode;
    if (stat(host.path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
        // The BBS's own user must still own the file it wrote. Only root may
        // give a file away: when the old owner cannot be kept, the file is
        // rewritten where it lies instead, so that it keeps its owner (and a
        // file this user may not write is refused, as creating over it would
        // be), rather than passing to the door's user.
        if (fchown(fd, old.st_uid, old.st_gid) != 0 && old.st_uid != geteuid()) {
            temp_fd.reset();
            unlink(temp.c_str());
            return RewriteInPlace(host.path, data, size);
        }
        (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // The mode is set after the owner, as a change of owner clears set-id bits.
    int e = fchmod(fd, mode) == 0 ? kOk : ErrorFromErrno(errno, Operation::kCreate);
    if (e == kOk) e = WriteAll(fd, static_cast<const char*>(data), size);
    if (e == kOk && fsync(fd) != 0) e = ErrorFromErrno(errno, Operation::kWrite);
    bool refused = false;
    if (e == kOk && rename(temp.c_str(), host.path.c_str()) != 0) {
        refused = DirectoryRefuses(errno);
        e = ErrorFromErrno(errno, Operation::kCreate);
    }
    if (e != kOk) unlink(temp.c_str());
    int c = CloseFd(temp_fd.release());  // lets the lock go
    if (e == kOk) e = c;
    if (e != kOk) {
        // A sticky directory lets a file be made but not put over another
        // user's file: that file is then rewritten where it lies.
        return refused ? RewriteInPlace(host.path, data, size) : e;
    }
    if (const UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd)
        fsync(dfd.get());
    return kOk;
}

int KeepForReading(std::string_view name) {
    if (name.empty()) return kFileNotFound;
    KeepName(name);
    const HostName host = ToHostName(name);
    if (host.error) return host.error;
    if (host.kind != NameKind::kFile) return kOk;
    for (const KeptFile& kept : KeptState().files)
        if (kept.path == host.path) return kOk;
    int fd;
    const int e = OpenPath(host.path, O_RDONLY, Operation::kOpen, fd);
    KeptState().files.push_back({host.path, e == kOk ? fd : -1, e});
    return e;
}

void RefuseOpenByName(WriteOpener writes) {
    KeptState().refused = true;
    KeptState().writes = writes;
}

bool OpenByNameRefused() {
    return KeptState().refused;
}

bool RefusedByConfinement(const std::string& host_path) {
    const auto& refusals = KeptState().refusals;
    return std::find(refusals.begin(), refusals.end(), host_path) != refusals.end();
}

void ForgetKeptFiles() {
    Kept& kept = KeptState();
    for (const KeptFile& file : kept.files)
        if (file.fd >= 0) ::close(file.fd);
    kept = Kept{};
    ForgetKeptNames();
}

}  // namespace dos
