// brltool: the sysop's helper beside brldoor and brlutil.
//
//   brltool demo DIR [--local]   creates a small demo BBS in DIR
//   brltool show FILE            prints the fields of CONFIG.<n>, SXDOOR.<n>
//                                or UPLOAD.DAT as readable text
//   brltool ansi [--rgb] FILE    shows a colour-coded text file (a bulletin,
//                                a logo) on an ANSI terminal (--rgb: in the
//                                PC's colours as 24-bit ones, for aha)
//   brltool who [--json]         lists the running doors this user may watch
//                                (as JSON for scripts with --json)
//   brltool watch NODE           shows a running door's screen here, with the
//                                sysop's keys
//
// Names are DOS names, as everywhere in this system (BRL_DRIVE_<L> applies).
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/node_files.h"
#include "listing/upload_log.h"
#include "platform/console/console_client.h"
#include "platform/dos/cp437.h"
#include "platform/dos/files.h"
#include "platform/dos/names.h"
#include "platform/dos/program_info.h"
#include "platform/view/local_terminal.h"
#include "terminal/ansi_colours.h"
#include "terminal/coded_text.h"

namespace {

// Returns 2, the exit status for a wrong command line, so that callers can return the call itself.
// Work that was tried and failed ends with 1 instead.
int Usage() {
    std::fputs(
        "usage: brltool demo DIR [--local]   create a demo BBS in DIR\n"
        "       brltool show FILE            print the fields of CONFIG.<n>, SXDOOR.<n> or "
        "UPLOAD.DAT\n"
        "       brltool ansi [--rgb] FILE    show a colour-coded text on this terminal\n"
        "       brltool who [--json]         list the running doors you may watch\n"
        "       brltool watch NODE           watch a running door, with the sysop's keys\n",
        stderr);
    return 2;
}

// Returns 1 so that a caller can report and leave in one statement. The views need not end in a
// zero byte, hence the explicit lengths in the format.
int Fail(std::string_view what, std::string_view name, int dos_error) {
    std::fprintf(stderr, "brltool: %.*s %.*s: DOS error %d (%.*s)\n", int(what.size()), what.data(),
                 int(name.size()), name.data(), dos_error, int(dos::ErrorName(dos_error).size()),
                 dos::ErrorName(dos_error).data());
    return 1;
}

// ---- demo ----

std::string HostPath(const std::string& dir, const std::string& leaf) {
    return dir + "/" + leaf;
}

bool WriteBytes(const std::string& path, const void* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well, because buffered bytes may fail to reach the disk only at this point.
    return std::fclose(f) == 0 && ok;
}

// Writes by length and not up to a terminator, so the binary records of the upload log go out
// whole, zero bytes included.
bool WriteString(const std::string& path, const std::string& s) {
    return WriteBytes(path, s.data(), s.size());
}

struct DemoUpload {
    const char* file_name;
    // Counted back from the moment the demo is made, so a new demo has uploads of the last day
    // whatever the date: 60 * 22 is 22 hours ago.
    int minutes_ago;
    int conference;
};

// Uploads of several conferences: conference 1 (the demo caller's) has enough
// of the last day to fill more than one row; older ones and those of other
// conferences show what the listing leaves out.
const DemoUpload kDemoUploads[] = {
    {"C:\\FILES\\OLDEST.ZIP", 60 * 24 * 40, 1},  // record 0: never listed
    {"C:\\FILES\\LASTWEEK.ZIP", 60 * 24 * 7, 1},
    {"C:\\FILES\\TWODAYS.ARJ", 60 * 24 * 2, 1},
    {"C:\\FILES\\YESTERDY.TXT", 60 * 24 + 30, 1},
    {"C:\\FILES\\ANSIPACK.ZIP", 60 * 22, 1},
    {"C:\\FILES\\ELITE\\WAREZ.LZH", 60 * 20, 2},
    {"C:\\FILES\\QWKREADR.ZIP", 60 * 18, 1},
    {"D:DOORKIT.ZIP", 60 * 15, 1},
    {"C:\\FILES\\MODEMFAQ.TXT", 60 * 12, 1},
    {"C:\\FILES\\SYSOP\\NODELIST.A07", 60 * 10, 3},
    {"C:\\FILES\\FRACTALS.GIF", 60 * 8, 1},
    {"C:\\FILES\\TETRISCLONE.ZIP", 60 * 5, 1},
    {"C:\\FILES\\GAMES\\DOOMWADS.ZIP", 60 * 4, 2},
    {"C:\\FILES\\README.1ST", 150, 1},
    {"C:\\FILES\\PKZ204G.EXE", 90, 1},
    {"C:\\FILES\\ARCHIVE.TAR.GZ", 45, 1},
    {"C:\\FILES\\UPLOADS\\LOGOS.ANS", 20, 1},
    {"C:\\FILES\\MUSIC.MOD", 5, 2},
};

// Turns an age into the local date and time texts of a log record. YESTERDY.TXT is 1470 minutes
// old, so its time is now minus 88200 seconds, written as MM-DD-YY and HH:MM:SS. Both texts have
// eight characters and fit their buffers.
bbs::UploadEntry DemoEntry(const DemoUpload& u, std::time_t now) {
    std::time_t t = now - static_cast<std::time_t>(u.minutes_ago) * 60;
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%m-%d-%y", &tm);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    bbs::UploadEntry e;
    e.SetFileName(u.file_name);
    e.SetUploadDate(date);
    e.SetUploadTime(clock);
    e.SetConference(u.conference);
    return e;
}

bbs::NodeConfigRecord DemoNodeConfig() {
    using R = bbs::NodeConfigRecord;
    R r;
    // The paths must agree with the directories Demo creates: demo.env makes DIR drive C:, so
    // C:\BBS\NODE1 is DIR/BBS/NODE1, where SXDOOR.1 is written.
    r.SetLengthText(R::kDropPath, "C:\\BBS\\NODE1");
    r.SetLengthText(R::kDataPath, "C:\\BBS\\DATA");
    r.SetU8(R::kPortIrq, 0);
    r.SetLengthText(R::kPortVectorText, "0");
    r.SetLengthText(R::kPortBaseText, "$3F8");
    r.SetU8(R::kComPortNumber, 1);
    r.SetU8(R::kStatusForeground, 15);
    r.SetU8(R::kStatusBackground, 1);
    r.SetU8(R::kPagedForeground, 14);
    const char* macros[] = {
        "@X0EHello from the sysop!@X07",
        "@X0BPlease keep uploading, every file counts.@X07",
        "@X0CThe system goes down for backup in 10 minutes.@X07",
    };
    for (std::size_t k = 0; k < std::size(macros); ++k) {
        // Macros are numbered from 1 while the array starts at 0, so the three texts become macros
        // 1 to 3, which the show command lists as Shift-F1 to Shift-F3.
        r.SetLengthText(R::SysopMacroOffset(static_cast<int>(k) + 1), R::kMacroWidth, macros[k]);
    }
    // Macro 11 is the first of the second group of ten, listed by the show command as Ctrl-F1.
    r.SetLengthText(R::SysopMacroOffset(11), R::kMacroWidth,
                    "@X0AThanks for calling Kelp Tide!@X07");
    return r;
}

bbs::DropFileRecord DemoDropFile(bool local) {
    using R = bbs::DropFileRecord;
    R r;
    r.SetLengthText(R::kUserName, "Demo Caller");
    r.SetLengthText(R::kCallerInfo, "Kelp Tide, calling from the demo");
    r.SetLengthText(R::kConfAccess, "abx");
    // The conference number takes two bytes, low byte first: 1 and 0 make conference 1, the one
    // most of the demo uploads belong to.
    r.SetU8(R::kCurrentConference.offset, 1);
    r.SetU8(R::kCurrentConference.offset + 1, 0);
    r.SetU8(R::kSecurityLevel, 50);
    r.SetI32(R::kUploads, 12);
    r.SetI32(R::kDownloads, 34);
    // The allowance is held in seconds, so 30 * 60 gives the demo caller half an hour.
    r.SetI32(R::kTimeAllowance, 30 * 60);
    r.SetStatusLinesShown(true);
    r.SetLengthText(R::kTerminalType, "ANS");
    r.SetFlag(R::kLocalMode, local);
    r.SetI32(R::kBaudRate, 38400);
    return r;
}

// The frame is made of raw CP437 bytes and the colours of @X codes. A hex escape in C++ takes in
// every hex digit after it, so when editing keep each one followed by another escape, a character
// such as @ or a space, or the end of the literal. The text must hold no zero byte, because its
// length is found by the terminator when it is written.
const char kDemoLogo[] =
    "@X0F\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd"
    "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb@X07\r\n"
    "@X0F\xba @X0BK@X03elp @X0BT@X03ide @X0EBBS@X07 - @X0Anode 1@X0F             \xba@X07\r\n"
    "@X0F\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd"
    "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc@X07\r\n";

// A text in single quotes for sh, a quote in it as '\''.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    // Inside single quotes sh treats nothing as special but the closing quote. Each quote in the
    // text therefore ends the quoted part, adds an escaped quote and opens a new part: it's
    // becomes 'it'\''s'.
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// The files a demo writes that a BBS of its own would have too, as DIR's
// paths to them.
constexpr const char* kDemoBbsFiles[] = {"BRL.CFG", "LOGO.ANS", "BBS/CONFIG.1",
                                         "BBS/NODE1/SXDOOR.1", "BBS/DATA/UPLOAD.DAT"};

// The path under dir that relative names, matching each part case-blind as
// the door and brlutil do; empty when nothing there has that name.
std::string FoundCaseBlind(const std::string& dir, std::string_view relative) {
    // path grows into the real path opened at each level, while shown holds the same parts without
    // dir, for the message to the user.
    std::string path = dir, shown;
    while (!relative.empty()) {
        const std::string_view part = relative.substr(0, relative.find('/'));
        // Drops the part and the slash behind it. The last part has no slash, so the count is
        // capped at what is left: "BBS/CONFIG.1" loses 4 characters, then "CONFIG.1" loses 8 and
        // not 9.
        relative.remove_prefix(std::min(relative.size(), part.size() + 1));
        DIR* d = opendir(path.c_str());
        // A directory that cannot be opened counts as holding nothing. A DIR that does not exist
        // yet thus passes as free for a demo.
        if (d == nullptr) return {};
        std::string match;
        while (const dirent* e = readdir(d)) {
            if (strcasecmp(e->d_name, std::string(part).c_str()) != 0) continue;
            // The name is copied because the entry readdir returns may be overwritten by the next
            // call. Without an exact match, the last name that differs only in case is the one
            // kept.
            match = e->d_name;
            if (match == part) break;  // an exact match first, as the door takes it
        }
        closedir(d);
        if (match.empty()) return {};
        path += "/" + match;
        shown += (shown.empty() ? "" : "/") + match;
    }
    return shown;
}

// Makes the demo in three stages: look for files of an existing BBS, create the directories, then
// build all contents in memory and write them. The search has to come first, since the writes
// replace whatever file has the same name.
int Demo(const std::string& dir, bool local) {
    // A demo over a BBS would replace its records and settings (or stand in
    // front of them, case-blind): nothing is written where one is.
    std::string there;
    // Goes through the whole list before refusing, so that the message names every file found.
    // demo.env is not in the list; one that is already there does not stop the demo and is
    // replaced.
    for (const char* file : kDemoBbsFiles) {
        const std::string found = FoundCaseBlind(dir, file);
        if (!found.empty()) there += (there.empty() ? "" : ", ") + found;
    }
    if (!there.empty()) {
        std::fprintf(stderr,
                     "brltool: demo: %s already holds a BBS (%s); nothing was written: make the "
                     "demo in a new or empty directory\n",
                     console::Visible(dir).c_str(), console::Visible(there).c_str());
        return 1;
    }
    // Parents come before their children because mkdir makes one level at a time; the empty entry
    // is DIR itself, whose own parent must exist. A name that is already there is accepted, so an
    // empty directory can be used.
    for (const char* sub : {"", "/BBS", "/BBS/NODE1", "/BBS/DATA"}) {
        std::string p = dir + sub;
        if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "brltool: cannot create %s: %s\n", p.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    const bbs::NodeConfigRecord node = DemoNodeConfig();
    const bbs::DropFileRecord drop = DemoDropFile(local);
    std::string log;
    // Taken once for all entries, so that the distances between the upload times are exactly those
    // of the table.
    const std::time_t now = std::time(nullptr);
    for (const DemoUpload& u : kDemoUploads) {
        bbs::UploadEntry e = DemoEntry(u, now);
        // The log is the bare records one after another, in table order. The table must therefore
        // stay sorted from oldest to newest, with the entry meant as record 0 at the top.
        log.append(reinterpret_cast<const char*>(e.Bytes().data()), e.kSize);
    }
    const std::string config =
        "; Kelp Tide Brightlist Uploads: demo settings\r\n"
        "; *PATH: is taken from CONFIG.1 when not given here\r\n"
        "*DEST:BULLETIN.TXT\r\n"
        "*LOGO:LOGO.ANS\r\n"
        "*COLOR1:@X09\r\n"
        "*COLOR2:@X0E\r\n"
        "*COLOR3:@X0F\r\n";
    // Plain POSIX sh (dash sources it too) naming the demo by its absolute
    // path, so that it means the same from any directory.
    char* full = realpath(dir.c_str(), nullptr);
    // realpath allocates its result when given no buffer, so it is copied here and freed below. If
    // it fails, the directory is used as it was typed, and freeing a null pointer does nothing.
    const std::string where = full != nullptr ? full : dir;
    std::free(full);
    // The directory goes through ShellQuoted because it may hold spaces or quotes, and the value
    // of SYSTEM is in single quotes so that sh keeps its backslash.
    const std::string env =
        "# Settings for brlutil and brldoor on the demo BBS in this directory; source it\n"
        "# with . from any directory and any sh.\n"
        "BRL_DRIVE_C=" +
        ShellQuoted(where) +
        "\n"
        "SYSTEM='C:\\BBS'\n"
        "export BRL_DRIVE_C SYSTEM\n";
    // The chain stops at the first write that fails. Files written before that stay in the
    // directory.
    bool ok = WriteBytes(HostPath(dir, "BBS/CONFIG.1"), node.Bytes().data(), node.kSize) &&
              WriteBytes(HostPath(dir, "BBS/NODE1/SXDOOR.1"), drop.Bytes().data(), drop.kSize) &&
              WriteString(HostPath(dir, "BBS/DATA/UPLOAD.DAT"), log) &&
              WriteString(HostPath(dir, "BRL.CFG"), config) &&
              WriteString(HostPath(dir, "LOGO.ANS"), kDemoLogo) &&
              WriteString(HostPath(dir, "demo.env"), env);
    if (!ok) {
        std::fprintf(stderr, "brltool: cannot write the demo files in %s\n", dir.c_str());
        return 1;
    }
    // The directory is shown as typed in the first line, but the command line gets the quoted
    // absolute path, so that it can be pasted into a shell from anywhere.
    std::printf(
        "Demo BBS created in %s (drive C:, caller on node 1 in conference 1%s).\n"
        "To use it:  cd %s && . ./demo.env && brlutil 1 1\n",
        dir.c_str(), local ? ", local mode" : "", ShellQuoted(where).c_str());
    return 0;
}

// ---- show ----

// A text in quotes; bytes outside printable ASCII as \xNN.
std::string Quoted(std::string_view s) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that 0xC9 prints as \xC9. As a negative char it would
    // pass for less than 0x20 and print with its sign bits, as FFFFFFC9.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Prints one aligned row: the name padded to 18 columns, the offset of the field within the record
// after an @, then the value already turned into text.
void Field(std::string_view name, std::size_t offset, const std::string& value) {
    std::printf("  %-18.*s @%-5zu %s\n", int(name.size()), name.data(), offset, value.c_str());
}

// A field of the record as the dump shows it: texts quoted, flags as yes or
// no, volumes in whole bytes, the time allowance in seconds.
template <std::size_t N>
std::string FieldValue(const bbs::RawRecord<N>& r, const bbs::RecordField& f) {
    using K = bbs::FieldKind;
    switch (f.kind) {
        case K::kText:
            return Quoted(r.LengthText(f));
        case K::kUnsigned:
            return std::to_string(r.U8(f));
        case K::kSigned:
            // Signed fields come in two sizes: a width of 2 is read as 16 bits, any other width as
            // 32.
            return std::to_string(f.width == 2 ? r.I16(f) : r.I32(f));
        case K::kReal: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.0f", r.F64(f));
            return buf;
        }
        case K::kFlag:
            return r.Flag(f) ? "yes" : "no";
        case K::kSeconds:
            return std::to_string(r.I32(f)) + " s";
    }
    // Reached only when kind holds none of the values above; the row then shows an empty value.
    return {};
}

// The record size and the length of the field table are both deduced from the arguments, so a
// field added to a table shows up in the dump without a change here.
template <std::size_t N, std::size_t M>
void ShowFields(const bbs::RawRecord<N>& r, const bbs::RecordField (&fields)[M]) {
    for (const bbs::RecordField& f : fields) Field(f.name, f.offset, FieldValue(r, f));
}

void ShowNodeConfig(const bbs::NodeConfigRecord& r) {
    using R = bbs::NodeConfigRecord;
    std::printf("CONFIG record 0 (node configuration, %zu bytes)\n", R::kSize);
    ShowFields(r, R::kFields);
    for (int k = 1; k <= R::kMacroCount; ++k) {
        dos::Text m = r.SysopMacro(k);
        // Unset macros are left out of the dump, so the numbers printed may have gaps.
        if (m.empty()) continue;
        char name[32];
        // Macros 1 to 10 are on the shifted function keys and later ones on the Ctrl keys. The key
        // number starts again after ten: k = 10 gives Shift-F10 and k = 11 gives Ctrl-F1, as (11 -
        // 1) % 10 + 1 is 1.
        std::snprintf(name, sizeof name, "SysopMacro %d (%s-F%d)", k, k <= 10 ? "Shift" : "Ctrl",
                      (k - 1) % 10 + 1);
        std::printf("  %s @%zu %s\n", name, R::SysopMacroOffset(k), Quoted(m).c_str());
    }
}

void ShowDropFile(const bbs::DropFileRecord& r) {
    using R = bbs::DropFileRecord;
    std::printf("SXDOOR record 0 (drop file, %zu bytes)\n", R::kSize);
    ShowFields(r, R::kFields);
}

// Lists the log in file order, one record at a time, so its size does not matter for memory. The
// calls on the file return 0 for success, and any other value is passed to Fail as the DOS error.
// An error midway leaves the rows before it printed.
int ShowUploadLog(const std::string& name) {
    dos::RecordFile f(bbs::UploadEntry::kSize);
    if (int e = f.Open(name, dos::Access::kRead)) return Fail("opening", name, e);
    std::int64_t n = 0;
    if (int e = f.Size(n)) return Fail("reading", name, e);
    std::printf("UPLOAD.DAT: %lld records of %zu bytes, oldest first\n", static_cast<long long>(n),
                bbs::UploadEntry::kSize);
    std::printf("  %6s  %-8s %-8s %10s  %-12s  %s\n", "record", "date", "time", "conference",
                "listed as", "file name");
    for (std::int64_t k = 0; k < n; ++k) {
        bbs::UploadEntry e;
        if (int err = f.ReadRecord(k, e.Bytes().data())) return Fail("reading", name, err);
        // Shows the bare name that the listing code derives beside the stored name in quotes, so
        // that the effect of paths and drive letters can be compared.
        std::printf("  %6lld  %-8s %-8s %10d  %-12s  %s\n", static_cast<long long>(k),
                    e.UploadDate().str().c_str(), e.UploadTime().str().c_str(), e.Conference(),
                    listing::BareFileName(e.FileName()).str().c_str(),
                    Quoted(e.FileName()).c_str());
    }
    return 0;
}

// Changes only the ASCII letters a to z, so the result does not depend on the locale and bytes
// above 0x7F stay as they are.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

int Show(const std::string& name) {
    // Cuts off everything up to the last backslash, slash or colon: C:\BBS\config.1 becomes
    // CONFIG.1. With none of them in the name, npos + 1 wraps round to 0 and the whole name is
    // kept.
    std::string leaf = Upper(name.substr(name.find_last_of("\\/:") + 1));
    // rfind with position 0 can match only at the start, which makes it a test for a prefix. The
    // kind of record is chosen by name alone, before the file is opened.
    if (leaf.rfind("CONFIG.", 0) == 0) {
        bbs::NodeConfigRecord r;
        dos::IoResult res = bbs::ReadNodeConfig(name, r);
        if (!res.ok()) return Fail(std::string(dos::OperationVerb(res.op)), name, res.error);
        ShowNodeConfig(r);
        return 0;
    }
    if (leaf.rfind("SXDOOR.", 0) == 0) {
        bbs::DropFileRecord r;
        dos::IoResult res = bbs::ReadDropFile(name, r);
        if (!res.ok()) return Fail(std::string(dos::OperationVerb(res.op)), name, res.error);
        ShowDropFile(r);
        return 0;
    }
    // Tested last and looser than the others: any name with .DAT in it is read as an upload log,
    // but CONFIG.DAT has already been taken as a node configuration.
    if (leaf.find(".DAT") != std::string::npos) return ShowUploadLog(name);
    std::fprintf(stderr, "brltool: %s: not a CONFIG.<n>, SXDOOR.<n> or UPLOAD.DAT name\n",
                 name.c_str());
    return 2;
}

// ---- ansi ----

// The PC's sixteen colours (the VGA text palette a BBS caller's terminal
// draws), for --rgb: converters such as aha draw ANSI's own colours their
// way (bold cyan and cyan alike, grey as white), but 24-bit ones exactly.
constexpr unsigned char kPcRgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
// Builds the parameters of a 24-bit colour sequence without the escape and the final m, so that
// several can be joined. Layer 38 is the foreground and 48 the background: Rgb(38, 1) is
// "38;2;0;0;170". The colour must be from 0 to 15, as it indexes the table unchecked.
std::string Rgb(int layer, int colour) {
    const unsigned char* c = kPcRgb[colour];
    return std::to_string(layer) + ";2;" + std::to_string(c[0]) + ";" + std::to_string(c[1]) + ";" +
           std::to_string(c[2]);
}

// What terminal::kBackgroundSequence and kForegroundSequence send, for a
// background digit 0-7 and a foreground colour 0-15 (the PC's colour
// numbers), in the PC's colours exactly: the reset leaves light grey (the
// PC's colour after one), and a bright colour is not bold.
std::string RgbBackground(int background) {
    // For background 0 the reset alone is enough: no background colour is sent, and the terminal's
    // own one shows.
    if (background == 0) return "\x1b[0;" + Rgb(38, 7) + "m";
    return "\x1b[0;" + Rgb(38, 1) + ";" + Rgb(48, background) + "m";
}
// Sends no reset, so a background set just before it stays in force.
std::string RgbForeground(int foreground) {
    return "\x1b[" + Rgb(38, foreground) + "m";
}

// Turns one coded text into ANSI for this terminal (rgb: in the PC's colours
// as 24-bit ones). last_background carries the background sent last across
// lines, as the caller's side does.
std::string CodedToAnsi(std::string_view text, char& last_background, bool rgb) {
    using Kind = terminal::CodedPiece::Kind;
    std::string out;
    terminal::CodedTextReader reader(text);
    terminal::CodedPiece piece;
    while (reader.Next(piece)) {
        switch (piece.kind) {
            case Kind::kColour: {
                const terminal::ColourChange change =
                    terminal::ColourCodeChange(piece.background, piece.foreground, last_background);
                // A negative part means that nothing has to be sent for it. The background must go
                // out before the foreground, because RgbBackground begins with a reset that would
                // undo a foreground colour already set.
                if (change.background >= 0)
                    out += rgb ? RgbBackground(change.background)
                               : std::string(terminal::kBackgroundSequence[change.background]);
                if (change.foreground >= 0)
                    out += rgb ? RgbForeground(change.foreground)
                               : std::string(terminal::kForegroundSequence[change.foreground]);
                break;
            }
            case Kind::kWord:
                // Only @CLS@ means something; this viewer leaves the screen
                // as it is and drops it.
                if (!piece.Clears()) out += piece.word;
                break;
            case Kind::kPause:
                break;  // the BBS waits for a key here
            case Kind::kCharacter: {
                // The byte is made unsigned so that the test against 0x80 works where char is
                // signed. Only the upper half needs turning into UTF-8; lower bytes go out as they
                // are.
                const unsigned char c = static_cast<unsigned char>(piece.character);
                if (c >= 0x80)
                    out += dos::Cp437Utf8(c);
                else
                    out += piece.character;
                break;
            }
        }
    }
    return out;
}

// Collects the whole text before printing, so a read error midway prints the error and no part of
// the file.
int Ansi(const std::string& name, bool rgb) {
    dos::TextReader in;
    if (int e = in.Open(name)) return Fail("opening", name, e);
    char last_background = 0;
    std::string out;
    while (!in.AtEnd()) {
        dos::Text line;
        if (int e = in.ReadLine(line)) return Fail("reading", name, e);
        out += CodedToAnsi(line.view(), last_background, rgb) + "\x1b[0m\n";
        // The reset at the end of the line has cleared the background on the terminal, so the
        // remembered one is cleared with it. Otherwise the next line would be worked out against a
        // colour that is no longer there.
        last_background = 0;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Output is buffered, so a full disk or a closed pipe may show only at the flush, whose result
    // decides the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// ---- who, watch ----

// A CP437 text as UTF-8, padded with spaces to width characters.
std::string Column(std::string_view cp437, std::size_t width) {
    // Cuts while the text is still CP437, where one byte is one character. After the conversion a
    // glyph may take several bytes, and a printf width would count those and break the columns.
    // The cut also keeps the subtraction below from going under zero.
    cp437 = cp437.substr(0, width);
    return view::Cp437Glyphs(cp437) + std::string(width - cp437.size(), ' ');
}

// Shows hours only when there are any: 125 seconds give 2:05, and 3725 give 1:02:05.
std::string Duration(std::uint32_t seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

// A text as a JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string NotAnswered(const console::DoorOnNode& door) {
    std::string text =
        "did not answer within " + std::to_string(console::kListingWaitMs / 1000) + " s";
    // The process is named only when its number is known. Unless it is known to be stopped, the
    // text leaves open whether it is busy or stopped.
    if (door.info.pid > 0)
        text += " (process " + std::to_string(door.info.pid) + " of " +
                console::UserName(door.info.uid) +
                (door.stopped ? ", stopped)" : ", busy or stopped)");
    return text;
}

// A door that waits for its caller (a listen: line), and its process.
std::string Waiting(const console::DoorOnNode& door) {
    return console::Visible("waiting for a caller (process " + std::to_string(door.info.pid) +
                            " of " + console::UserName(door.info.uid) + ")");
}

// Each door has one of three shapes, and a script should test them in this order: not answered,
// with stopped; waiting, with only the watchers; or a visit, with the caller's fields. The key
// waiting appears only when it is true, and pid and user only when the process is known.
void WhoJson(const console::DoorList& list) {
    std::string out = "{\"doors\": [";
    bool first = true;
    for (const console::DoorOnNode& door : list.doors) {
        const console::protocol::Info& info = door.info;
        // The comma is written before each door except the first, so none is left after the last
        // one, which JSON would not allow.
        out += first ? "\n  {" : ",\n  {";
        first = false;
        out += "\"node\": " + std::to_string(info.node);
        out += ", \"socket\": " + JsonString(console::Visible(door.socket_path));
        out += std::string(", \"answered\": ") + (door.answered ? "true" : "false");
        if (info.pid > 0) {
            out += ", \"pid\": " + std::to_string(info.pid);
            out += ", \"user\": " + JsonString(console::UserName(info.uid));
        }
        if (!door.answered) {
            out += std::string(", \"stopped\": ") + (door.stopped ? "true" : "false");
        } else if (info.waiting) {
            out += ", \"waiting\": true";
            out += ", \"watchers\": " + std::to_string(info.watchers);
        } else {
            out += ", \"caller\": " + JsonString(view::Cp437Glyphs(info.caller));
            out += ", \"minutes_left\": " + std::to_string(info.minutes_left);
            out += ", \"visit_seconds\": " + std::to_string(info.visit_seconds);
            out += ", \"line\": " + JsonString(view::Cp437Glyphs(info.line));
            out += ", \"watchers\": " + std::to_string(info.watchers);
            // The holder is the JSON value null, without quotes, while nobody has the keys, so it
            // cannot be confused with a user of that name.
            out += ", \"keys_holder\": " +
                   (info.keys_held ? JsonString(console::UserName(info.keys_holder)) : "null");
            out += std::string(", \"recorded\": ") + (info.recorded ? "true" : "false");
        }
        out += "}";
    }
    out += first ? "]" : "\n]";
    out += ", \"notes\": [";
    for (std::size_t k = 0; k < list.notes.size(); ++k)
        out += (k == 0 ? "\n  " : ",\n  ") + JsonString(console::Visible(list.notes[k]));
    out += list.notes.empty() ? "]}\n" : "\n]}\n";
    std::fputs(out.c_str(), stdout);
}

int Who(bool json) {
    const console::DoorList list = console::ListDoors();
    if (json) {
        WhoJson(list);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Notes go to standard error, apart from the table on standard output. The JSON form carries
    // them inside its own object instead.
    for (const std::string& note : list.notes)
        std::fprintf(stderr, "brltool: %s\n", console::Visible(note).c_str());
    // Finding no door is a normal answer and exits with 0, not an error.
    if (list.doors.empty()) {
        std::puts("No running door that you may watch.");
        return 0;
    }
    std::puts("NODE  CALLER                        LEFT     VISIT    LINE     WATCHED");
    for (const console::DoorOnNode& door : list.doors) {
        const console::protocol::Info& info = door.info;
        // Doors that did not answer and doors still waiting have no visit to describe, so each
        // gets its node and one sentence in place of the columns.
        if (!door.answered) {
            std::printf("%4d  %s\n", info.node, NotAnswered(door).c_str());
            continue;
        }
        if (info.waiting) {
            std::printf("%4d  %s\n", info.node, Waiting(door).c_str());
            continue;
        }
        // Built up in steps. With two watchers, the keys held by a user named sysop and the visit
        // recorded, it ends as "yes, sysop has the keys (2 watching); recorded".
        std::string watched = "no";
        if (info.watchers > 0) {
            watched = info.keys_held
                          ? "yes, " + console::UserName(info.keys_holder) + " has the keys"
                          : "yes";
            if (info.watchers > 1) watched += " (" + std::to_string(info.watchers) + " watching)";
        }
        char left[16];
        std::snprintf(left, sizeof left, "%d min", info.minutes_left);
        // A recorded visit says so after who watches it.
        if (info.recorded) watched += "; recorded";
        // The caller and line texts are CP437 and are padded by Column; the other two are plain
        // ASCII, so a printf width is enough for them.
        std::printf("%4d  %s  %-7s  %-7s  %-7s  %s\n", info.node, Column(info.caller, 28).c_str(),
                    left, Duration(info.visit_seconds).c_str(), Column(info.line, 7).c_str(),
                    watched.c_str());
    }
    return 0;
}

int Watch(const std::string& node_text) {
    char* end = nullptr;
    const long node = std::strtol(node_text.c_str(), &end, 10);
    // The whole text must be a number: "12x" is refused because end stops at the x. A number too
    // large for long comes back as the largest long, which the upper limit refuses as well.
    if (node_text.empty() || *end != '\0' || node < 1 || node > 255) {
        std::fprintf(stderr, "brltool: watch: NODE must be a node number from 1 to 255, not '%s'\n",
                     console::Visible(node_text).c_str());
        return 2;
    }
    return console::WatchNode(static_cast<int>(node));
}

}  // namespace

// The command lines here repeat those in Usage, which goes to standard error after a mistake. A
// new or changed command has to be entered in both, and in the dispatch and the list of names in
// main.
constexpr std::string_view kHelp =
    "Usage: brltool demo DIR [--local]   create a demo BBS in DIR\n"
    "       brltool show FILE            print the fields of CONFIG.<n>, SXDOOR.<n> or "
    "UPLOAD.DAT\n"
    "       brltool ansi [--rgb] FILE    show a colour-coded text on this terminal\n"
    "       brltool who [--json]         list the running doors you may watch\n"
    "       brltool watch NODE           watch a running door, with the sysop's keys\n"
    "The sysop's tools of brldoor and brlutil. FILE may be a DOS name (C:\\BBS\\CONFIG.1)\n"
    "with BRL_DRIVE_<L> set. Options: --help, --version (alone). See brltool(1).\n";

// Matches each command together with its exact number of arguments and returns its result as the
// exit status. Whatever fits no form falls through to the end.
int main(int argc, char** argv) {
    if (dos::AnswerHelpOrVersion(argc, argv, "brltool", kHelp)) return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "demo") {
        // The option is accepted only after the directory. Any other third argument ends in the
        // usage text before anything is written.
        bool local = args.size() == 3 && args[2] == "--local";
        if (args.size() > 3 || (args.size() == 3 && !local)) return Usage();
        return Demo(args[1], local);
    }
    if (args.size() == 2 && args[0] == "show") return Show(args[1]);
    if (args.size() == 2 && args[0] == "ansi") return Ansi(args[1], false);
    if (args.size() == 3 && args[0] == "ansi" && args[1] == "--rgb") return Ansi(args[2], true);
    if (args.size() == 1 && args[0] == "who") return Who(false);
    if (args.size() == 2 && args[0] == "who" && args[1] == "--json") return Who(true);
    if (args.size() == 2 && args[0] == "watch") return Watch(args[1]);
    // Reached only when no form matched. A known command with wrong arguments gets just the usage
    // text, while an unknown one is named first; with no arguments at all, there is nothing to
    // name.
    const std::string_view commands[] = {"demo", "show", "ansi", "who", "watch"};
    if (!args.empty() &&
        std::find(std::begin(commands), std::end(commands), args[0]) == std::end(commands)) {
        std::fprintf(stderr, "brltool: unknown command '%s'\n", console::Visible(args[0]).c_str());
    }
    return Usage();
}
