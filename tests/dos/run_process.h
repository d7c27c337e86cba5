// Runs a program as a child process in a given directory with changes to the
// environment, and collects its exit status and both output streams.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace testutil {

// A status of -1 with both texts empty also comes back when the pipes cannot be made. 126 and 127
// may be set by the child side itself, for a failed chdir or exec.
struct ProcessResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out, err;
};

// env: name -> value; a value of std::nullopt removes the setting.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd,
                                const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Names listed in env are left out here, so a changed setting does not appear twice and a
        // removed one is simply not added again.
        if (!env.count(name)) envs.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (value) envs.push_back(name + "=" + *value);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers are taken once envs is complete, since a growing vector could move its strings.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // There is no PATH search, and a relative program path is resolved from cwd because the
        // chdir came first.
        execve(program.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the stream and the
    // loop would not finish.
    close(out[1]);
    close(err[1]);
    ProcessResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    // Both pipes are drained together, because a child blocked on one full pipe would never close
    // the other.
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace testutil
