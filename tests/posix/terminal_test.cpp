// SPDX-License-Identifier: MIT
// The terminal's settings: whatever they were and however the wait ends,
// they are the same afterwards.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>
#include <tuple>

#include "session.h"

namespace {

using pty::Options;
using pty::Session;

bool unchanged(const Session &session)
{
    return pty::same_settings(session.terminal(), session.terminal_at_start());
}

struct Start {
    const char *name;
    std::function<void(termios &)> change; // from the pty's defaults
    std::string key;
};

void PrintTo(const Start &c, std::ostream *out)
{
    *out << c.name;
}

// Whatever the settings found, the wait is in key mode made from them,
// and they come back after the key.
class StartingSettings : public testing::TestWithParam<Start> {};

TEST_P(StartingSettings, AreKeyModeInTheWaitAndComeBackAfterTheKey)
{
    Options options;
    options.terminal = pty::default_terminal();
    GetParam().change(*options.terminal);
    Session session(options);

    ASSERT_TRUE(session.wait_for_key_wait());
    EXPECT_TRUE(pty::same_settings(
        session.terminal(), pty::key_mode_from(session.terminal_at_start())))
        << "found:   " << pty::describe(session.terminal_at_start())
        << "\nwaiting: " << pty::describe(session.terminal());
    session.type(GetParam().key);
    auto status = session.wait_after_key();
    ASSERT_TRUE(status) << "the key did not end the wait";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session))
        << "before: " << pty::describe(session.terminal_at_start())
        << "\nafter:  " << pty::describe(session.terminal());
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, StartingSettings,
    testing::Values(
        Start{"PtyDefaults", [](termios &) {}, "x"},
        Start{"NoOutputProcessing",
              [](termios &s) { s.c_oflag &= ~static_cast<tcflag_t>(OPOST); },
              "x"},
        Start{"EchoOff", // as at a password prompt
              [](termios &s) { s.c_lflag &= ~static_cast<tcflag_t>(ECHO); },
              "x"},
        Start{"AnEditorsRawMode",
              [](termios &s) {
                  s.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
                  s.c_cc[VMIN] = 0;
                  s.c_cc[VTIME] = 5;
              },
              "x"},
        Start{"DropsCarriageReturns", [](termios &s) { s.c_iflag |= IGNCR; },
              "\r"},
        // Key mode but for flow control: Ctrl+S is a key all the same.
        Start{"RawButFlowControl",
              [](termios &s) {
                  s = pty::key_mode_from(s);
                  s.c_iflag |= IXON;
              },
              "\x13"},
        // Key mode but for when a read returns: each of VMIN and VTIME
        // comes back as found.
        Start{"KeyModeButMinAndTime",
              [](termios &s) {
                  s = pty::key_mode_from(s);
                  s.c_cc[VMIN] = 0;
                  s.c_cc[VTIME] = 5;
              },
              "x"},
        Start{"OddControlCharacters",
              [](termios &s) {
                  s.c_iflag |= IXOFF | IXANY;
                  s.c_cc[VINTR] = 'c';
                  s.c_cc[VEOF] = 'd';
              },
              "x"},
        // The output and local flags with bits set where IXON and IGNCR
        // stand in the input flags (a fill and a delay, NOFLSH and
        // ECHOPRT): each word's bits are given back from that word.
        Start{"InputKeyBitsInOtherWords",
              [](termios &s) {
                  s.c_oflag |= IXON | IGNCR;
                  s.c_lflag |= IXON | IGNCR;
              },
              "x"},
        // The input, output and control flags with a bit set where IEXTEN
        // stands in the local flags (a form feed delay in the output).
        Start{"LocalKeyBitsInOtherWords",
              [](termios &s) {
                  s.c_iflag |= IEXTEN;
                  s.c_oflag |= IEXTEN;
                  s.c_cflag |= IEXTEN;
              },
              "x"},
        // Line feeds echoed with echo off, a local flag beside those that
        // key mode sets.
        Start{"EchoesLineFeedsOnly",
              [](termios &s) {
                  s.c_lflag &= ~static_cast<tcflag_t>(ECHO);
                  s.c_lflag |= ECHONL;
              },
              "x"}),
    [](const auto &test) { return std::string(test.param.name); });

// Found exactly in key mode, as another program of the same kind leaves
// it: there is nothing to change, and the wait is the same; after the key
// every setting is as found, VMIN and VTIME included.
TEST(Terminal, FoundExactlyInKeyModeWaitsAndLeavesItSo)
{
    Options options;
    options.terminal = pty::key_mode_from(pty::default_terminal());
    Session session(options);
    ASSERT_TRUE(session.wait_for_text("Hello World!"));
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "ended before a key";
    session.type("x");
    auto status = session.wait_after_key();
    ASSERT_TRUE(status) << "the key did not end the wait";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session)) << pty::describe(session.terminal());
}

// A closed terminal window. The kernel sends the session's leader SIGHUP,
// but it wakes the terminal's readers first: a leader that finds its read
// failing before the signal has come ends with status 0, as any reader
// would; otherwise SIGHUP ends it. A job under the stand-in shell, which
// sends its job no SIGHUP and outlives it, finds its read failing and ends
// with status 0 (real shells: Hangup in job_control_test.cpp). Neither
// waits on.
TEST(Hangup, EndsTheSessionLeaderBySighupOrAtItsFailedRead)
{
    Session session;
    ASSERT_TRUE(session.wait_for_key_wait());
    session.hang_up();
    auto status = session.wait();
    ASSERT_TRUE(status) << "still waiting on a hung-up terminal";
    EXPECT_TRUE(status->killed_by(SIGHUP) || status->exited(0))
        << describe(*status);
}

