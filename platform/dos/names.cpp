/*
 * Turns a DOS name into a Linux path, and words the notes that tell the sysop why an operation on
 * such a name failed. ToHostName first looks among the names fixed earlier by KeepName, then falls
 * back on ResolveHostName, which maps the drive, splits the rest into components, picks out
 * devices and matches the components against the disk in turn. The notes go through ToHostName
 * too, so they print the path the name really maps to. The kept names and the text in RunningUser
 * outlive a call, and both must be filled before a program confines itself.
 */
#include "platform/dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "platform/dos/text.h"

namespace dos {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Folds ASCII letters only and ignores the locale: "Logo.ans" equals "LOGO.ANS", while bytes above
// 127 must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// lstat does not follow a final symbolic link, so a dangling link still counts as an existing
// entry. Any failure, a refused directory included, reads as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The entry of directory dir that matches component case-blind; the
// component itself when there is none. Several candidates: the smallest in
// byte order, so the choice never depends on the directory's order. Trailing
// spaces, which DOS ignores in names, are dropped unless a name with them
// exists.
std::string MatchComponent(const std::string& dir, std::string component) {
    std::string joined = dir.empty() ? component : dir + "/" + component;
    // An exact match wins before anything is folded or trimmed, so with both "data" and "DATA" on
    // disk each stays reachable by its own spelling.
    if (component == "." || component == ".." || Exists(joined)) return component;
    while (component.size() > 1 && component.back() == ' ') component.pop_back();
    // Tried again because trimming may have produced an exact name: "LOGO.ANS  " finds LOGO.ANS
    // here without a directory scan.
    joined = dir.empty() ? component : dir + "/" + component;
    if (Exists(joined)) return component;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    // A directory that cannot be listed is no error here; the name goes on as typed, without its
    // trailing spaces.
    if (!d) return component;
    std::vector<std::string> found;
    while (dirent* e = readdir(d)) {
        if (EqualsNoCase(e->d_name, component)) found.emplace_back(e->d_name);
    }
    closedir(d);
    if (found.empty()) return component;
    // Capitals sort before small letters in ASCII, so "DATA" is chosen over "Data", and "Data"
    // over "data".
    return *std::min_element(found.begin(), found.end());
}

// Only the part before the first dot counts: "con.txt" is CON, "CONFIG" is not. Without a dot,
// find gives npos and substr keeps the whole component.
bool IsDeviceName(std::string_view component, std::string_view device) {
    std::string_view base = component.substr(0, component.find('.'));
    return EqualsNoCase(base, device);
}

}  // namespace

std::string GetEnv(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return {};
    return std::string(std::string_view(v).substr(0, Text::kMaxLength));
}

