// SPDX-License-Identifier: MIT
#include "start_in_pty.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pty {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The stand-in shell's terminal and job, for its signal handlers.
int shell_tty = -1;
pid_t shell_job = -1;

extern "C" void take_terminal(int)
{
    ::tcsetpgrp(shell_tty, ::getpgrp());
}

extern "C" void give_terminal(int)
{
    ::tcsetpgrp(shell_tty, shell_job);
}

} // namespace

void start_as_job(const JobShell &shell)
{
    struct sigaction hup {};
    struct sigaction ttou {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &hup);
    ::sigaction(SIGTTOU, &ignore, &ttou);
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    termios own{};
    ::tcgetattr(tty, &own);
    pid_t job = ::fork();
    if (job == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(tty, ::getpgrp());
        ::close(tty);
        ::sigaction(SIGHUP, &hup, nullptr);
        ::sigaction(SIGTTOU, &ttou, nullptr);
        return;
    }
    if (job < 0) {
        ::_exit(125);
    }
    ::setpgid(job, job);
    shell_tty = tty;
    shell_job = job;
    struct sigaction take {};
    take.sa_handler = take_terminal;
    ::sigaction(SIGUSR1, &take, nullptr);
    struct sigaction give {};
    give.sa_handler = give_terminal;
    ::sigaction(SIGUSR2, &give, nullptr);
    int status = 0;
    for (;;) {
        pid_t waited = ::waitpid(job, &status, WUNTRACED);
        if (waited < 0 && errno == EINTR) {
            continue;
        }
        if (waited != job || !WIFSTOPPED(status)) {
            break;
        }
        if (shell.takes_terminal_on_stop) {
            take_terminal(0);
            ::tcsetattr(tty, TCSANOW, &own);
        }
        if (shell.after_stop) {
            shell.after_stop(job, status);
        }
    }
    end_like(status);
}

void end_like(int status)
{
    if (WIFSIGNALED(status)) {
        (void)::signal(WTERMSIG(status), SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::kill(::getpid(), WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

Child spawn(char *const argv[], const Launch &how)
{
    Child child;
    if (::openpty(&child.master, &child.slave, nullptr, nullptr, nullptr) < 0) {
        fail("openpty");
    }
    ::fcntl(child.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(child.slave, F_SETFD, FD_CLOEXEC);
    if (how.settings != nullptr) {
        ::tcsetattr(child.slave, TCSANOW, how.settings);
    }
    ::tcgetattr(child.slave, &child.start);

    child.pid = ::fork();
    if (child.pid < 0) {
        fail("fork");
    }
    if (child.pid == 0) {
        ::setsid();
        if (how.controlling_terminal) {
            ::ioctl(child.slave, TIOCSCTTY, 0);
        }
        std::array<int, 3> streams{how.in, how.out, how.err};
        for (int fd = 0; fd < 3; ++fd) {
            int from = streams[static_cast<std::size_t>(fd)];
            if (from == terminal) {
                from = child.slave;
            } else if (from == read_only_peer) {
                from = ::ioctl(child.master, TIOCGPTPEER, O_RDONLY | O_NOCTTY);
                if (from < 0) {
                    ::_exit(127);
                }
            }
            if (from == closed) {
                ::close(fd);
            } else {
                ::dup2(from, fd);
            }
        }
        close_from(3);
        if (how.prepare) {
            how.prepare();
        }
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    return child;
}

void close_from(int lowest)
{
    // One call where the kernel has close_range (Linux 5.9); else each
    // descriptor the process may have, one by one.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, lowest, ~0U, 0) == 0) {
        return;
    }
#endif
    for (long fd = lowest, end = ::sysconf(_SC_OPEN_MAX); fd < end; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

bool same_settings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

void drain(int master, std::string *screen)
{
    pollfd ready{master, POLLIN, 0};
    std::array<char, 4096> buffer{};
    while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
        ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n <= 0) {
            return;
        }
        if (screen != nullptr) {
            screen->append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
}

Began wait_for_key_wait(const Child &child, std::chrono::milliseconds limit,
                        int &status, std::string *screen)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        drain(child.master, screen);
        termios now{};
        ::tcgetattr(child.slave, &now);
        if (!same_settings(now, child.start)) {
            return Began::waiting;
        }
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            drain(child.master, screen);
            return Began::ended;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Began::timed_out;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace pty