TEST(Hangup, EndsAShellJobWithStatusZero)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    session.hang_up();
    auto status = session.wait();
    ASSERT_TRUE(status) << "still waiting on a hung-up terminal";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.stderr_text(), "");
}

// As a job in the foreground process group, the way a shell runs it.
TEST(ShellJob, KeyEndsTheWaitAndRestores)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    session.type("\x03");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

// The window resized again and again while the program waits: each
// resize sends SIGWINCH, which leaves the wait as it is, settings and all.
TEST(Terminal, WindowResizesNeverTakeItOutOfKeyMode)
{
    Session session;
    ASSERT_TRUE(session.wait_for_key_wait());
    int resize = 0;
    EXPECT_TRUE(session.stays_in_key_mode(
        [&] {
            session.resize(static_cast<unsigned short>(24 + ++resize % 2), 80);
        },
        500))
        << "out of key mode at a resize";
    ASSERT_TRUE(session.running());
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(unchanged(session));
}

// Another process changes one field of the terminal while the program
// waits (stty on the same terminal), and then the wait ends: by a key,
// by a key after a SIGCONT, or by SIGTERM. The program gives back each
// field that it set and that still holds its value; the field that was
// changed stays as the other process set it, whether key mode sets it or
// not.
enum class Then { Key, SigcontThenKey, Sigterm };

struct Change {
    const char *name;
    std::function<void(termios &)> at_start; // from the pty's defaults
    std::function<void(termios &)> during;
};

void PrintTo(const Change &c, std::ostream *out)
{
    *out << c.name;
}

template <tcflag_t termios::*Flags, tcflag_t Bit> void set(termios &t)
{
    t.*Flags |= Bit;
}

template <tcflag_t termios::*Flags, tcflag_t Bit> void clear(termios &t)
{
    t.*Flags &= ~Bit;
}

class ChangedDuringTheWait
    : public testing::TestWithParam<std::tuple<Change, Then>> {};

TEST_P(ChangedDuringTheWait, TheChangeStandsAndTheRestComesBack)
{
    const auto &[change, then] = GetParam();
    Options options;
    options.as_shell_job = true;
    options.terminal = pty::default_terminal();
    change.at_start(*options.terminal);
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    termios changed = session.terminal();
    change.during(changed);
    session.set_terminal(changed);
    if (then == Then::SigcontThenKey) {
        session.signal_job(SIGCONT);
        ASSERT_TRUE(
            pty::eventually([&] { return !pty::has_pending_signals(job); }));
        ASSERT_TRUE(session.wait_for_key_mode());
    }
    if (then == Then::Sigterm) {
        session.signal(SIGTERM);
    } else {
        session.type("x\r"); // with ICANON set again, a key needs Enter
    }
    auto status = session.wait();
    ASSERT_TRUE(status);
    if (then == Then::Sigterm) {
        EXPECT_TRUE(status->killed_by(SIGTERM)) << describe(*status);
    } else {
        EXPECT_TRUE(status->exited(0)) << describe(*status);
    }
    termios expected = session.terminal_at_start();
    change.during(expected);
    EXPECT_TRUE(pty::same_settings(session.terminal(), expected))
        << "want:  " << pty::describe(expected)
        << " erase=" << int{expected.c_cc[VERASE]}
        << "\nafter: " << pty::describe(session.terminal())
        << " erase=" << int{session.terminal().c_cc[VERASE]};
}

void nothing(termios & /*unchanged*/)
{
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ChangedDuringTheWait,
    testing::Combine(
        testing::Values(
            Change{"Erase", nothing, [](termios &s) { s.c_cc[VERASE] = '\b'; }},
            Change{"Echo", nothing, set<&termios::c_lflag, ECHO>},
            Change{"Icanon", nothing, set<&termios::c_lflag, ICANON>},
            Change{"Isig", nothing, set<&termios::c_lflag, ISIG>},
            Change{"Ixon", nothing, set<&termios::c_iflag, IXON>},
            // Started at a password prompt: the echo turned on stands.
            Change{"EchoAfterNoEcho", clear<&termios::c_lflag, ECHO>,
                   set<&termios::c_lflag, ECHO>}),
        testing::Values(Then::Key, Then::SigcontThenKey, Then::Sigterm)),
    [](const auto &test) {
        Then then = std::get<1>(test.param);
        return std::string(std::get<0>(test.param).name) +
               (then == Then::Key              ? "ThenKey"
                : then == Then::SigcontThenKey ? "ThenSigcontAndKey"
                                               : "ThenSigterm");
    });

// Stopped, the program has given everything back and owes nothing more:
// settings put in place while it is stopped stand after fg, even a field
// set to the value key mode gives it (stty -echo at the prompt).
TEST(Terminal, SettingsMadeWhileStoppedStand)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    session.signal(SIGTSTP);
    ASSERT_TRUE(session.wait_until_stopped(job));
    ASSERT_TRUE(session.wait_until_restored());
    termios no_echo = session.terminal_at_start();
    clear<&termios::c_lflag, ECHO>(no_echo);
    session.set_terminal(no_echo);
    session.signal_job(SIGCONT);
    ASSERT_TRUE(session.wait_for_key_mode());
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(pty::same_settings(session.terminal(), no_echo))
        << "want:  " << pty::describe(no_echo)
        << "\nafter: " << pty::describe(session.terminal());
}

} // namespace