// Must judge a drive as ResolveHostName does: the letter in either case, and a setting that is
// empty counting as unmapped. An empty result means there is nothing to hint at, either because
// the drive is mapped or because the name has no drive letter.
std::string UnmappedDriveHint(std::string_view dos_name) {
    if (dos_name.size() < 2 || dos_name[1] != ':') return {};
    char letter = dos_name[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return {};
    const std::string setting = std::string("BRL_DRIVE_") + letter;
    const char* mapped = std::getenv(setting.c_str());
    if (mapped && *mapped) return {};
    const std::string drive = std::string(1, letter) + ":";
    return "drive " + drive + " is not mapped: set " + setting +
           " to its Linux directory, for example " + setting + "=/srv/bbs";
}

namespace {

std::string Subject(std::string_view what, std::string_view dos_name) {
    std::string subject(what);
    if (!subject.empty()) subject += ' ';
    subject += dos_name;
    return subject;
}

// A host path as the sysop would type it: relative ones from the current
// directory.
std::string AbsolutePath(const std::string& path) {
    // Absolute paths come back untouched. A relative one is joined and tidied as text, without
    // asking the disk: "data/../LOGO.ANS" in /srv/bbs becomes /srv/bbs/LOGO.ANS.
    if (path.empty() || path[0] == '/') return path;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? path : (here / path).lexically_normal().string();
}

std::string_view DeniedVerb(Operation op) {
    switch (op) {
        case Operation::kOpen:
            return "open";
        case Operation::kCreate:
            return "create or replace";
        case Operation::kRead:
            return "read";
        case Operation::kWrite:
            return "write";
        case Operation::kSeek:
        case Operation::kClose:
            break;
    }
    return "use";
}

// The first directory on an absolute path that this program may not enter,
// with its mode and owner ("/srv/bbs/BBS (mode 000, owner root)"); empty
// when every one may be entered, or when that cannot be told.
std::string DirectoryNotEntered(const std::string& path) {
    // Grows the path one part at a time and leaves out the last component: for /srv/bbs/X it tests
    // "/", "/srv" and "/srv/bbs".
    std::filesystem::path so_far;
    for (const std::filesystem::path& part : std::filesystem::path(path).parent_path()) {
        so_far /= part;
        // AT_EACCESS tests the effective user, the one RunningUser names; plain access rules would
        // test the real user.
        if (faccessat(AT_FDCWD, so_far.c_str(), X_OK, AT_EACCESS) == 0) continue;
        // Another error, such as a directory that does not exist, says nothing about rights, so no
        // directory is blamed.
        if (errno != EACCES) return {};
        struct stat st {};
        if (::stat(so_far.c_str(), &st) != 0) return {};
        char mode[8];
        // The mask leaves at most four octal digits, which fit the buffer with their terminator;
        // mode 0 prints as 000.
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 07777));
        std::string owner = "uid " + std::to_string(st.st_uid);
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when the uid has no entry, leaving found null; the numeric
        // owner text then stands.
        if (getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            owner = found->pw_name;
        return so_far.string() + " (mode " + mode + ", owner " + owner + ")";
    }
    return {};
}

}  // namespace

std::string LookedForNote(std::string_view what, std::string_view dos_name) {
    const HostName host = ToHostName(dos_name);
    const std::string drive_hint = UnmappedDriveHint(dos_name);
    // Comes before the test of host.error, since an unmapped drive is such an error too and the
    // hint is the more useful answer.
    if (!drive_hint.empty()) return drive_hint;
    const std::string note = Subject(what, dos_name);
    if (host.error != 0) return note + " is not a name this machine can map";
    const std::string path = AbsolutePath(host.path);
    std::string looked = note + " was looked for as " + path;
    // Not found because a directory on the way may not be entered: the
    // rights, not the name, are what to mend.
    if (const std::string closed = DirectoryNotEntered(path); !closed.empty()) {
        looked += "; ";
        looked += program_invocation_short_name;
        looked += " runs as " + RunningUser() + ", which may not enter " + closed +
                  ": see the rights on that directory";
    }
    return looked;
}

const std::string& RunningUser() {
    // Looked up once: a confined program may no longer read the user database.
    static const std::string user = [] {
        const uid_t uid = geteuid();
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            return std::string("user ") + found->pw_name + " (uid " + std::to_string(uid) + ")";
        return "uid " + std::to_string(uid);
    }();
    return user;
}

std::string HostPathNote(int dos_error, Operation op, std::string_view dos_name,
                         std::string_view what) {
    if (dos_name.empty()) return {};
    const std::string drive_hint = UnmappedDriveHint(dos_name);
    if (!drive_hint.empty()) return drive_hint;
    const HostName host = ToHostName(dos_name);
    if (host.error != 0 || host.kind != NameKind::kFile) return {};
    // While creating, "not found" can only concern the directory, so that case gets its own
    // wording below; other operations get LookedForNote.
    const bool not_found = dos_error == kFileNotFound || dos_error == kPathNotFound;
    if (not_found && op != Operation::kCreate) return LookedForNote(what, dos_name);
    const std::string path = AbsolutePath(host.path);
    std::string note = Subject(what, dos_name) + " is " + path + " on this machine";
    if (not_found) return note + ", in a directory that does not exist";
    if (dos_error != kAccessDenied) return note;
    // Asked before the rights are considered, which would otherwise be blamed for a refusal they
    // did not cause.
    if (RefusedByConfinement(host.path)) {
        note += "; ";
        note += program_invocation_short_name;
        return note +
               " is confined and opens no file by name after its start-up (BRL_SANDBOX=off "
               "leaves it unconfined)";
    }
    struct stat st {};
    // Opening or reading a directory or a device can be denied whatever its rights are, so the
    // kind of file is named instead. stat follows links, so the target is what counts.
    if ((op == Operation::kOpen || op == Operation::kRead) && ::stat(path.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode)) {
        return note + ", which is not an ordinary file";
    }
    note += "; ";
    note += program_invocation_short_name;
    note += " runs as " + RunningUser() + ", which may not ";
    note += DeniedVerb(op);
    return note + " it: see the rights on the file and on its directories";
}

