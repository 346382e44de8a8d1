// SPDX-License-Identifier: MIT
// The program as a job of a real interactive shell with job control,
// started in the background, stopped and brought back, as a user meets it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"

namespace {

using pty::Options;
using pty::Session;

const std::string program = pty::program();

bool unchanged(const Session &session)
{
    return pty::same_settings(session.terminal(), session.terminal_at_start());
}

Options at_shell(const char *shell)
{
    Options options;
    options.shell = shell;
    return options;
}

// Types `command` followed by an echo of `name=` and `value` (a shell
// expansion), and returns what the shell printed for it. The name is
// typed split in two, so that the echo of the typed line does not match.
std::string ask(Session &session, const std::string &command,
                const std::string &name, const std::string &value)
{
    std::size_t from = session.screen(0).size();
    session.type(command + "echo " + name.substr(0, 1) + "\"\"" +
                 name.substr(1) + "=" + value + "\n");
    std::string key = name + "=";
    if (!session.wait_for_text(key, from)) {
        return "(nothing)";
    }
    std::string screen = session.screen(0);
    std::size_t at = screen.find(key, from) + key.size();
    if (!session.wait_for_text("\n", at)) {
        return "(nothing)";
    }
    screen = session.screen(0);
    return screen.substr(at, screen.find_first_of("\r\n", at) - at);
}

// What a job's terminal settings look like to the shell's foreground
// job: untouched by a background job, so its signal keys still work.
bool left_to_the_shell(const termios &settings)
{
    return !pty::key_mode(settings) && (settings.c_lflag & ISIG) != 0;
}

class Shell : public testing::TestWithParam<const char *> {
  protected:
    Session session{at_shell(GetParam())};

    void SetUp() override
    {
        ASSERT_TRUE(session.wait_for_text("$ ")) << "no prompt";
    }

