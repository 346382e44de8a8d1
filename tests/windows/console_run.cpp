// SPDX-License-Identifier: MIT
// Runs a console program (here: the Windows build under Wine) with a fresh
// pseudo-terminal as its console, controlling terminal and standard input,
// and its stdout and stderr in files; types one key once the program is
// waiting for it, and reports how the program ended. Built for the build
// machine, not for the target.
//
//   console_run STDOUT_FILE STDERR_FILE COMMAND [ARGS...]
//
// Exit status: the program's own, or 101 if it never began to wait for a
// key, 102 if it ended before the key, 103 if the key did not end it, 104
// if a signal did, 105 if it could not be started.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Wine's first start in a prefix, on a loaded two-core machine, is slow.
constexpr seconds patience{90};
// How long a program that is not waiting gets to end by itself.
constexpr milliseconds grace{500};

// Reads and drops what the program shows on its console, so that it never
// blocks on a full terminal.
void drain(int master)
{
    pollfd ready{master, POLLIN, 0};
    char buffer[512];
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 &&
           read(master, buffer, sizeof buffer) > 0) {
    }
}

bool same(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Waits until the program ends or `limit` passes; true if it ended.
bool ended(pid_t pid, int master, clock::duration limit, int &status)
{
    auto deadline = clock::now() + limit;
    do {
        drain(master);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(5));
    } while (clock::now() < deadline);
    return false;
}

int fail(const char *what, int code)
{
    (void)std::fprintf(stderr, "console_run: %s\n", what);
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        return fail("usage: console_run STDOUT_FILE STDERR_FILE COMMAND...", 2);
    }
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int master = -1;
    int slave = -1;
    if (out < 0 || err < 0 ||
        openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) {
        return fail("cannot set up the console", 105);
    }
    termios start{};
    tcgetattr(slave, &start);

    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(out, 1);
        dup2(err, 2);
        close_range(3, ~0U, 0);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    close(out);
    close(err);

    int status = 0;
    auto deadline = clock::now() + patience;
    termios now{};
    for (;;) {
        drain(master);
        tcgetattr(slave, &now);
        if (!same(now, start)) {
            break; // the console read has begun
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return fail("ended without waiting for a key", 101);
        }
        if (clock::now() >= deadline) {
            kill(pid, SIGKILL);
            return fail("never began to wait for a key", 101);
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    if (ended(pid, master, grace, status)) {
        return fail("ended before a key was pressed", 102);
    }
    if (write(master, "x", 1) != 1) {
        return fail("cannot type", 105);
    }
    if (!ended(pid, master, patience, status)) {
        kill(pid, SIGKILL);
        return fail("still waiting after a key", 103);
    }
    if (WIFSIGNALED(status)) {
        return fail(strsignal(WTERMSIG(status)), 104);
    }
    return WEXITSTATUS(status);
}
