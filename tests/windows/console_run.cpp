// SPDX-License-Identifier: MIT
// Runs a console program (here: the Windows build under Wine) with a fresh
// pseudo-terminal as its console, controlling terminal and standard input,
// and its stdout and stderr in files; types at it once the program is
// waiting for a key, and reports how the program ended. Built for the build
// machine, not for the target.
//
//   console_run [--then-x | --job] KEY STDOUT_FILE STDERR_FILE
//               COMMAND [ARGS...]
//
// KEY is the bytes a terminal sends for the key, in hex: "78" for x,
// "1b5b41" for the up arrow; they are typed at once, as a terminal does.
// COMMAND is a path: it is not looked up in PATH.
//
// Without an option, KEY has to end the wait. With --then-x, KEY has to
// leave the program waiting, and an x typed after it ends the wait. With
// --job, the program is the foreground job of a small shell, as at an
// interactive shell with job control, and KEY has to stop it by SIGTSTP;
// the shell then takes the terminal back with its own settings and says
// so, and "fg" is typed at it. Continued, the program has to leave the
// terminal as the shell set it, an x alone has to leave it waiting, and
// Enter after the x ends the wait.
//
// Exit status: the program's own, or 101 if it never began to wait for a
// key, 102 if it ended before the key, 103 if the last key did not end it,
// 104 if a signal did, 105 if it could not be started, 106 if a key ended
// it that had to leave it waiting, 107 if KEY did not stop it by SIGTSTP,
// 108 if it did not leave the terminal as the shell set it after fg.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "start_in_pty.h"

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Wine's first start in a prefix, on a loaded two-core machine, is slow.
constexpr seconds patience{90};
// How long a program that is not waiting gets to end by itself.
constexpr milliseconds grace{500};
// How long a key that has to leave the program waiting gets to end the wait
// all the same: ten times as long as a key takes to end it here, idle, once
// Wine has made its desktop (the suite has it made first).
constexpr seconds settle{2};

// What the shell of --job says when its job stops, before the signal's
// number and a line feed.
constexpr const char *stopped_by = "stopped by signal ";

enum class Plan { key, then_x, job };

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

// In the shell of --job: one line typed at its terminal, without the line
// feed; false at end of file.
bool read_line(std::string &line)
{
    line.clear();
    char c = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line.push_back(c);
    }
}

// In the child, just before it execs: the shell of --job (pty::start_as_job),
// which takes the terminal back with its own settings when the job stops.
// It says so, then waits for "fg", and gives the terminal to the job again
// and continues it. Started as the session's leader instead, the program
// would be alone in an orphaned process group, for which the kernel
// discards the terminal's stop signals.
void run_as_job()
{
    pty::JobShell shell;
    shell.takes_terminal_on_stop = true;
    shell.after_stop = [](pid_t job, int status) {
        std::string said =
            "\n" + (stopped_by + std::to_string(WSTOPSIG(status))) + "\n";
        ssize_t written = write(STDIN_FILENO, said.data(), said.size());
        (void)written; // the driver waits for it: a lost line shows there
        std::string line;
        do {
            if (!read_line(line)) {
                killpg(job, SIGKILL);
                _exit(105);
            }
        } while (line != "fg");
        tcsetpgrp(STDIN_FILENO, job);
        killpg(job, SIGCONT);
    };
    pty::start_as_job(shell);
    // The job: the stops of a fresh login, whatever the test runner's are.
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        (void)std::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

class Console {
  public:
    Console(char *const command[], int out, int err, bool job)
    {
        pty::Launch how;
        how.out = out;
        how.err = err;
        if (job) {
            how.prepare = run_as_job;
        }
        child_ = pty::spawn(command, how);
    }

    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Whatever still runs on the console is killed: the foreground process
    // group (the program and Wine's console) and the process started.
    ~Console()
    {
        if (!ended_) {
            pid_t front = tcgetpgrp(child_.master);
            if (front > 0) {
                kill(-front, SIGKILL);
            }
            kill(child_.pid, SIGKILL);
            waitpid(child_.pid, nullptr, 0);
        }
    }

    pty::Began began_waiting()
    {
        pty::Began began =
            pty::wait_for_key_wait(child_, patience, status_, &screen_);
        ended_ = began == pty::Began::ended;
        return began;
    }

    // Waits until the program ends or `limit` passes, keeping its console
    // drained so that it never blocks on a full terminal; true if it ended.
    bool ended(clock::duration limit)
    {
        return until([] { return false; }, limit);
    }

    // Waits until `done` holds, the program ends or `limit` passes; true if
    // the program ended.
    template <class Done> bool until(Done done, clock::duration limit)
    {
        auto deadline = clock::now() + limit;
        do {
            pty::drain(child_.master, &screen_);
            if (waitpid(child_.pid, &status_, WNOHANG) == child_.pid) {
                ended_ = true;
                return true;
            }
            if (done()) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(5));
        } while (clock::now() < deadline);
        return false;
    }

    bool type(const std::string &keys) const
    {
        return write(child_.master, keys.data(), keys.size()) ==
               static_cast<ssize_t>(keys.size());
    }

    bool has_start_settings() const
    {
        termios now{};
        tcgetattr(child_.slave, &now);
        return pty::same_settings(now, child_.start);
    }

    const std::string &screen() const
    {
        return screen_;
    }
    int status() const
    {
        return status_;
    }

  private:
    pty::Child child_;
    std::string screen_;
    int status_ = 0;
    bool ended_ = false;
};

