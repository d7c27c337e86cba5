// DOS file names on the host. The BBS files name things the DOS way
// ("C:\BBS\DATA\UPLOAD.DAT"); this turns such a name into a host path:
//  - "\" and "/" both separate, and a run of separators counts as one;
//  - a drive letter maps through the setting BRL_DRIVE_<L> (for example
//    BRL_DRIVE_C=/srv/bbs); an unmapped drive is an invalid drive;
//  - a name that starts with a separator and has no drive is rooted at "/",
//    so host absolute paths work as they are; other names are relative to
//    the current directory;
//  - every component that has no exact match is matched case-blind against
//    its directory, as DOS names are case-blind, and trailing spaces are
//    dropped unless a name with them exists;
//  - CON (the console) and NUL (the null device) are devices in any
//    directory and with any extension, as on DOS.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/errors.h"

namespace dos {

enum class NameKind { kFile, kConsole, kNull };

struct HostName {
    int error = 0;  // a DOS number; 0 when the name could be mapped
    NameKind kind = NameKind::kFile;
    std::string path;  // the host path of a file (empty for a device)
};

// The host path of a DOS name, or the DOS number that says why there is none.
[[nodiscard]] HostName ToHostName(std::string_view dos_name);

// Keeps what the name resolves to now, so that ToHostName gives the same
// host path once this process may no longer list the directories on the
// way (a confined program). ForgetKeptNames is for tests.
void KeepName(std::string_view dos_name);
void ForgetKeptNames();

// For a name on a drive letter that BRL_DRIVE_<L> does not map, the note that
// tells the sysop which setting to make, for example
//   drive C: is not mapped: set BRL_DRIVE_C to its Linux directory, for example
//   BRL_DRIVE_C=/srv/bbs
std::string UnmappedDriveHint(std::string_view dos_name);

// For a file that was not found, the note that says where it was looked for
// on this machine, for example
//   the logo C:\BBS\LOGO.ANS was looked for as /srv/bbs/BBS/LOGO.ANS
// (what: "the logo"), or the UnmappedDriveHint when its drive is not mapped.
std::string LookedForNote(std::string_view what, std::string_view dos_name);

// After the report of a failed file operation on a DOS name, the note that
// names the Linux path it was tried as, for example
//   C:\BBS\NODE1\SXDOOR.1 is /srv/bbs/BBS/NODE1/SXDOOR.1 on this machine; brldoor
//   runs as user bbs (uid 1001), which may not create or replace it: see the
//   rights on the file and on its directories
// The user is named for an access error; a file not found gives the
// LookedForNote, a drive not mapped the UnmappedDriveHint. what ("the node
// configuration") goes in front of the name when given. Empty for the
// console and for a name no path stands for.
std::string HostPathNote(int dos_error, Operation op, std::string_view dos_name,
                         std::string_view what = {});

// The user this program runs as: "user bbs (uid 1001)", or "uid 1001" for a
// uid without a name. Looked up at the first call, which a program that
// confines itself makes before it does.
const std::string& RunningUser();

// The value of an environment setting, at most 255 characters; empty when
// unset.
std::string GetEnv(std::string_view name);

}  // namespace dos