    // Brings the job to the foreground and expects it to wait in its own
    // mode there, and a key to end it with status 0. The key is typed only
    // once the job runs in the foreground: a shell that reads without line
    // editing would take it along with the "fg".
    void expect_fg_then_key(pid_t job)
    {
        session.type("fg\n");
        ASSERT_TRUE(pty::eventually([&] {
            return session.job() == job && !pty::is_stopped(job) &&
                   pty::key_mode(session.terminal());
        })) << "does not wait in key mode: "
            << pty::describe(session.terminal());
        session.type("x");
        EXPECT_EQ(ask(session, "", "status", "$?"), "0");
        EXPECT_EQ(
            ask(session, "stty -a | grep -q -- -icanon; ", "cooked", "$?"), "1")
            << "the shell's commands run without line editing";
    }
};

// It stops, as a background job that reads the terminal does, by SIGTTIN
// (a `wait` for a stopped job gives 128 and the signal that stopped it),
// without touching the terminal, and waits for its key once in the
// foreground.
TEST_P(Shell, BackgroundJobWaitsForTheForeground)
{
    pid_t job = std::stoi(ask(session, program + " & ", "pid", "$!"));
    ASSERT_TRUE(session.wait_until_stopped(job)) << "did not stop";
    EXPECT_TRUE(left_to_the_shell(session.terminal()))
        << pty::describe(session.terminal());
    EXPECT_EQ(ask(session, "wait %1; ", "status", "$?"),
              std::to_string(128 + SIGTTIN))
        << "not stopped by SIGTTIN";
    expect_fg_then_key(job);
}

// dash's kill sends no SIGCONT after it, so there any stopped job ends
// only once it is continued.
TEST_P(Shell, KillEndsTheStoppedBackgroundJob)
{
    pid_t job = std::stoi(ask(session, program + " & ", "pid", "$!"));
    ASSERT_TRUE(session.wait_until_stopped(job));
    session.type(std::string(GetParam()) == "dash" ? "kill %1; kill -CONT %1\n"
                                                   : "kill %1\n");
    EXPECT_TRUE(session.wait_until_gone(job)) << "still there after kill %1";
}

// Ignoring SIGTTOU would let it change the settings from the background:
// it waits for the foreground all the same.
TEST_P(Shell, TtouIgnoredStillWaitsForTheForeground)
{
    pid_t job = std::stoi(
        ask(session, "(trap '' TTOU; exec " + program + ") & ", "pid", "$!"));
    ASSERT_TRUE(session.wait_until_stopped(job)) << "waited in the background";
    EXPECT_TRUE(left_to_the_shell(session.terminal()))
        << pty::describe(session.terminal());
    expect_fg_then_key(job);
}

// With SIGTTIN ignored or blocked, the kernel refuses a read from the
// background instead of stopping the reader; with SIGTTOU at its default,
// a change of the terminal from there still stops it, and the program
// waits that way: stopped, the terminal untouched, then in key mode after
// fg.
TEST_P(Shell, TtinIgnoredOrBlockedStillWaitsForTheForeground)
{
    for (const std::string &start : {"(trap '' TTIN; exec " + program + ")",
                                     "env --block-signal=TTIN " + program}) {
        SCOPED_TRACE(start);
        pid_t job = std::stoi(ask(session, start + " & ", "pid", "$!"));
        ASSERT_TRUE(session.wait_until_stopped(job)) << "did not stop";
        EXPECT_TRUE(left_to_the_shell(session.terminal()))
            << pty::describe(session.terminal());
        expect_fg_then_key(job);
    }
}

// With SIGTTOU ignored or blocked as well it cannot wait for the
// foreground: it gives up at once, as a read of the terminal would fail,
// with status 0, the terminal untouched.
TEST_P(Shell, TtinAndTtouIgnoredOrBlockedGiveUpAtOnce)
{
    for (const std::string &start :
         {"(trap '' TTIN TTOU; exec " + program + ")",
          "env --block-signal=TTIN --block-signal=TTOU " + program,
          "env --block-signal=TTIN --ignore-signal=TTOU " + program}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(ask(session, start + " & wait $!; ", "status", "$?"), "0");
        EXPECT_TRUE(left_to_the_shell(session.terminal()))
            << pty::describe(session.terminal());
    }
}

// Stops the job that waits in the foreground with `sig`, sent from
// outside, and waits for the shell's prompt.
pid_t stop_in_the_foreground(Session &session, int sig)
{
    std::size_t from = session.screen(0).size();
    session.type(program + "\n");
    EXPECT_TRUE(session.wait_for_key_mode());
    pid_t job = session.job();
    ::kill(job, sig);
    EXPECT_TRUE(session.wait_until_stopped(job));
    EXPECT_TRUE(session.wait_for_text("Stopped", from));
    EXPECT_TRUE(session.wait_for_text("$ ", session.screen(0).size() - 2));
    return job;
}

// SIGTSTP from outside, as `kill -TSTP` sends it: the shell reports the
// job stopped, and after fg it waits for its key in its own mode again.
TEST_P(Shell, StoppedBySigtstpWaitsAgainAfterFg)
{
    pid_t job = stop_in_the_foreground(session, SIGTSTP);
    ASSERT_FALSE(HasFailure());
    expect_fg_then_key(job);
}

// SIGSTOP cannot be caught; after fg it waits in its own mode again, over
// whatever settings the shell put in place while it was stopped.
TEST_P(Shell, StoppedBySigstopWaitsAgainAfterFg)
{
    pid_t job = stop_in_the_foreground(session, SIGSTOP);
    ASSERT_FALSE(HasFailure());
    expect_fg_then_key(job);
}

// SIGTSTP and SIGCONT back to back, many times, with every core busy. A
// job may stop for a moment between the two, as any program may, and the
// shell then takes the terminal back: the job, continued in the
// background, stops once more to wait for the terminal. The pairs go on
// until that has happened, then as many again, each one sent to a job
// that waits in the background. Whatever the shell saw, the job is still
// there afterwards, and waits for its key once in the foreground.
TEST_P(Shell, StopsAndContinuesBackToBackKeepTheJob)
{
    std::size_t from = session.screen(0).size();
    session.type(program + "\n");
    ASSERT_TRUE(session.wait_for_key_mode());
    pid_t job = session.job();
    {
        pty::BusyCores load;
        auto pairs = [job](int count, const std::function<bool()> &until) {
            for (int pair = 0; pair < count && !until(); ++pair) {
                ::kill(job, SIGTSTP);
                ::kill(job, SIGCONT);
            }
        };
        pairs(100000, [&] { return session.job() != job; });
        pairs(1000, [] { return false; });
    }
    ASSERT_TRUE(pty::eventually([&] {
        return pty::is_stopped(job) ||
               (session.job() == job && !pty::has_pending_signals(job) &&
                pty::key_mode(session.terminal()));
    })) << "gone, or neither stopped nor waiting";
    if (session.job() == job) {
        session.type("x");
        EXPECT_EQ(ask(session, "", "status", "$?"), "0");
    } else {
        ASSERT_TRUE(session.wait_for_text("$ ", from + program.size()));
        expect_fg_then_key(job);
    }
}

// The shell that leads the session dies while the program waits: the
// kernel hangs the job up, and the session loses its terminal. Whoever
// still holds the terminal open (here the test, as the terminal window)
// gets it back as the shell had it for the job, not in key mode.
TEST_P(Shell, LeaderKilledLeavesTheTerminalAsFound)
{
    session.type(program + "\n");
    ASSERT_TRUE(session.wait_for_key_mode());
    pid_t job = session.job();
    session.signal(SIGKILL);
    ASSERT_TRUE(session.wait_until_gone(job)) << "waits on without its session";
    EXPECT_TRUE(
        pty::same_settings(session.terminal(), session.terminal_at_start()))
        << pty::describe(session.terminal());
}

// SIGCONT ignored by the shell, and so by the program it starts: a
// SIGSTOP from outside, the settings made sane at the prompt (as bash
// does by itself, and dash does not), then fg, and the program still
// waits in its own mode, since ignoring SIGCONT never keeps the kernel
// from continuing it.
TEST_P(Shell, ContIgnoredStillWaitsAgainAfterSigstopAndFg)
{
    std::size_t from = session.screen(0).size();
    session.type("trap '' CONT\n");
    ASSERT_TRUE(session.wait_for_text("$ ", from + 14));
    pid_t job = stop_in_the_foreground(session, SIGSTOP);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ask(session, "stty sane; ", "sane", "$?"), "0");
    expect_fg_then_key(job);
}

