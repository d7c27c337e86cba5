/*
 * Builds the lists of paths and uses that LimitPaths in landlock.cpp turns into Landlock rules.
 * BbsReadPaths starts a list and the Add functions append to the caller's, so their order does not
 * matter. Each looks at the environment and the file system as they are at the call. LimitPaths
 * skips a path it cannot open, so a file that does not exist yet has to be covered through its
 * directory.
 */
#include "platform/sandbox/program_paths.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>

#include <utility>

#include "platform/dos/event_log.h"
#include "platform/dos/names.h"

namespace sandbox {

std::vector<AllowedPath> BbsReadPaths() {
    // Landlock ties the rule to the directory opened for it, so a later change of directory does
    // not move this grant.
    std::vector<AllowedPath> paths{{".", PathUse::kRead}};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string drive = dos::GetEnv(std::string("BRL_DRIVE_") + letter);
        if (!drive.empty()) paths.push_back({drive, PathUse::kRead});
    }
    paths.push_back({"/dev/null", PathUse::kDevice});
    paths.push_back({"/etc/localtime", PathUse::kRead});
    paths.push_back({"/usr/share/zoneinfo", PathUse::kRead});
    return paths;
}

std::string HostPathOf(std::string_view dos_name) {
    if (dos_name.empty()) return {};
    const dos::HostName host = dos::ToHostName(dos_name);
    return host.error == 0 && host.kind == dos::NameKind::kFile ? host.path : std::string();
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "/cap.txt" gives "/", where substr would give an empty path; "/var/log/brl" gives
    // "/var/log".
    return slash == 0 ? "/" : path.substr(0, slash);
}

void AddListingDirectories(std::vector<AllowedPath>& paths, std::string_view upload_directory,
                           std::string_view logo) {
    if (std::string path = HostPathOf(upload_directory); !path.empty())
        paths.push_back({std::move(path), PathUse::kRead});
    if (const std::string path = HostPathOf(logo); !path.empty())
        paths.push_back({DirectoryOf(path), PathUse::kRead});
}

void AddWrittenFile(std::vector<AllowedPath>& paths, const std::string& path) {
    if (path.empty()) return;
    struct stat st {};
    // A rule on the file itself leaves its neighbours out, but does not cover a new file put at
    // the same path.
    if (stat(path.c_str(), &st) == 0)
        paths.push_back({path, PathUse::kDevice});
    else
        paths.push_back({DirectoryOf(path), PathUse::kAppend});
}

void AddLogFile(std::vector<AllowedPath>& paths) {
    if (dos::EventLogTarget() != dos::LogTarget::kFile) return;
    // The directory, not the file: logrotate moves the file away, and the
    // next event makes it anew at its path.
    const std::string path = dos::GetEnv("BRL_LOG");
    struct stat st {};
    // A device or pipe is granted by itself, which spares a grant to create files in its
    // directory, such as /dev.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        paths.push_back({path, PathUse::kDevice});
    else
        paths.push_back({DirectoryOf(path), PathUse::kAppend});
}

void AddSyslogSocket(std::vector<AllowedPath>& paths) {
    if (dos::EventLogTarget() != dos::LogTarget::kSyslog) return;
    // Where the daemon makes its socket again when it restarts: /dev/log's
    // directory, and the directory of the socket it leads to.
    paths.push_back({"/dev", PathUse::kResolveUnix});
    // realpath allocates the result, hence the free; it is null when there is no socket now, and
    // /dev alone is granted.
    if (char* real = realpath(_PATH_LOG, nullptr)) {
        paths.push_back({DirectoryOf(real), PathUse::kResolveUnix});
        free(real);
    }
}

}  // namespace sandbox
