// SPDX-License-Identifier: MIT
// Starts a program in a pseudo-terminal of its own, the way a terminal
// window starts a shell, and watches it begin its wait for a key. Shared by
// the POSIX suite, the benchmark's measuring tool and the driver that runs
// the Windows build under Wine. Linux.
#ifndef HELLO_TESTS_PTY_START_IN_PTY_H
#define HELLO_TESTS_PTY_START_IN_PTY_H

#include <chrono>
#include <functional>
#include <string>

#include <sys/types.h>
#include <termios.h>

namespace pty {

// For Launch::in, out and err: the terminal itself, or no stream at all;
// or the terminal opened anew from its master (TIOCGPTPEER) for reading
// only, with no other flag: a descriptor whose file status flags are 0,
// as no open() on a 64-bit kernel makes one (it adds O_LARGEFILE).
constexpr int terminal = -1;
constexpr int closed = -2;
constexpr int read_only_peer = -3;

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
// failure; the child exits with status 127 if it cannot exec, or cannot
// open a read_only_peer.
Child spawn(char *const argv[], const Launch &how);

bool same_settings(const termios &a, const termios &b);

// Closes every descriptor from `lowest` up, as a child does before it
// execs; safe between fork and exec.
void close_from(int lowest);

// Reads what the screen shows now, without waiting; appends it to
// `screen` unless that is null.
void drain(int master, std::string *screen);

// What a stand-in shell does, for start_as_job().
struct JobShell {
    // Whenever the job stops, the shell takes the terminal back and puts
    // its own settings back, as bash does.
    bool takes_terminal_on_stop = false;
    // Then, if set, this runs in the shell: what it does with the stopped
    // job (it may give it the terminal again and continue it).
    std::function<void(pid_t job, int status)> after_stop;
};

// For Launch::prepare: the child becomes a stand-in for a shell with job
// control, as little of one as the tests need. It forks the rest of the
// child as a job in a foreground process group of its own, waits for it,
// and ends the way the job ended; only the job returns from here, to go
// on to exec. Its parent being in the same session, the job's group is
// not orphaned, so the terminal's stop signals and a read from the
// background stop it. The shell ignores SIGHUP and SIGTTOU from before the
// fork: a hangup never ends it before the job, and it may set the terminal
// from the background. On SIGUSR1 it takes the terminal from its job
// without stopping it, as a shell does once it takes a job for finished;
// on SIGUSR2 it gives it back. The job leaves with the signal actions and
// mask the child had.
void start_as_job(const JobShell &shell);

// Ends the process the way a waited-for process ended: by the same signal,
// or with the same exit status.
[[noreturn]] void end_like(int status);

enum class Began { waiting, ended, timed_out };

// Waits until the child has changed the terminal's settings, that is,
// until its wait for a key has begun, draining the screen meanwhile. If it
// ends first, its wait status is stored in `status`.
Began wait_for_key_wait(const Child &child, std::chrono::milliseconds limit,
                        int &status, std::string *screen);

} // namespace pty

#endif