// A named pipe in the tests' temporary directory, held open for reading
// and writing, so that a shell's `read x <fifo` waits until a test writes
// a line and never sees its end.
class Fifo {
  public:
    Fifo()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
            "/hello-fifo-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = pattern;
        path_ = dir_ + "/fifo";
        if (::mkfifo(path_.c_str(), 0600) != 0 ||
            (fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
            throw std::runtime_error("mkfifo");
        }
    }
    ~Fifo()
    {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    const std::string &path() const
    {
        return path_;
    }
    void line() const
    {
        ssize_t n = ::write(fd_, "\n", 1);
        (void)n;
    }

  private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
};

// The terminal taken from the program without a stop: by the stand-in
// shell, then by a real shell once the job's leader ends.
class TakenWithoutAStop : public Shell {};

// The shell takes the terminal back while the program waits, without a
// stop, as it does once it takes the job for finished. At the next byte
// it sees, the program finds its read refused: it gives the settings back
// and waits, stopped, for the foreground, as a background reader does.
// Given the terminal again and continued, it takes that byte as its key.
TEST(TakenWithoutAStop, GivesTheSettingsBackThenWaitsForTheForeground)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    session.take_terminal_back();
    ASSERT_TRUE(pty::eventually([&] { return session.job() != job; }));
    session.type("x");
    ASSERT_TRUE(session.wait_until_stopped(job))
        << "does not wait for the foreground";
    EXPECT_TRUE(unchanged(session)) << pty::describe(session.terminal());
    session.give_terminal_to_job();
    ASSERT_TRUE(pty::eventually([&] { return session.job() == job; }));
    session.signal_job(SIGCONT);
    auto status = session.wait();
    ASSERT_TRUE(status) << "the byte typed did not end the wait";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
    EXPECT_EQ(session.unread_input(), "");
}

