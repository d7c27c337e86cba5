// DOS files on the host: record files, text files and the directory search.
//
// Every operation returns a DOS error number (0 on success, see errors.h);
// nothing throws. The numbers may not be dropped: a caller that cannot go on
// hands the number to FailIo (failure.h), which reports it and ends the
// program, and one that has nothing left to do about it (a close on a path
// that is failing already) says so where it casts the number away.
//
// Names are DOS names (names.h). DOS text files: a carriage return ends a
// line and a line feed right after it is skipped; a Ctrl-Z byte or the end
// ends the file; only the first 255 characters of a line are kept; every line
// written ends with CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/errors.h"
#include "platform/dos/text.h"

namespace dos {

enum class Access { kRead, kWrite, kReadWrite };

// DOS sharing modes. They are accepted and remembered; Linux has no
// mandatory sharing, so they lock nothing.
enum class Sharing { kCompatibility, kDenyAll, kDenyWrite, kDenyRead, kDenyNone };

// A file of fixed-size records, numbered from 0.
class RecordFile {
  public:
    explicit RecordFile(std::size_t record_size) : record_size_(record_size) {}
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens an existing file at record 0.
    [[nodiscard]] int Open(std::string_view name, Access access = Access::kReadWrite,
                           Sharing sharing = Sharing::kCompatibility);
    // Creates the file, or empties it if it exists, for reading and writing.
    [[nodiscard]] int Create(std::string_view name);

    // Reads one whole record at the current position and moves past it; a
    // record cut short by the end of the file is kReadPastEnd.
    [[nodiscard]] int Read(void* record);
    // Writes one whole record at the current position and moves past it.
    [[nodiscard]] int Write(const void* record);
    // Moves to record k (k may lie past the end; reading there fails).
    [[nodiscard]] int Seek(std::int64_t k);
    // Seek(k) then Read.
    [[nodiscard]] int ReadRecord(std::int64_t k, void* record);
    // Reads up to count whole records from record first into records, with
    // as few reads as the system allows; got is how many whole records came
    // (fewer at the end of the file). Leaves the position alone.
    [[nodiscard]] int ReadBlock(std::int64_t first, std::int64_t count, void* records,
                                std::int64_t& got);
    // The number of whole records in the file, from its current size.
    [[nodiscard]] int Size(std::int64_t& records);
    // Writes what the system holds for the file to the disk.
    [[nodiscard]] int Sync();
    [[nodiscard]] int Close();

    bool IsOpen() const { return fd_ >= 0; }
    std::size_t RecordSize() const { return record_size_; }
    Access OpenAccess() const { return access_; }
    Sharing OpenSharing() const { return sharing_; }

  private:
    int OpenHost(std::string_view name, int flags, Operation op);

    std::size_t record_size_;
    int fd_ = -1;
    std::int64_t position_ = 0;  // in records
    Access access_ = Access::kReadWrite;
    Sharing sharing_ = Sharing::kCompatibility;
};

// A DOS text file read line by line. The name CON (or an empty name) reads
// standard input; NUL reads as an empty file.
class TextReader {
  public:
    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    [[nodiscard]] int Open(std::string_view name);
    // True when nothing but a Ctrl-Z or the end of the file is left. Reads
    // ahead when needed; a read failure is kept and returned by the next
    // ReadLine.
    bool AtEnd();
    // Reads the next line, of any length, keeping its first 255 characters.
    // At the end of the file it gives an empty line.
    [[nodiscard]] int ReadLine(Text& line);
    [[nodiscard]] int Close();

    bool IsOpen() const { return fd_ >= 0; }

  private:
    // The next byte without taking it; -1 at the end (or after a failure).
    int Peek();

    int fd_ = -1;
    bool owns_fd_ = false;
    bool ended_ = false;  // Ctrl-Z or the physical end seen
    int error_ = 0;
    char buffer_[4096];
    std::size_t pos_ = 0, len_ = 0;
};

// A DOS text file written line by line, CR LF after each line. An empty name
// and CON write standard output; NUL discards.
class TextWriter {
  public:
    TextWriter() = default;
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Creates the file, replacing any file of that name.
    [[nodiscard]] int Create(std::string_view name);
    // Opens an existing file to add to its end (kFileNotFound when missing).
    [[nodiscard]] int Append(std::string_view name);
    // Binds a writer that holds no file to an open host descriptor, which it
    // will not close; the console is standard output bound this way.
    void Attach(int fd);

    [[nodiscard]] int Write(std::string_view text);
    [[nodiscard]] int WriteLine(std::string_view text);
    // Hands what is buffered to the system.
    [[nodiscard]] int Flush();
    [[nodiscard]] int Close();

    bool IsOpen() const { return fd_ >= 0; }

  private:
    int OpenHost(std::string_view name, int flags, Operation op);

    // A file gets what is written in batches of this size.
    static constexpr std::size_t kWriteBatch = 65536;
    int fd_ = -1;
    bool owns_fd_ = false;
    bool line_flush_ = false;  // devices and pipes get each line at once
    std::string buffer_;
};

// The directory search for one ordinary file: true when the name (with its
// own path, else in the current directory) is a regular file. Directories and
// devices are not found. Reads nothing.
bool FileExists(std::string_view name);

// Replaces the file of that name with the given bytes so that the old
// contents are never lost half-way: the bytes go to a temporary file
// ".<name>.<pid>.tmp" in the same directory, locked while it is written,
// which is synced and then renamed over the old one. The new file keeps the
// old file's mode, owner and group. When the old owner cannot be kept
// (another user's file, and the program is not root), or the directory
// refuses the temporary file or the rename (not writable, sticky, read-only),
// the file is rewritten where it lies instead: the new bytes over the old
// ones from the start, synced, then the file cut to their length, so that it
// always holds either. Temporaries of this file that a killed program left
// behind (its process gone, its lock free) are removed first.
[[nodiscard]] int ReplaceFile(std::string_view name, const void* data, std::size_t size);

// ---- Files kept open for a confined program ----
//
// A program that confines itself opens what it will still read before it
// does: KeepForReading resolves the name now (case-blind, through symbolic
// links, wherever they lead) and keeps a read-only descriptor, which every
// later open of that name for reading takes (a duplicate, read from its
// start). A name missing now is not kept; opening it later fails as a
// missing file does.
int KeepForReading(std::string_view name);

// Where a process that opens nothing by name gets the files it still writes
// (the door's capture file, from its keeper): a descriptor for the host path
// with the open flags, or a DOS error.
using WriteOpener = int (*)(const std::string& host_path, int flags, int* fd);

// From now on this process opens nothing by name: a read takes a kept
// descriptor, a write goes to the opener (none: refused), anything else is
// refused as access denied, and the failure's note says that the
// confinement refused it.
void RefuseOpenByName(WriteOpener writes);
bool OpenByNameRefused();
// Whether an open of this host path was refused by RefuseOpenByName.
bool RefusedByConfinement(const std::string& host_path);

// Forgets the kept files and lets names be opened again. For tests.
void ForgetKeptFiles();

}  // namespace dos