// Types KEY for --job and follows the job through its stop and fg, up to
// the x typed after it: 0 if the program is still waiting then, else the
// driver's status for what went wrong.
int stop_and_fg(Console &console, const std::string &key)
{
    std::size_t said = std::string::npos;
    auto stopped = [&] {
        said = console.screen().find(stopped_by);
        return said != std::string::npos &&
               console.screen().find('\n', said) != std::string::npos;
    };
    if (!console.type(key)) {
        return fail("cannot type", 105);
    }
    if (console.until(stopped, patience)) {
        return fail("the key ended the wait instead of stopping it", 106);
    }
    if (!stopped()) {
        return fail("the key did not stop it", 107);
    }
    std::size_t from = said + std::strlen(stopped_by);
    std::string sig = console.screen().substr(
        from, console.screen().find_first_of("\r\n", from) - from);
    if (sig != std::to_string(SIGTSTP)) {
        return fail("stopped by a signal other than SIGTSTP", 107);
    }
    if (!console.type("fg\n")) {
        return fail("cannot type", 105);
    }
    if (console.ended(settle)) {
        return fail("ended after fg before a key was pressed", 102);
    }
    if (!console.has_start_settings()) {
        return fail("after fg the terminal is not as the shell set it", 108);
    }
    if (!console.type("x")) {
        return fail("cannot type", 105);
    }
    if (console.ended(settle)) {
        return fail("after fg, x alone ended the wait", 106);
    }
    return 0;
}

int run(Plan plan, const std::string &key, int out, int err,
        char *const command[])
{
    Console console(command, out, err, plan == Plan::job);
    close(out);
    close(err);

    switch (console.began_waiting()) {
    case pty::Began::waiting:
        break;
    case pty::Began::ended:
        return fail("ended without waiting for a key", 101);
    case pty::Began::timed_out:
        return fail("never began to wait for a key", 101);
    }
    if (console.ended(grace)) {
        return fail("ended before a key was pressed", 102);
    }

    std::string last = key;
    if (plan == Plan::then_x) {
        if (!console.type(key)) {
            return fail("cannot type", 105);
        }
        if (console.ended(settle)) {
            return fail("the key ended the wait", 106);
        }
        last = "x";
    } else if (plan == Plan::job) {
        if (int failed = stop_and_fg(console, key); failed != 0) {
            return failed;
        }
        last = "\r"; // Enter
    }

    if (!console.type(last)) {
        return fail("cannot type", 105);
    }
    if (!console.ended(patience)) {
        return fail("still waiting after a key", 103);
    }
    if (WIFSIGNALED(console.status())) {
        return fail(strsignal(WTERMSIG(console.status())), 104);
    }
    return WEXITSTATUS(console.status());
}

} // namespace

int main(int argc, char *argv[])
{
    Plan plan = Plan::key;
    if (argc > 1 && std::strcmp(argv[1], "--then-x") == 0) {
        plan = Plan::then_x;
    } else if (argc > 1 && std::strcmp(argv[1], "--job") == 0) {
        plan = Plan::job;
    }
    if (plan != Plan::key) {
        --argc;
        ++argv;
    }
    std::string key = argc > 1 ? bytes_of(argv[1]) : std::string();
    if (argc < 5 || key.empty()) {
        return fail("usage: console_run [--then-x | --job] KEY STDOUT_FILE "
                    "STDERR_FILE COMMAND...",
                    2);
    }
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        return fail("cannot open the output files", 105);
    }
    try {
        return run(plan, key, out, err, argv + 4);
    } catch (const std::exception &e) {
        return fail(e.what(), 105);
    }
}