// The same, with another job in the foreground that puts in place the
// program's key mode but for one control character, which key mode leaves
// as found: an interrupt key of its own (as `stty raw -echo intr ^X` would
// leave it), or another end-of-file key. At the byte, the program finds the
// settings not exactly its key mode, so they are that job's: they stay as
// it set them, while the program waits for the foreground and after it
// ends.
struct ControlCharacter {
    const char *name;
    int index; // in c_cc
};

void PrintTo(const ControlCharacter &c, std::ostream *out)
{
    *out << c.name;
}

class TakenWithoutAStopIntoKeyModeBut
    : public testing::TestWithParam<ControlCharacter> {};

TEST_P(TakenWithoutAStopIntoKeyModeBut, TheOtherJobsSettingsStand)
{
    Options options;
    options.as_shell_job = true;
    // Each field that key mode sets away from key mode's value, so that
    // the key mode waited in shows all of them.
    options.terminal = pty::default_terminal();
    options.terminal->c_iflag |= IGNCR;
    options.terminal->c_cc[VMIN] = 0;
    options.terminal->c_cc[VTIME] = 5;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    termios keys = pty::key_mode_from(session.terminal_at_start());
    ASSERT_TRUE(pty::same_settings(session.terminal(), keys))
        << "want:  " << pty::describe(keys)
        << "\nwaits: " << pty::describe(session.terminal());
    termios other = keys;
    other.c_cc[GetParam().index] = '\x18'; // Ctrl+X
    ASSERT_FALSE(pty::same_settings(other, keys));
    pid_t job = session.job();
    session.take_terminal_back();
    ASSERT_TRUE(pty::eventually([&] { return session.job() != job; }));
    session.set_terminal(other);
    session.type("x");
    ASSERT_TRUE(session.wait_until_stopped(job))
        << "does not wait for the foreground";
    ASSERT_TRUE(pty::same_settings(session.terminal(), other))
        << "want:  " << pty::describe(other)
        << "\nafter: " << pty::describe(session.terminal());
    session.give_terminal_to_job();
    ASSERT_TRUE(pty::eventually([&] { return session.job() == job; }));
    session.signal_job(SIGCONT);
    auto status = session.wait();
    ASSERT_TRUE(status) << "the byte typed did not end the wait";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(pty::same_settings(session.terminal(), other))
        << "want:  " << pty::describe(other)
        << "\nafter: " << pty::describe(session.terminal());
}

INSTANTIATE_TEST_SUITE_P(JobControl, TakenWithoutAStopIntoKeyModeBut,
                         testing::Values(ControlCharacter{"Intr", VINTR},
                                         ControlCharacter{"Eof", VEOF}),
                         [](const auto &test) {
                             return std::string(test.param.name);
                         });

