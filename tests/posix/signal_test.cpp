// SPDX-License-Identifier: MIT
// Signals sent from outside while the program waits. Every signal number
// is a case, and what each one must do follows from what the kernel does
// with it at its default action, found out here, so that no signal can be
// left out of the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <linux/audit.h>

#include "session.h"

namespace {

using pty::Options;
using pty::Session;

bool unchanged(const Session &session)
{
    return pty::same_settings(session.terminal(), session.terminal_at_start());
}

enum class Default { ends, stops, ignored };

// What the signal does to a process of ours that leaves it at its default
// action and sends it to itself. The process leads a process group of its
// own under a parent in the same session, so that the group is not
// orphaned, whatever the test runner's is: the kernel discards the stop
// signals sent to an orphaned group.
Default default_action(int sig)
{
    pid_t parent = ::fork();
    if (parent == 0) {
        pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            (void)::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::kill(::getpid(), sig);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::_exit(2);
        }
        ::_exit(WIFSIGNALED(status) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(parent, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return code == 2   ? Default::stops
           : code == 1 ? Default::ends
                       : Default::ignored;
}

// SIGKILL and SIGSTOP, which the kernel never lets a process block, and
// the signals the C library keeps for itself, whose action it refuses even
// to report, cannot be held back.
bool can_be_held_back(int sig)
{
    struct sigaction now {};
    return sig != SIGKILL && sig != SIGSTOP &&
           ::sigaction(sig, nullptr, &now) == 0;
}

std::string signal_name(int sig)
{
    if (sig == SIGRTMAX) {
        return "RTMAX";
    }
    if (sig >= SIGRTMIN && sig < SIGRTMAX) {
        return "RTMIN_plus_" + std::to_string(sig - SIGRTMIN);
    }
    // The abbreviations are glibc's own (2.32 and later); elsewhere the
    // numbers name the cases.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
    const char *name = ::sigabbrev_np(sig);
    if (name != nullptr) {
        return name;
    }
#endif
    return "Number" + std::to_string(sig);
}

// Restored, then ended by the signal, as it would have ended without us.
void expect_restored_then_ended(int sig, const Options &options = {})
{
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    session.signal(sig);
    auto status = session.wait();
    ASSERT_TRUE(status) << "the signal did not end the wait";
    EXPECT_TRUE(status->killed_by(sig)) << describe(*status);
    EXPECT_TRUE(unchanged(session)) << pty::describe(session.terminal());
    EXPECT_EQ(session.stderr_text(), "");
}

// Restored, then stopped; continued, in key mode again until a key. A job
// under a shell, since the kernel stops no orphaned process group.
void expect_restored_then_stopped(int sig, Options options = {})
{
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    session.signal_job(sig);
    ASSERT_TRUE(session.wait_until_stopped(job)) << "did not stop";
    EXPECT_TRUE(unchanged(session)) << "stopped with the terminal changed";
    session.signal_job(SIGCONT);
    ASSERT_TRUE(session.wait_for_key_wait()) << "did not wait on after SIGCONT";
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

// Nothing happens: the wait goes on in key mode, never leaving it even
// for a moment, however many times the signal comes, and a key ends it.
void expect_wait_goes_on(Session &session, int sig)
{
    ASSERT_TRUE(session.wait_for_key_wait());
    EXPECT_TRUE(session.stays_in_key_mode([&] { session.signal(sig); }, 500))
        << "out of key mode for a moment";
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "ended by a signal it does not heed";
    EXPECT_FALSE(unchanged(session)) << "no longer in key mode";
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

// Stopped by `sig` with the terminal in key mode: SIGSTOP, which cannot be
// held back, or a stop signal where nothing is. The shell puts its own
// settings back meanwhile. Continued, the program waits in its own mode
// again if it hears of the SIGCONT; if not, it reads its key in the
// shell's settings, with Enter.
void expect_stopped_in_key_mode(int sig, bool hears_sigcont,
                                Options options = {})
{
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    session.signal_job(sig);
    ASSERT_TRUE(session.wait_until_stopped(job));
    EXPECT_FALSE(unchanged(session)) << "stopped with the terminal restored";
    session.set_terminal(session.terminal_at_start());
    session.signal_job(SIGCONT);
    if (hears_sigcont) {
        ASSERT_TRUE(session.wait_for_key_wait())
            << "waits on in the shell's mode";
        session.type("x");
    } else {
        std::this_thread::sleep_for(pty::grace);
        EXPECT_TRUE(unchanged(session)) << "put its own mode back";
        session.type("x\n");
    }
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

// A signal that is not held back ends the process with the terminal in
// key mode, which only `stty sane` mends.
void expect_ended_unrestored(int sig, const Options &options = {})
{
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    session.signal(sig);
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->killed_by(sig)) << describe(*status);
    EXPECT_FALSE(unchanged(session));
}

class EverySignal : public testing::TestWithParam<int> {};

TEST_P(EverySignal, ActsAsByDefaultAndLeavesTheTerminalAsFound)
{
    int sig = GetParam();
    Default action = default_action(sig);
    if (sig == SIGPIPE) {
        // Ignored from the start, so that a failed write cannot end the
        // program before its wait.
        Session session;
        expect_wait_goes_on(session, sig);
    } else if (!can_be_held_back(sig)) {
        if (action == Default::stops) {
            expect_stopped_in_key_mode(SIGSTOP, true);
        } else {
            expect_ended_unrestored(sig);
        }
    } else if (action == Default::ends) {
        expect_restored_then_ended(sig);
    } else if (action == Default::stops) {
        expect_restored_then_stopped(sig);
    } else {
        Session session;
        expect_wait_goes_on(session, sig);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EverySignal, testing::Range(1, NSIG),
                         [](const auto &test) {
                             return signal_name(test.param);
                         });

// What the program was started with. A signal ignored or blocked at start
// stays so: it does not end or stop the wait. SIGCONT is heard whatever
// its action or mask, since neither keeps the kernel from continuing the
// process: after SIGSTOP and SIGCONT the program waits in its own mode.
struct AtStart {
    const char *name;
    bool blocked; // else ignored
    int sig;
};

void PrintTo(const AtStart &c, std::ostream *out)
{
    *out << c.name;
}

class StartedWith : public testing::TestWithParam<AtStart> {};

TEST_P(StartedWith, ASignalKeepsItsActionAndSigcontIsHeard)
{
    Options options;
    options.as_shell_job = true; // so that a stop would stop it
    (GetParam().blocked ? options.blocked_signals : options.ignored_signals)
        .push_back(GetParam().sig);
    if (GetParam().sig == SIGCONT) {
        expect_stopped_in_key_mode(SIGSTOP, true, options);
    } else {
        Session session(options);
        expect_wait_goes_on(session, GetParam().sig);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StartedWith,
    testing::Values(AtStart{"HupIgnored", false, SIGHUP}, // as under nohup
                    AtStart{"HupBlocked", true, SIGHUP},
                    AtStart{"TstpIgnored", false, SIGTSTP},
                    AtStart{"TstpBlocked", true, SIGTSTP},
                    AtStart{"ContIgnored", false, SIGCONT},
                    AtStart{"ContBlocked", true, SIGCONT}),
    [](const auto &test) { return std::string(test.param.name); });

// Started with every signal blocked but SIGCONT, so that the program holds
// back and watches none but SIGCONT: SIGSTOP and SIGCONT, and it hears the
// continue all the same, waits in its own mode again, asleep, and a key
// ends it. Whatever the program takes for SIGCONT, another signal held in
// its place is not held here.
TEST(Signals, EverySignalBlockedAtStartSigcontIsStillHeard)
{
    Options options;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGCONT) {
            options.blocked_signals.push_back(sig);
        }
    }
    expect_stopped_in_key_mode(SIGSTOP, true, options);
}

// With the terminal and the signalfd, two descriptors beyond the standard
// three, every signal acts as with any number. With one, the program
// still writes its greeting and waits for its key, but holds no signal
// back: each acts as it would without the program, and one that ends or
// stops it leaves the terminal in key mode.
struct Descriptors {
    const char *name;
    int limit;
    int sig; // 0: a key
};

void PrintTo(const Descriptors &c, std::ostream *out)
{
    *out << c.name;
}

class FewDescriptors : public testing::TestWithParam<Descriptors> {};

TEST_P(FewDescriptors, StillWaitAndSignalsActAsThePageSays)
{
    Options options;
    options.descriptor_limit = GetParam().limit;
    int sig = GetParam().sig;
    bool held = GetParam().limit > 4;
    if (sig == 0) {
        Session session(options);
        ASSERT_TRUE(session.wait_for_key_wait()) << "did not wait";
        EXPECT_EQ(session.screen(0), "Hello World!\r\n\r");
        session.type("x");
        auto status = session.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited(0)) << describe(*status);
        EXPECT_TRUE(unchanged(session));
    } else if (held) {
        if (default_action(sig) == Default::stops) {
            expect_restored_then_stopped(sig, options);
        } else {
            expect_restored_then_ended(sig, options);
        }
    } else if (sig == SIGTERM) {
        expect_ended_unrestored(sig, options);
    } else {
        expect_stopped_in_key_mode(sig, false, options);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FewDescriptors,
    testing::Values(Descriptors{"OneFreeKey", 4, 0},
                    Descriptors{"OneFreeTerm", 4, SIGTERM},
                    Descriptors{"OneFreeTstp", 4, SIGTSTP},
                    Descriptors{"OneFreeStop", 4, SIGSTOP},
                    Descriptors{"TwoFreeKey", 5, 0},
                    Descriptors{"TwoFreeTerm", 5, SIGTERM},
                    Descriptors{"TwoFreeTstp", 5, SIGTSTP}),
    [](const auto &test) { return std::string(test.param.name); });

// Standard input closed and /dev/tty out of reach (a /dev without it):
// the program reads the terminal through standard output, open for
// reading and writing, and the descriptor that watches the signals is 0.
// They are held back all the same: the terminal is given back first.
TEST(Signals, WithStdinClosedAndNoDevTtyTheTerminalIsGivenBackFirst)
{
    if (!pty::mount_namespaces()) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    Options options;
    options.before_exec = [] {
        ::close(0);
        pty::without_dev_tty();
    };
    expect_restored_then_ended(SIGTERM, options);
}

struct Pair {
    int first;
    int second;
    int ending;
};

void PrintTo(const Pair &pair, std::ostream *out)
{
    *out << signal_name(pair.first) << " then " << signal_name(pair.second);
}

// A stop with the lowest and with the highest numbered ending signal, in
// both orders: the kernel hands over pending signals lowest first.
std::vector<Pair> stop_and_ending_pairs()
{
    std::vector<Pair> pairs;
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        for (int ending : {SIGHUP, SIGRTMAX}) {
            pairs.push_back({stop, ending, ending});
            pairs.push_back({ending, stop, ending});
        }
    }
    return pairs;
}

class Together : public testing::TestWithParam<Pair> {};

// Neither is lost: the ending signal ends the program, at once if both
// came while it waited, or once it is continued if the stop came first
// and was carried out before the other arrived, as for any program.
TEST_P(Together, TheEndingSignalIsNotLost)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    session.signal_job(GetParam().first);
    session.signal_job(GetParam().second);
    ASSERT_TRUE(pty::eventually(
        [&] { return !session.running() || pty::is_stopped(job); }));
    if (session.running()) {
        EXPECT_TRUE(unchanged(session)) << "stopped with the terminal changed";
        session.signal_job(SIGCONT);
    }
    auto status = session.wait();
    ASSERT_TRUE(status) << "the ending signal was lost";
    EXPECT_TRUE(status->killed_by(GetParam().ending)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

INSTANTIATE_TEST_SUITE_P(Signals, Together,
                         testing::ValuesIn(stop_and_ending_pairs()),
                         [](const auto &test) {
                             return signal_name(test.param.first) + "_then_" +
                                    signal_name(test.param.second);
                         });

// The stop first, carried out before the ending signal is sent: the
// ending signal waits, as for any stopped process, and the program stays
// stopped, the terminal restored, until SIGCONT; then it ends by that
// signal. Each stop, then SIGTERM, as `kill -TSTP` and `kill -TERM` send
// them.
std::vector<Pair> stop_then_term_pairs()
{
    std::vector<Pair> pairs;
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        pairs.push_back({stop, SIGTERM, SIGTERM});
    }
    return pairs;
}

class StoppedFirst : public testing::TestWithParam<Pair> {};

TEST_P(StoppedFirst, TheEndingSignalWaitsForSigcont)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    session.signal_job(GetParam().first);
    ASSERT_TRUE(session.wait_until_stopped(job)) << "did not stop";
    session.signal_job(GetParam().second);
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "ended while stopped";
    EXPECT_TRUE(pty::is_stopped(job)) << "continued without SIGCONT";
    EXPECT_TRUE(unchanged(session)) << "stopped with the terminal changed";
    session.signal_job(SIGCONT);
    auto status = session.wait();
    ASSERT_TRUE(status) << "the ending signal was lost";
    EXPECT_TRUE(status->killed_by(GetParam().ending)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedFirst,
                         testing::ValuesIn(stop_then_term_pairs()),
                         [](const auto &test) {
                             return signal_name(test.param.first) + "_then_" +
                                    signal_name(test.param.second);
                         });

// Both come while the program waits, before it can look: the ending
// signal wins, and the stop, whichever came first, never stops it. The
// program is put on this thread's processor, and this thread runs there
// first in line while it sends both (SCHED_FIFO, which needs the
// privilege to set it), so that the program runs only once both are
// pending. Each stop signal with the lowest and the highest numbered
// ending signal, in both orders: the kernel would hand over the stop
// before the second.
class BeatsAStop : public testing::TestWithParam<Pair> {};

TEST_P(BeatsAStop, AnEndingSignalThatCameWithIt)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int cpu = ::sched_getcpu();
    ASSERT_GE(cpu, 0);
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(static_cast<std::size_t>(cpu), &here);
    sched_param first{1};
    if (::sched_setaffinity(0, sizeof here, &here) != 0 ||
        ::sched_setaffinity(job, sizeof here, &here) != 0 ||
        ::sched_setscheduler(0, SCHED_FIFO, &first) != 0) {
        ::sched_setaffinity(0, sizeof all, &all);
        GTEST_SKIP() << "cannot run ahead of the program here";
    }
    session.signal_job(GetParam().first);
    session.signal_job(GetParam().second);
    sched_param normal{0};
    ::sched_setscheduler(0, SCHED_OTHER, &normal);
    ::sched_setaffinity(0, sizeof all, &all);
    auto status = session.wait();
    ASSERT_TRUE(status) << "the stop came first";
    EXPECT_TRUE(status->killed_by(GetParam().ending)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

INSTANTIATE_TEST_SUITE_P(Signals, BeatsAStop,
                         testing::ValuesIn(stop_and_ending_pairs()),
                         [](const auto &test) {
                             return signal_name(test.param.first) + "_then_" +
                                    signal_name(test.param.second);
                         });

// Back in its wait once both signals have been dealt with: running, none
// of them still pending, the terminal in key mode. False if it stays
// stopped instead, with nobody left to continue it.
bool waits_on(const Session &session, pid_t job)
{
    using clock = std::chrono::steady_clock;
    auto stopped_since = clock::time_point::max();
    bool waiting = pty::eventually([&] {
        if (pty::is_stopped(job)) {
            auto now = clock::now();
            stopped_since = std::min(stopped_since, now);
            return now - stopped_since > pty::grace;
        }
        stopped_since = clock::time_point::max();
        return !pty::has_pending_signals(job) &&
               pty::key_mode(session.terminal());
    });
    return waiting && !pty::is_stopped(job);
}

class ContinuedAtOnce : public testing::TestWithParam<int> {};

// A SIGCONT straight after a stop cancels it, as it does for a program
// that leaves the stop to the kernel: nobody would continue it again. The
// pairs come back to back, many times, with every core busy.
TEST_P(ContinuedAtOnce, NeverLeavesItStopped)
{
    constexpr int pairs = 1000;
    pty::BusyCores load;
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    int left_stopped = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        session.signal_job(GetParam());
        // From none to a few dozen microseconds between the two, so that
        // the SIGCONT comes at every step of the program's handling of
        // the stop.
        auto gap = std::chrono::microseconds(pair % 64);
        for (auto start = std::chrono::steady_clock::now();
             std::chrono::steady_clock::now() - start < gap;) {
        }
        session.signal_job(SIGCONT);
        if (!waits_on(session, job)) {
            ASSERT_TRUE(pty::is_stopped(job)) << "neither waiting nor stopped";
            ++left_stopped;
            session.signal_job(SIGCONT);
            ASSERT_TRUE(waits_on(session, job)) << "does not wait on";
        }
    }
    EXPECT_EQ(left_stopped, 0) << "pairs that left it stopped, of " << pairs;
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

INSTANTIATE_TEST_SUITE_P(Signals, ContinuedAtOnce,
                         testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto &test) {
                             return signal_name(test.param);
                         });

// A SIGSTOP from outside that lands while the program puts the terminal
// into key mode, then bg, with a shell that takes the terminal back and
// puts its own settings in place at every stop, as bash does: wherever the
// stop lands, between the program's look at the foreground and its change
// of the settings above all, the program never puts its mode in place
// from the background. Each stop is timed from the moment the job has the
// terminal; the delay goes down after a stop that came once key mode was
// set and up after one that came before, so that the stops gather where
// the program changes the settings. No load is put on the machine here:
// on busy cores the test sees the job start too late to time anything.
TEST(Signals, StoppedWhileEnteringKeyModeThenBgNeverSetsItFromTheBackground)
{
    using clock = std::chrono::steady_clock;
    constexpr int runs = 300;
    Options options;
    options.as_shell_job = true;
    options.shell_takes_terminal_on_stop = true;
    // The job once the shell has given it the terminal, and when.
    auto started = [](Session &session, clock::time_point &at) {
        pid_t job = -1;
        auto deadline = clock::now() + pty::patience;
        do {
            job = session.job();
            at = clock::now();
        } while ((job <= 0 || job == session.pid()) && at < deadline);
        return job;
    };
    clock::duration delay{};
    {
        Session session(options);
        clock::time_point from;
        ASSERT_GT(started(session, from), 0);
        while (!pty::key_mode(session.terminal())) {
        }
        delay = clock::now() - from;
    }
    const clock::duration step =
        std::max<clock::duration>(delay / 64, std::chrono::microseconds(1));

    int set_from_background = 0;
    for (int run = 0; run < runs; ++run) {
        Session session(options);
        clock::time_point from;
        pid_t job = started(session, from);
        ASSERT_GT(job, 0);
        while (clock::now() - from < delay) {
        }
        bool late = pty::key_mode(session.terminal());
        ::kill(-job, SIGSTOP);
        delay = late ? std::max(delay - step, clock::duration{}) : delay + step;
        ASSERT_TRUE(session.wait_until_stopped(job));
        ASSERT_TRUE(pty::eventually([&] {
            return session.job() != job && !pty::key_mode(session.terminal());
        })) << "the shell did not take the terminal back";
        ::kill(-job, SIGCONT); // bg
        // Until it stops again, as a background job that touches the
        // terminal does: the shell puts its settings back then, so the
        // terminal is watched without a pause, and without a look
        // elsewhere at first, so that key mode put in place for only a
        // few microseconds is seen too.
        bool keys = false;
        for (auto until = clock::now() + std::chrono::milliseconds(2);
             !keys && clock::now() < until;) {
            keys = pty::key_mode(session.terminal());
        }
        auto deadline = clock::now() + pty::patience;
        while (!keys && !pty::is_stopped(job) && clock::now() < deadline) {
            for (int look = 0; look < 16 && !keys; ++look) {
                keys = pty::key_mode(session.terminal());
            }
        }
        ASSERT_TRUE(keys || pty::is_stopped(job)) << "does not stop again";
        set_from_background += keys ? 1 : 0;
    }
    EXPECT_EQ(set_from_background, 0)
        << "runs that set key mode from the background, of " << runs;
}

// The next stop of a process this test traces, waited for within
// patience: false if there was none, or the process ended.
bool next_trace_stop(pid_t pid, int &raw)
{
    return pty::eventually(
               [&] { return ::waitpid(pid, &raw, WNOHANG | __WALL) == pid; }) &&
           WIFSTOPPED(raw);
}

// Whether the call is an ioctl, in the numbering of the traced process: an
// i386 program on an x86-64 kernel (the portable gate's) has its own, in
// which ioctl is 54.
bool is_ioctl(const __ptrace_syscall_info &call)
{
#if defined(__x86_64__)
    if (call.arch == AUDIT_ARCH_I386) {
        return call.entry.nr == 54;
    }
#endif
    return call.entry.nr == SYS_ioctl;
}

// Lets a traced process go on to its next system call stop, at an entry
// or an exit, handing it any signal it was about to take on the way, and
// tells what the call is.
bool run_to_next_call(pid_t pid, __ptrace_syscall_info &call)
{
    int raw = 0;
    long hand_on = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, hand_on) != 0 ||
            !next_trace_stop(pid, raw)) {
            return false;
        }
        if (WSTOPSIG(raw) == (SIGTRAP | 0x80)) {
            call = {};
            long size =
                ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call);
            return size > 0;
        }
        hand_on = (raw >> 16) == 0 ? WSTOPSIG(raw) : 0; // a signal's stop
    }
}

