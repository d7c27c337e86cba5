// What the confinement's system-call filter adds to each system call: the
// calls a door makes most (poll, read on a socket, a cheap call late in the
// filter), timed in a process before and after it confines itself as the
// door does; and an ioctl, a call whose arguments the filter looks at, which
// the kernel cannot take from its cache of the filter's answers. Also the
// confinement's own cost, the filter loaded.
//
//   bench_filter [N]     N calls of each (default 2000000)
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sandbox/confinement.h"

namespace {

struct Figures {
    double poll_ns, recv_ns, getppid_ns, ioctl_ns;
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
    int waiting = 0;
    for (int i = 0; i < n; ++i) ioctl(fd, FIONREAD, &waiting);
    auto t4 = Clock::now();
    f.poll_ns = each(t0, t1);
    f.recv_ns = each(t1, t2);
    f.getppid_ns = each(t2, t3);
    f.ioctl_ns = each(t3, t4);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000000;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
    const Figures before = Measure(n, sv[0]);
    // The visit's confinement, part by part.
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::micro>(b - a).count();
    };
    std::string why;
    const auto c0 = Clock::now();
    const bool no_new_privileges = sandbox::ForbidNewPrivileges(&why);
    const auto c1 = Clock::now();
    const int landlock = sandbox::LimitPaths({}, &why, true);
    const auto c2 = Clock::now();
    const bool filtered = sandbox::LimitSystemCalls(sandbox::Profile::kVisit, &why);
    const auto c3 = Clock::now();
    if (!no_new_privileges || !filtered) {
        std::fprintf(stderr, "the filter could not be put on here: %s\n", why.c_str());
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
    std::printf("ioctl FIONREAD %5.1f ns  %6.1f ns  %+6.1f ns\n", before.ioctl_ns, after.ioctl_ns,
                after.ioctl_ns - before.ioctl_ns);
    std::printf(
        "the visit's confinement: no new privileges %.1f us, Landlock %.1f us (ABI %d), "
        "the filter %.1f us\n",
        us(c0, c1), us(c1, c2), landlock, us(c2, c3));
    return 0;
}
