// SPDX-License-Identifier: MIT
// Runs a console program (here: the Windows build under Wine) with a fresh
// pseudo-terminal as its console, controlling terminal and standard input,
// and its stdout and stderr in files; types one key once the program is
// waiting for it, and reports how the program ended. Built for the build
// machine, not for the target.
//
//   console_run KEY STDOUT_FILE STDERR_FILE COMMAND [ARGS...]
//
// KEY is the bytes a terminal sends for the key, in hex: "78" for x,
// "1b5b41" for the up arrow; they are typed at once, as a terminal does.
// COMMAND is a path: it is not looked up in PATH.
//
// Exit status: the program's own, or 101 if it never began to wait for a
// key, 102 if it ended before the key, 103 if the key did not end it, 104
// if a signal did, 105 if it could not be started.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn.h"

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Wine's first start in a prefix, on a loaded two-core machine, is slow.
constexpr seconds patience{90};
// How long a program that is not waiting gets to end by itself.
constexpr milliseconds grace{500};

// Waits until the program ends or `limit` passes, keeping its console
// drained so that it never blocks on a full terminal; true if it ended.
bool ended(const pty::Child &child, clock::duration limit, int &status)
{
    auto deadline = clock::now() + limit;
    do {
        pty::drain(child.master, nullptr);
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(5));
    } while (clock::now() < deadline);
    return false;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes that "1b5b41" spells; empty if it spells none.
std::string bytes_of(const char *hex)
{
    std::string bytes;
    for (; hex[0] != '\0'; hex += 2) {
        int high = hex_digit(hex[0]);
        int low = hex[1] != '\0' ? hex_digit(hex[1]) : -1;
        if (high < 0 || low < 0) {
            return {};
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

int fail(const char *what, int code)
{
    (void)std::fprintf(stderr, "console_run: %s\n", what);
    return code;
}

int run(const std::string &key, int out, int err, char *const command[])
{
    pty::Launch how;
    how.out = out;
    how.err = err;
    pty::Child child = pty::spawn(command, how);
    close(out);
    close(err);

    int status = 0;
    switch (pty::wait_for_key_wait(child, patience, status, nullptr)) {
    case pty::Began::waiting:
        break;
    case pty::Began::ended:
        return fail("ended without waiting for a key", 101);
    case pty::Began::timed_out:
        kill(child.pid, SIGKILL);
        return fail("never began to wait for a key", 101);
    }
    if (ended(child, grace, status)) {
        return fail("ended before a key was pressed", 102);
    }
    if (write(child.master, key.data(), key.size()) !=
        static_cast<ssize_t>(key.size())) {
        return fail("cannot type", 105);
    }
    if (!ended(child, patience, status)) {
        kill(child.pid, SIGKILL);
        return fail("still waiting after a key", 103);
    }
    if (WIFSIGNALED(status)) {
        return fail(strsignal(WTERMSIG(status)), 104);
    }
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char *argv[])
{
    std::string key = argc > 1 ? bytes_of(argv[1]) : std::string();
    if (argc < 5 || key.empty()) {
        return fail("usage: console_run KEY STDOUT_FILE STDERR_FILE COMMAND...",
                    2);
    }
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        return fail("cannot open the output files", 105);
    }
    try {
        return run(key, out, err, argv + 4);
    } catch (const std::exception &e) {
        return fail(e.what(), 105);
    }
}