// Lets a traced process go on from one system call's entry or exit to the
// next until it enters the ioctl of this request: TCSETS, the change of
// the terminal's settings that tcsetattr makes, or TCGETS, the look at
// them that tcgetattr makes.
bool run_to_ioctl(pid_t pid, unsigned long request)
{
    __ptrace_syscall_info call{};
    while (run_to_next_call(pid, call)) {
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY && is_ioctl(call) &&
            call.entry.args[1] == request) {
            return true;
        }
    }
    return false;
}

// Kills a traced process that a test leaves held, so that a failed test
// leaves nothing stopped behind; a test that lets it go sets pid to -1.
struct Untrace {
    pid_t pid;
    Untrace(const Untrace &) = delete;
    Untrace &operator=(const Untrace &) = delete;
    ~Untrace()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, __WALL);
        }
    }
};

enum class Held { there, untraceable, never };

// Holds the program, its process `job` waiting in key mode, at the entry
// of a change of the settings into key mode, by ptrace: traced and
// stopped, the settings put back as a shell does, then a SIGCONT, after
// which the program sets its mode again. (A change of settings and a
// SIGCONT bring it to that change while it waits.) With `there`, it is
// traced and held; the test detaches it.
Held hold_at_change_to_key_mode(Session &session, pid_t job)
{
    if (::ptrace(PTRACE_SEIZE, job, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
        return Held::untraceable;
    }
    int raw = 0;
    if (::ptrace(PTRACE_INTERRUPT, job, nullptr, nullptr) != 0 ||
        !next_trace_stop(job, raw)) {
        return Held::never;
    }
    session.set_terminal(session.terminal_at_start());
    ::kill(job, SIGCONT);
    return run_to_ioctl(job, TCSETS) ? Held::there : Held::never;
}

// The terminal passes to the shell, without a stop, at the very moment
// the program puts its key mode in place: the shell takes it while the
// program is held at the entry of that change, then the call goes on.
// SIGTTOU let through, the kernel stops the program there instead of
// making the change from the background, whatever becomes of the other
// stop signals (SIGTSTP or SIGTTIN, ignored from the start). Given the terminal
// and continued, it waits in its own mode and ends at a key.
class TerminalTakenAtTheChangeToKeyMode
    : public testing::TestWithParam<AtStart> {};

TEST_P(TerminalTakenAtTheChangeToKeyMode, StopsItThere)
{
    Options options;
    if (GetParam().sig != 0) {
        (GetParam().blocked ? options.blocked_signals : options.ignored_signals)
            .push_back(GetParam().sig);
    }
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    Held held = hold_at_change_to_key_mode(session, job);
    if (held == Held::untraceable) {
        GTEST_SKIP() << "cannot trace the program here";
    }
    Untrace untrace{job};
    ASSERT_EQ(held, Held::there) << "never set its mode again";
    session.take_terminal_back();
    ASSERT_TRUE(pty::eventually([&] { return session.job() != job; }));
    ASSERT_EQ(::ptrace(PTRACE_DETACH, job, nullptr, nullptr), 0);
    untrace.pid = -1;
    ASSERT_TRUE(pty::eventually([&] {
        return pty::is_stopped(job) || pty::key_mode(session.terminal());
    })) << "neither stopped nor in key mode";
    EXPECT_FALSE(pty::key_mode(session.terminal()))
        << "set key mode from the background";
    ASSERT_TRUE(pty::is_stopped(job));
    session.give_terminal_to_job();
    ASSERT_TRUE(pty::eventually([&] { return session.job() == job; }));
    session.signal_job(SIGCONT);
    ASSERT_TRUE(session.wait_for_key_wait());
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalTakenAtTheChangeToKeyMode,
    testing::Values(AtStart{"AsStarted", false, 0},
                    AtStart{"TstpIgnored", false, SIGTSTP},
                    AtStart{"TtinIgnored", false, SIGTTIN}),
    [](const auto &test) { return std::string(test.param.name); });

// An ending signal sent while the program is held at the entry of its
// change into key mode: the change is made with the ending signals still
// held back, so that the program gives the settings back before the
// signal ends it, rather than end in key mode just after the change. The
// lowest and the highest numbered ending signal.
class AtTheChangeToKeyMode : public testing::TestWithParam<int> {};

TEST_P(AtTheChangeToKeyMode, AnEndingSignalEndsItWithTheTerminalGivenBack)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    Held held = hold_at_change_to_key_mode(session, job);
    if (held == Held::untraceable) {
        GTEST_SKIP() << "cannot trace the program here";
    }
    Untrace untrace{job};
    ASSERT_EQ(held, Held::there) << "never set its mode again";
    ASSERT_EQ(::kill(job, GetParam()), 0);
    ASSERT_EQ(::ptrace(PTRACE_DETACH, job, nullptr, nullptr), 0);
    untrace.pid = -1;
    auto status = session.wait();
    ASSERT_TRUE(status) << "the signal did not end it";
    EXPECT_TRUE(status->killed_by(GetParam())) << describe(*status);
    EXPECT_TRUE(unchanged(session)) << pty::describe(session.terminal());
}

