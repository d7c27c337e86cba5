// The paths both programs keep when they confine themselves, found the way
// they find their files: the BBS's drives, DOS names as host paths, the log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sandbox/confinement.h"

namespace sandbox {

// The current directory (BRL.CFG's, and what its names are relative to) and
// every drive BRL_DRIVE_<L> maps, to be read; /dev/null (NUL) and the time
// zone's files, read when they change.
std::vector<AllowedPath> BbsReadPaths();

// The host path of a DOS name of a file, or empty when it names none.
std::string HostPathOf(std::string_view dos_name);
std::string DirectoryOf(const std::string& path);

// The upload log's directory and the logo's, DOS names as BRL.CFG's settings
// give them, to be read. Nothing for a name that is empty or names no file.
void AddListingDirectories(std::vector<AllowedPath>& paths, std::string_view upload_directory,
                           std::string_view logo);

// A file written to by name for the rest of the run (the capture file, a log
// file): the file itself when it is there; else its directory, where it may
// be made. Nothing for an empty path.
void AddWrittenFile(std::vector<AllowedPath>& paths, const std::string& path);

// The log file BRL_LOG names, when the log goes to one: its directory, where
// it is made anew after logrotate moved it away.
void AddLogFile(std::vector<AllowedPath>& paths);

// syslog's socket, when the log goes there: connected to again after the
// daemon restarted.
void AddSyslogSocket(std::vector<AllowedPath>& paths);

}  // namespace sandbox