// The job's leader ends while the program, started in the background by
// it without job control, waits in the foreground: `sh -c 'hello & ...'`.
// The shell takes the terminal back without a stop, and runs a command
// that does not read it. The next byte typed is the program's to see: its
// read refused, it gives the settings back, and since its process group is
// orphaned, it cannot wait for the foreground and ends. The shell's
// commands after it run with the settings they had before.
TEST_P(TakenWithoutAStop, JobLeaderEndsThenTheSettingsComeBackAtTheNextByte)
{
    Fifo fifo;
    std::string before = ask(session, "", "tty", "$(stty -g)");
    std::size_t from = session.screen(0).size();
    session.type("sh -c '" + program + " & echo p\"\"id=$!; read x <" +
                 fifo.path() + "'; read y <" + fifo.path() + "\n");
    ASSERT_TRUE(session.wait_for_text("pid=", from));
    ASSERT_TRUE(session.wait_for_text("\n", session.screen(0).rfind("pid=")));
    std::string screen = session.screen(0);
    pid_t hello = std::stoi(screen.substr(screen.rfind("pid=") + 4));
    ASSERT_TRUE(session.wait_for_key_mode());
    pid_t job = session.job();
    fifo.line(); // the job's leader ends
    ASSERT_TRUE(pty::eventually([&] { return session.job() != job; }));
    session.type("\n");
    EXPECT_TRUE(session.wait_until_gone(hello)) << "waits on";
    fifo.line(); // the shell's own read ends
    EXPECT_EQ(ask(session, "", "tty", "$(stty -g)"), before);
}

// The same, with a program after it that puts a raw mode of its own in
// place, one like key mode but not the same (`stty raw -echo -iexten`),
// and does not read the terminal: the byte typed is the program's to see.
// Its read refused, it finds the terminal no longer its own and the
// settings not its key mode, so they are that program's and it leaves
// them as they are.
TEST_P(TakenWithoutAStop, JobLeaderEndsThenARawModeAfterItStands)
{
    Fifo fifo;
    std::size_t from = session.screen(0).size();
    session.type("sh -c '" + program + " & echo p\"\"id=$!; read x <" +
                 fifo.path() + "'; stty raw -echo -iexten; read y <" +
                 fifo.path() + "; stty sane\n");
    ASSERT_TRUE(session.wait_for_text("pid=", from));
    ASSERT_TRUE(session.wait_for_text("\n", session.screen(0).rfind("pid=")));
    std::string screen = session.screen(0);
    pid_t hello = std::stoi(screen.substr(screen.rfind("pid=") + 4));
    ASSERT_TRUE(session.wait_for_key_mode());
    fifo.line(); // the job's leader ends, and stty sets the raw mode
    ASSERT_TRUE(pty::eventually([&] {
        return (session.terminal().c_oflag & OPOST) == 0;
    })) << pty::describe(session.terminal());
    termios raw = session.terminal();
    session.type("x");
    EXPECT_TRUE(session.wait_until_gone(hello)) << "waits on";
    EXPECT_TRUE(pty::same_settings(session.terminal(), raw))
        << "want:  " << pty::describe(raw)
        << "\nafter: " << pty::describe(session.terminal());
    fifo.line(); // the shell's own read ends
}

