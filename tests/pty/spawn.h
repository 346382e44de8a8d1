// SPDX-License-Identifier: MIT
// Starts a program in a pseudo-terminal of its own, the way a terminal
// window starts a shell, and watches it begin its wait for a key. Shared by
// the POSIX suite, the benchmark's measuring tool and the driver that runs
// the Windows build under Wine. Linux.
#ifndef HELLO_TESTS_PTY_SPAWN_H
#define HELLO_TESTS_PTY_SPAWN_H

#include <chrono>
#include <functional>
#include <string>

#include <sys/types.h>
#include <termios.h>

namespace pty {

// For Launch::in, out and err: the terminal itself, or no stream at all.
constexpr int terminal = -1;
constexpr int closed = -2;

struct Launch {
    int in = terminal;
    int out = terminal;
    int err = terminal;
    // False: a session of its own with no controlling terminal at all, as
    // under a service manager or cron.
    bool controlling_terminal = true;
    // The terminal's settings at start; the kernel's defaults if null.
    const termios *settings = nullptr;
    // Runs in the child just before it execs, with its streams in place
    // and every other descriptor closed.
    std::function<void()> prepare;
};

struct Child {
    pid_t pid = -1;
    int master = -1; // what is typed, and what the screen shows
    int slave = -1;  // the terminal itself, to read its settings
    termios start{}; // its settings when the child was started
};

// Forks and execs argv[0] in a new session on a new pty. Throws on
// failure; the child exits with status 127 if it cannot exec.
Child spawn(char *const argv[], const Launch &how);

bool same_settings(const termios &a, const termios &b);

// Closes every descriptor from `lowest` up, as a child does before it
// execs; safe between fork and exec.
void close_from(int lowest);

// Reads what the screen shows now, without waiting; appends it to
// `screen` unless that is null.
void drain(int master, std::string *screen);

enum class Began { waiting, ended, timed_out };

// Waits until the child has changed the terminal's settings, that is,
// until its wait for a key has begun, draining the screen meanwhile. If it
// ends first, its wait status is stored in `status`.
Began wait_for_key_wait(const Child &child, std::chrono::milliseconds limit,
                        int &status, std::string *screen);

} // namespace pty

#endif