INSTANTIATE_TEST_SUITE_P(Signals, AtTheChangeToKeyMode,
                         testing::Values(SIGHUP, SIGRTMAX),
                         [](const auto &test) {
                             return signal_name(test.param);
                         });

// The terminal and the process group that start_below_the_job() gives it
// to on SIGUSR2, for its handler.
int below_tty = -1;
pid_t below_group = -1;

extern "C" void give_terminal_below(int)
{
    ::tcsetpgrp(below_tty, below_group);
}

// For Options::before_exec of a job of the stand-in shell: the program
// starts below the job's process, as the child of a process that leads a
// process group of its own and takes the terminal for it. That parent,
// whose own parent is in another group of the session, keeps the group
// from being orphaned for as long as it lives: killed, it leaves the
// program to the nearest subreaper, outside the session, and the group
// orphaned. The stand-in shell, the session's leader, can then take the
// terminal; the job's process gives it back to the program's group on
// SIGUSR2. The job's process ends with status 0 once the program has
// ended (the last writer of a pipe gone), and the shell with it; the
// program's own status is for its new parent to read.
void start_below_the_job()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction ttou {};
    ::sigaction(SIGTTOU, &ignore, &ttou); // to set the terminal's group
    struct sigaction give {};
    give.sa_handler = give_terminal_below;
    struct sigaction usr2 {};
    ::sigaction(SIGUSR2, &give, &usr2);
    // Held until the group is known, however early a SIGUSR2 comes.
    sigset_t only_usr2;
    sigemptyset(&only_usr2);
    sigaddset(&only_usr2, SIGUSR2);
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, &only_usr2, &mask);
    std::array<int, 2> ends{};
    below_tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (below_tty < 0 || ::pipe(ends.data()) != 0) {
        ::_exit(125);
    }
    pid_t parent = ::fork();
    if (parent == 0) {
        ::close(ends[0]);
        ::setpgid(0, 0);
        ::tcsetpgrp(below_tty, ::getpgrp());
        ::close(below_tty);
        ::sigaction(SIGTTOU, &ttou, nullptr);
        ::sigaction(SIGUSR2, &usr2, nullptr);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        pid_t program = ::fork();
        if (program == 0) {
            return; // holding the pipe's write end until it ends
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(ends[1]);
    if (parent < 0) {
        ::_exit(125);
    }
    ::setpgid(parent, parent);
    below_group = parent;
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    char byte = 0;
    ssize_t n = 0;
    do {
        n = ::read(ends[0], &byte, 1);
    } while (n > 0 || (n < 0 && errno == EINTR));
    while (::wait(nullptr) > 0 || errno == EINTR) { // the killed parent
    }
    ::_exit(0);
}

// The program started by start_below_the_job() and its parent, and this
// test as the subreaper that takes the program in once that parent is
// killed; whatever a failed test leaves of them is killed at the end.
struct BelowTheJob {
    pid_t parent = -1;
    pid_t program = -1;
    BelowTheJob()
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    BelowTheJob(const BelowTheJob &) = delete;
    BelowTheJob &operator=(const BelowTheJob &) = delete;
    ~BelowTheJob()
    {
        for (pid_t pid : {program, parent}) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
        if (program > 0) {
            ::waitpid(program, nullptr, __WALL);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // The program's status once it has ended within patience, reaped.
    std::optional<pty::Status> wait_for_program()
    {
        int raw = 0;
        if (!pty::eventually([&] {
                return ::waitpid(program, &raw, WNOHANG | __WALL) == program;
            })) {
            return std::nullopt;
        }
        program = -1;
        return pty::Status{raw};
    }
};

// After the failed change: left in the background, or given the
// foreground again at once, before its next system call.
enum class Then { left_in_the_background, given_the_foreground };

class OrphanedAtTheChangeToKeyMode : public testing::TestWithParam<Then> {};

// The program's process group is orphaned and in the background at the
// very moment the program puts its key mode in place: held at the entry of
// that change, its parent is killed, so that no member of the group has a
// parent in another group of the session, and the shell, the session's
// leader, takes the terminal. The kernel cannot stop an orphaned group by
// SIGTTOU, and fails the change (EIO). Left in the background, the
// program cannot wait for the foreground: it ends at once with status 0,
// the terminal as the test left it. Given the foreground again before its
// next system call, it waits there in key mode, and ends at a key.
TEST_P(OrphanedAtTheChangeToKeyMode, EndsAtOnceOrWaitsOnceInTheForeground)
{
    BelowTheJob below;
    Options options;
    options.as_shell_job = true;
    options.before_exec = start_below_the_job;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t group = session.job();
    below.parent = group;
    ASSERT_TRUE(pty::eventually([&] {
        below.program = pty::first_child(below.parent);
        return below.program > 0;
    }));
    Held held = hold_at_change_to_key_mode(session, below.program);
    if (held == Held::untraceable) {
        GTEST_SKIP() << "cannot trace the program here";
    }
    ASSERT_EQ(held, Held::there) << "never set its mode again";
    ASSERT_EQ(::kill(below.parent, SIGKILL), 0);
    below.parent = -1;
    ASSERT_TRUE(pty::eventually([&] {
        return pty::parent_of(below.program) == ::getpid();
    })) << "not left to this test";
    session.take_terminal_back();
    ASSERT_TRUE(pty::eventually([&] { return session.job() != group; }));
    __ptrace_syscall_info call{};
    ASSERT_TRUE(run_to_next_call(below.program, call));
    ASSERT_EQ(call.op, PTRACE_SYSCALL_INFO_EXIT);
    ASSERT_EQ(call.exit.rval, -EIO) << "not refused as in an orphaned group";
    if (GetParam() == Then::given_the_foreground) {
        ASSERT_TRUE(run_to_next_call(below.program, call));
        ASSERT_EQ(::kill(session.program_pid(), SIGUSR2), 0);
        ASSERT_TRUE(pty::eventually([&] { return session.job() == group; }));
    }
    ASSERT_EQ(::ptrace(PTRACE_DETACH, below.program, nullptr, nullptr), 0);
    if (GetParam() == Then::given_the_foreground) {
        ASSERT_TRUE(pty::eventually([&] {
            siginfo_t ended{};
            return pty::key_mode(session.terminal()) ||
                   (::waitid(P_PID, static_cast<id_t>(below.program), &ended,
                             WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    ended.si_pid == below.program);
        }));
        ASSERT_TRUE(pty::key_mode(session.terminal()))
            << "does not wait in the foreground: "
            << pty::describe(session.terminal());
        session.type("x");
    }
    auto status = below.wait_for_program();
    ASSERT_TRUE(status) << "waits on";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session)) << pty::describe(session.terminal());
    EXPECT_EQ(session.unread_input(), "");
    EXPECT_EQ(session.stderr_text(), "");
    auto shell = session.wait();
    ASSERT_TRUE(shell) << "the shell does not end after the program";
}

INSTANTIATE_TEST_SUITE_P(Signals, OrphanedAtTheChangeToKeyMode,
                         testing::Values(Then::left_in_the_background,
                                         Then::given_the_foreground),
                         [](const auto &test) {
                             return test.param == Then::given_the_foreground
                                        ? "GivenTheForegroundAgain"
                                        : "LeftInTheBackground";
                         });

// The terminal hangs up just as the program, continued, looks at the
// settings anew: it is held at the entry of that look (the ioctl that
// tcgetattr makes) by ptrace while the pty's master is closed. The look
// fails, and the program ends with status 0, as a job does at any hangup
// of its terminal, rather than go on over settings it could not read.
TEST(Signals, HangupAtTheLookAtTheSettingsAfterAContinueEndsIt)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    if (::ptrace(PTRACE_SEIZE, job, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
        GTEST_SKIP() << "cannot trace the program here";
    }
    Untrace untrace{job};
    int raw = 0;
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, job, nullptr, nullptr), 0);
    ASSERT_TRUE(next_trace_stop(job, raw));
    session.signal(SIGCONT);
    ASSERT_TRUE(run_to_ioctl(job, TCGETS)) << "never looked at the settings";
    session.hang_up();
    ASSERT_EQ(::ptrace(PTRACE_DETACH, job, nullptr, nullptr), 0);
    untrace.pid = -1;
    auto status = session.wait();
    ASSERT_TRUE(status) << "still running on a hung-up terminal";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
}

} // namespace
