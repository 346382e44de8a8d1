// SPDX-License-Identifier: MIT
// Runs the built program the way a user meets it: in a pseudo-terminal of
// its own, with its standard streams where a test wants them, so that a
// test can type at it and read back the screen, the redirected files, the
// terminal's settings and the exit status. Every wait here is bounded.
#ifndef HELLO_TESTS_POSIX_SESSION_H
#define HELLO_TESTS_POSIX_SESSION_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include "start_in_pty.h"

namespace pty {

using std::chrono::milliseconds;

// Long enough for a loaded machine; a correct run never comes near it.
constexpr milliseconds patience{10000};
// How long a faulty program gets to show itself: writing more, or ending
// before a key. A correct program passes however slow the machine is.
constexpr milliseconds grace{300};

// ReadOnlyPeer: the terminal, on a descriptor of its own open for reading
// only and with no other file status flag (F_GETFL gives 0). Descriptor:
// one of the test's own, Options::stdin_descriptor.
enum class Input {
    Terminal,
    ReadOnlyPeer,
    File,
    Pipe,
    OpenPipe,
    DevNull,
    Descriptor
};
enum class Output { Terminal, File, Pipe, BrokenPipe, DevFull, Closed };

struct Options {
    std::vector<std::string> args; // after argv[0]
    Input stdin_from = Input::Terminal;
    std::string stdin_data;    // what a File or Pipe on stdin holds; an
                               // OpenPipe's writer stays open, so a read
                               // would wait rather than see its end
    int stdin_descriptor = -1; // what Input::Descriptor gives; the test
                               // keeps it and closes it
    Output stdout_to = Output::Terminal;
    // False: a session of its own with no controlling terminal at all, as
    // under a service manager or cron.
    bool controlling_terminal = true;
    // True: a job in the foreground process group under a session leader,
    // as a shell starts it, instead of the session leader itself.
    bool as_shell_job = false;
    // With as_shell_job: the leader takes the terminal back whenever the
    // job stops, as an interactive shell does.
    bool shell_takes_terminal_on_stop = false;
    // The terminal's settings at start; the pty's defaults if empty.
    std::optional<termios> terminal;
    // Signals the program is started ignoring, as nohup does for SIGHUP,
    // and blocking.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    // How many descriptors past the standard three it inherits open, so
    // that the terminal it opens gets a high number.
    int inherited_descriptors = 0;
    // RLIMIT_NOFILE, if not 0: how many descriptors it may have open.
    int descriptor_limit = 0;
    // Runs in the child last, just before the program is executed, as the
    // program: what a test needs of its start that the above does not give.
    std::function<void()> before_exec;
    // Not the program but this interactive shell ("bash" or "dash"), with
    // job control, a prompt of "$ " and an empty environment; the test
    // types command lines at it.
    std::string shell;
};

// An exit status as waitpid reports it.
struct Status {
    int raw = 0;
    bool exited(int code) const;
    bool killed_by(int sig) const;
};

std::string describe(const Status &status);

// The program under test: the one built beside the tests, or the one that
// HELLO_TEST_PROGRAM names.
const char *program();

// The kernel's settings for a new pty: what a shell hands a program.
termios default_terminal();

std::string describe(const termios &t);
// The program's mode while it waits: no line editing, echo or signal keys.
bool key_mode(const termios &t);
// Exactly the program's key-reading mode, made from the settings it found
// as the manual page gives it.
termios key_mode_from(termios found);

// Whether the process is stopped, as a shell learns from waitpid.
bool is_stopped(pid_t pid);
// Whether a signal sent to the process still waits to be handled or
// discarded by it: its own pending set or its process's is not empty.
bool has_pending_signals(pid_t pid);
// Checks `done` every millisecond until it holds (true) or patience runs
// out (false).
bool eventually(const std::function<bool()> &done);

// The processor time the process has used, user and system, in ticks.
long cpu_ticks(pid_t pid);
// The first child of the process, or -1 if it has none.
pid_t first_child(pid_t pid);
// The parent of the process, or -1 once it is gone.
pid_t parent_of(pid_t pid);

// For Options::before_exec: a /dev of its own with nothing in it, as in a
// container or a chroot that mounts a minimal one, so that /dev/tty cannot
// be opened. Exits with status 126 where it cannot be made.
void without_dev_tty();
// Whether a process may make a mount namespace of its own here.
bool mount_namespaces();

// Every core busy with a loop of its own, for as long as it lives: a
// race between the program and the signals sent to it shows far more
// often when the program may be put off the processor at any point.
class BusyCores {
  public:
    BusyCores();
    ~BusyCores();
    BusyCores(const BusyCores &) = delete;
    BusyCores &operator=(const BusyCores &) = delete;

