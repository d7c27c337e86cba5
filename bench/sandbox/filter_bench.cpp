// What the confinement's system-call filter adds to each system call: the
// calls a door makes most (poll, read on a socket, a cheap call late in the
// filter), timed in a process before and after it confines itself as the
// door does.
//
//   bench_filter [N]     N calls of each (default 2000000)
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/sandbox/confinement.h"

namespace {

struct Figures {
    double poll_ns, recv_ns, getppid_ns;
};

Figures Measure(int n, int fd) {
    using Clock = std::chrono::steady_clock;
    auto each = [n](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::nano>(b - a).count() / n;
    };
    char byte;
    Figures f{};
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 0);
    }
    auto t1 = Clock::now();
    for (int i = 0; i < n; ++i) recv(fd, &byte, 1, MSG_DONTWAIT);
    auto t2 = Clock::now();
    for (int i = 0; i < n; ++i) syscall(SYS_getppid);
    auto t3 = Clock::now();
    f.poll_ns = each(t0, t1);
    f.recv_ns = each(t1, t2);
    f.getppid_ns = each(t2, t3);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000000;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
    const Figures before = Measure(n, sv[0]);
    const sandbox::ConfinementOutcome outcome = sandbox::Confine({}, sandbox::Profile::kVisit);
    if (!outcome.system_calls) {
        std::fprintf(stderr, "the filter could not be put on here\n");
        return 1;
    }
    const Figures after = Measure(n, sv[0]);
    std::printf("system call      free     confined   the filter's share\n");
    std::printf("poll          %6.1f ns  %6.1f ns  %+6.1f ns\n", before.poll_ns, after.poll_ns,
                after.poll_ns - before.poll_ns);
    std::printf("recv (empty)  %6.1f ns  %6.1f ns  %+6.1f ns\n", before.recv_ns, after.recv_ns,
                after.recv_ns - before.recv_ns);
    std::printf("getppid       %6.1f ns  %6.1f ns  %+6.1f ns\n", before.getppid_ns,
                after.getppid_ns, after.getppid_ns - before.getppid_ns);
    return 0;
}