namespace {

// A DOS name as it was spelled, with its whole resolution: error, kind and path.
struct KeptName {
    std::string dos_name;
    HostName host;
};

std::vector<KeptName>& KeptNames() {
    static std::vector<KeptName> names;
    return names;
}

// Declared ahead because KeepName and ToHostName call it before its definition.
HostName ResolveHostName(std::string_view dos_name);

}  // namespace

// The first resolution stands: keeping a name again does not refresh it. Failures are kept as
// well, so a name on an unmapped drive goes on giving kInvalidDrive until ForgetKeptNames.
void KeepName(std::string_view dos_name) {
    for (const KeptName& kept : KeptNames())
        if (kept.dos_name == dos_name) return;
    KeptNames().push_back({std::string(dos_name), ResolveHostName(dos_name)});
}

void ForgetKeptNames() {
    KeptNames().clear();
}

HostName ToHostName(std::string_view dos_name) {
    // Compared byte for byte, so "C:\A" kept does not serve "c:\a"; that spelling is resolved
    // afresh.
    for (const KeptName& kept : KeptNames())
        if (kept.dos_name == dos_name) return kept.host;
    return ResolveHostName(dos_name);
}

namespace {

// With BRL_DRIVE_C=/srv/bbs, "c:\data\x.dat" starts at /srv/bbs and gets "data" and "x.dat"
// appended, each in its spelling on disk. Only a bad or unmapped drive sets error; a missing file
// still yields a path, as creating one needs.
HostName ResolveHostName(std::string_view dos_name) {
    HostName out;
    std::string base;  // "" = current directory
    std::string_view rest = dos_name;
    if (rest.size() >= 2 && rest[1] == ':') {
        char letter = rest[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') {
            out.error = kInvalidDrive;
            return out;
        }
        std::string setting = "BRL_DRIVE_";
        setting += letter;
        const char* mapped = std::getenv(setting.c_str());
        if (!mapped || !*mapped) {
            out.error = kInvalidDrive;
            return out;
        }
        // Trailing slashes go, "/srv/" becoming "/srv", but a lone "/" stays, since an empty base
        // would mean the current directory.
        base = mapped;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        rest.remove_prefix(2);
    } else if (!rest.empty() && IsSeparator(rest[0])) {
        base = "/";
    }

    std::vector<std::string> components;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !IsSeparator(rest[i])) ++i;
        // A separator at the end leaves an empty run, which is not a component: "\A\\B\" gives A
        // and B.
        if (i > start) components.emplace_back(rest.substr(start, i - start));
    }

    // Only the last component can be a device, and it is tested before the disk is consulted, so a
    // file called CON there cannot hide the console.
    if (!components.empty()) {
        if (IsDeviceName(components.back(), "CON")) {
            out.kind = NameKind::kConsole;
            return out;
        }
        if (IsDeviceName(components.back(), "NUL")) {
            out.kind = NameKind::kNull;
            return out;
        }
    }

    std::string path = base;
    for (const std::string& c : components) {
        // Each component is looked up under the prefix already matched, so the directory searched
        // has its true spelling. Below a missing directory the remaining names stay as typed,
        // apart from trailing spaces.
        std::string matched = MatchComponent(path, c);
        if (path.empty()) {
            path = matched;
        } else {
            // The root already ends in a slash; adding another would give "//srv".
            if (path.back() != '/') path += '/';
            path += matched;
        }
    }
    // An empty path is the current directory. Built as a new string rather
    // than assigned into the one being joined, which GCC 12 misreads at -O3
    // as an overlapping copy (-Wrestrict).
    out.path = path.empty() ? std::string(".") : std::move(path);
    return out;
}

}  // namespace

}  // namespace dos