  private:
    std::vector<pid_t> children_;
};

class Session {
  public:
    explicit Session(Options options = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Waits until the program has put the terminal into its key-reading
    // mode and sleeps in its wait for a key, and all it wrote before is on
    // the screen. False if it ended or the time ran out first.
    bool wait_for_key_wait();
    // Does `poke` `times` times, and after each watches the terminal's
    // settings without a pause, from another processor than the
    // program's, so that even a moment out of key mode shows: false at
    // the first look that finds them out of it.
    bool stays_in_key_mode(const std::function<void()> &poke, int times);
    // Waits until the terminal is in the program's key mode, whatever it
    // was in before (a shell's line editor changes it too).
    bool wait_for_key_mode();
    // True while the program has not ended.
    bool running();
    // Reads the screen until it holds at least `bytes` bytes or the time
    // runs out, and returns all of it so far.
    std::string screen(std::size_t bytes);
    // Reads the screen until `text` stands on it at `from` or later; false
    // if the time runs out first.
    bool wait_for_text(std::string_view text, std::size_t from = 0);
    // Everything on the screen: once the program has ended, all it wrote;
    // while it runs, all that arrives before a pause of `grace`.
    std::string final_screen();
    void type(std::string_view keys);
    // Sends `sig` to the program: with as_shell_job the job, not the
    // stand-in shell that runs it.
    void signal(int sig);
    // Gives the terminal a new window size, as a terminal window does when
    // it is resized: the kernel sends SIGWINCH to the foreground group.
    void resize(unsigned short rows, unsigned short cols);
    // With as_shell_job: the leader takes the terminal from the job, or
    // gives it back, without stopping or continuing it.
    void take_terminal_back();
    void give_terminal_to_job();
    // Sends `sig` to the terminal's foreground process group, as the shell
    // does for a job.
    void signal_job(int sig);
    // The leader of the terminal's foreground process group.
    pid_t job() const;
    // The process started: the program, or the shell that runs it.
    pid_t pid() const
    {
        return pid_;
    }
    // The program itself: with as_shell_job the stand-in shell's job, or
    // -1 before the shell has started it.
    pid_t program_pid() const;
    // Waits until the process is stopped; false if the time ran out.
    bool wait_until_stopped(pid_t pid);
    // Waits until the process has ended; false if the time ran out.
    bool wait_until_gone(pid_t pid);
    // Puts these settings in place, as a shell does while a job is stopped.
    void set_terminal(const termios &settings);
    // Waits until the terminal's settings are those it started with again
    // while the program still runs (it stopped, say). False if the time ran
    // out first.
    bool wait_until_restored();
    // Closes the terminal's master side, as a closed terminal window does.
    void hang_up();
    // Waits for the program to end; empty if it did not within patience.
    std::optional<Status> wait();
    // The same after keys were typed, but empty at once if the program
    // has read from the terminal since its wait began and is asleep in its
    // wait again for `grace`: a key it took without ending.
    std::optional<Status> wait_after_key();

    termios terminal() const;
    termios terminal_at_start() const
    {
        return start_;
    }
    // The file status flags (O_NONBLOCK and the like) of the terminal's
    // descriptor that the program shares as its stdin, stdout and stderr.
    int shared_flags() const;
    int shared_flags_at_start() const
    {
        return start_flags_;
    }
    std::string stdout_text() const;
    std::string stderr_text() const;
    // What the program left unread on stdin: its file offset, and a pipe's
    // content.
    off_t stdin_offset() const;
    std::string stdin_left();
    // Bytes left unread on the terminal after the program ended, as the
    // shell would read them next.
    std::string unread_input() const;

  private:
    std::string dir_;
    int master_ = -1;
    int slave_ = -1;
    int stdin_keep_ = -1;   // our side of a File or Pipe on stdin
    int stdin_writer_ = -1; // the writer of an OpenPipe
    int stdout_keep_ = -1;  // our read side of a Pipe on stdout
    pid_t pid_ = -1;
    bool as_shell_job_ = false;
    std::optional<Status> status_;
    std::string screen_;
    termios start_{};
    int start_flags_ = 0;
    long read_at_wait_ = -1; // bytes the program had read when it waited

    void read_screen(milliseconds timeout);
    // Reads the screen until all written to the terminal so far is on it.
    bool catch_up_screen();
};

} // namespace pty

#endif