// Whether the command runs and exits with status 0, its output dropped.
bool runs(std::vector<std::string> words)
{
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pid namespace whose init is the program, and its job outside it, as
// `unshare --pid --fork` makes: the process group ids that the program
// could compare mean nothing there. Stopped from outside, then sent on in
// the background with bg, it never puts its own mode in place there. (Like
// any background reader that is the init of its namespace, which a stop
// signal cannot stop, it then spins in the kernel's retries of its read,
// and unshare is stopped by the SIGTTIN.)
TEST_P(Shell, InAPidNamespaceBgLeavesTheTerminalToTheShell)
{
    if (!runs({"unshare", "--pid", "--fork", "true"})) {
        GTEST_SKIP() << "no pid namespace can be made here";
    }
    std::size_t from = session.screen(0).size();
    session.type("unshare --pid --fork " + program + "\n");
    ASSERT_TRUE(session.wait_for_key_mode());
    pid_t job = session.job();          // unshare
    pid_t init = pty::first_child(job); // the program
    ASSERT_GT(init, 0);
    ::kill(-job, SIGSTOP);
    ASSERT_TRUE(session.wait_for_text("Stopped", from));
    ASSERT_TRUE(session.wait_for_text("$ ", session.screen(0).size() - 2));
    from = session.screen(0).size();
    session.type("bg\n");
    ASSERT_TRUE(session.wait_for_text("$ ", from + 3));
    std::this_thread::sleep_for(pty::grace);
    EXPECT_TRUE(left_to_the_shell(session.terminal()))
        << pty::describe(session.terminal());
    // What the kernel does then: unshare is stopped by the SIGTTIN of the
    // program's read, and the program retries it, running.
    EXPECT_TRUE(session.wait_until_stopped(job)) << "unshare runs on";
    long ticks = pty::cpu_ticks(init);
    EXPECT_TRUE(pty::eventually([&] { return pty::cpu_ticks(init) > ticks; }))
        << "the program sleeps";
    ::kill(-job, SIGKILL);
}

// Started in the background in a pid namespace of its own, whose init it
// is, the program spins from the start: the kernel's SIGTTIN for its read
// cannot stop the init of a namespace, and the kernel retries the read.
// unshare, outside the namespace, is stopped by it. Brought to the
// foreground, the program sleeps in its wait, in key mode, until its key.
TEST_P(Shell, InAPidNamespaceStartedInTheBackgroundSpinsUntilFg)
{
    if (!runs({"unshare", "--pid", "--fork", "true"})) {
        GTEST_SKIP() << "no pid namespace can be made here";
    }
    pid_t job = std::stoi(
        ask(session, "unshare --pid --fork " + program + " & ", "pid", "$!"));
    pid_t init = -1;
    ASSERT_TRUE(pty::eventually([&] {
        init = pty::first_child(job);
        return init > 0;
    }));
    EXPECT_TRUE(session.wait_until_stopped(job)) << "unshare runs on";
    long ticks = pty::cpu_ticks(init);
    EXPECT_TRUE(pty::eventually([&] { return pty::cpu_ticks(init) > ticks; }))
        << "the program sleeps";
    EXPECT_TRUE(left_to_the_shell(session.terminal()))
        << pty::describe(session.terminal());
    session.type("fg\n");
    ASSERT_TRUE(pty::eventually([&] {
        return session.job() == job && !pty::is_stopped(job) &&
               pty::key_mode(session.terminal());
    })) << "does not wait in key mode: "
        << pty::describe(session.terminal());
    ticks = pty::cpu_ticks(init);
    std::this_thread::sleep_for(pty::grace);
    // Spinning, it would have some tens of ticks of 10 ms by now.
    EXPECT_LT(pty::cpu_ticks(init) - ticks, 5) << "spins in the foreground";
    session.type("x");
    EXPECT_EQ(ask(session, "", "status", "$?"), "0");
}

// The wait status of a process that has ended and not yet been waited
// for, from its stat file (exit_code, field 52); none while it runs, or
// once it is gone.
std::optional<pty::Status> zombie_status(pid_t pid)
{
    std::string stat(4096, '\0');
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : ::read(fd, stat.data(), stat.size());
    if (fd >= 0) {
        ::close(fd);
    }
    stat.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream after(stat.substr(at + 1));
    std::vector<std::string> fields;
    for (std::string field; after >> field;) {
        fields.push_back(field);
    }
    if (fields.size() < 50 || fields[0] != "Z") { // fields[0] is field 3
        return std::nullopt;
    }
    return pty::Status{std::stoi(fields[49])};
}

// Which of the two that race at a hangup is made to come first: the
// program's failed read, or SIGHUP, which the shell sends on to its job,
// or the kernel sends it once the shell, the session's leader, has ended.
enum class First { either, read, sighup };

class Hangup : public testing::TestWithParam<std::tuple<const char *, First>> {
};

// The terminal window closes while the program waits as the job of a
// real shell that leads the session. To make its failed read come first,
// the shell is held (by ptrace) until the program has ended; to make
// SIGHUP come first, the program is held until the shell has ended. It
// ends at once: with status 0 after the failed read, by SIGHUP after the
// signal. The program itself is never traced at its end (a sanitizer's
// leak check would refuse to run): its status is read while it is a
// zombie, its parent the held shell or, once the shell has ended, this
// test, which takes in the shell's orphans. Left to race, it ends too, by
// either, if the shell has not taken its status first.
TEST_P(Hangup, EndsAShellsJobWithStatusZeroOrBySighup)
{
    auto [shell, first] = GetParam();
    struct Orphans {
        pid_t job = -1;
        bool ended = false;
        Orphans()
        {
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        }
        ~Orphans()
        {
            if (job > 0 && !ended) { // left behind by a failure
                ::kill(job, SIGKILL);
            }
            if (job > 0) { // this test's child once the shell has ended
                pty::eventually([&] {
                    return ::waitpid(job, nullptr, WNOHANG | __WALL) != 0;
                });
            }
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        }
    } orphans;
    Session session(at_shell(shell));
    ASSERT_TRUE(session.wait_for_text("$ ")) << "no prompt";
    session.type(program + "\n");
    ASSERT_TRUE(session.wait_for_key_mode());
    pid_t job = orphans.job = session.job();
    pid_t held = first == First::read     ? session.pid()
                 : first == First::sighup ? job
                                          : -1;
    if (held > 0) {
        int raw = 0;
        if (::ptrace(PTRACE_SEIZE, held, nullptr, nullptr) != 0) {
            GTEST_SKIP() << "cannot trace here";
        }
        ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, held, nullptr, nullptr), 0);
        ASSERT_TRUE(pty::eventually([&] {
                        return ::waitpid(held, &raw, WNOHANG | __WALL) == held;
                    }) &&
                    WIFSTOPPED(raw));
    }
    session.hang_up();
    if (first == First::sighup) {
        ASSERT_TRUE(session.wait()) << "the shell outlives the hangup";
        ASSERT_TRUE(pty::has_pending_signals(job)) << "no SIGHUP for the job";
        ASSERT_EQ(::ptrace(PTRACE_DETACH, job, nullptr, nullptr), 0);
    }
    std::optional<pty::Status> status;
    orphans.ended = pty::eventually([&] {
        status = zombie_status(job);
        return status || ::kill(job, 0) != 0;
    });
    if (first == First::read) {
        ASSERT_EQ(::ptrace(PTRACE_DETACH, held, nullptr, nullptr), 0);
    }
    ASSERT_TRUE(orphans.ended) << "still waiting on a hung-up terminal";
    if (first == First::read) {
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited(0)) << describe(*status);
    } else if (first == First::sighup) {
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->killed_by(SIGHUP)) << describe(*status);
    } else if (status) {
        EXPECT_TRUE(status->exited(0) || status->killed_by(SIGHUP))
            << describe(*status);
    }
    EXPECT_TRUE(session.wait()) << "the shell outlives the hangup";
}

INSTANTIATE_TEST_SUITE_P(JobControl, Hangup,
                         testing::Combine(testing::Values("bash", "dash"),
                                          testing::Values(First::either,
                                                          First::read,
                                                          First::sighup)),
                         [](const auto &test) {
                             First first = std::get<1>(test.param);
                             return std::string(std::get<0>(test.param)) +
                                    (first == First::read ? "_ReadFailsFirst"
                                     : first == First::sighup ? "_SighupFirst"
                                                              : "_EitherFirst");
                         });

std::string shell_name(const testing::TestParamInfo<const char *> &test)
{
    return test.param;
}

INSTANTIATE_TEST_SUITE_P(JobControl, Shell, testing::Values("bash", "dash"),
                         shell_name);
INSTANTIATE_TEST_SUITE_P(JobControl, TakenWithoutAStop,
                         testing::Values("bash", "dash"), shell_name);

} // namespace
