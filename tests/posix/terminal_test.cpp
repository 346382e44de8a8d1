// SPDX-License-Identifier: MIT
// The terminal's settings: whatever they were and however the wait ends,
// they are the same afterwards.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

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

class StartingSettings : public testing::TestWithParam<Start> {};

TEST_P(StartingSettings, AreRestoredAfterTheKey)
{
    Options options;
    options.terminal = pty::default_terminal();
    GetParam().change(*options.terminal);
    Session session(options);

    ASSERT_TRUE(session.wait_for_key_wait());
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
                  s.c_lflag &=
                      ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
                  s.c_iflag |= IXON;
              },
              "\x13"},
        // Key mode but for when a read returns: each of VMIN and VTIME
        // comes back as found.
        Start{"KeyModeButMinAndTime",
              [](termios &s) {
                  s.c_lflag &=
                      ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
                  s.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR);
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
              "x"}),
    [](const auto &test) { return std::string(test.param.name); });

// Found exactly in key mode, as another program of the same kind leaves
// it: there is nothing to change, and the wait is the same; after the key
// every setting is as found, VMIN and VTIME included.
TEST(Terminal, FoundExactlyInKeyModeWaitsAndLeavesItSo)
{
    Options options;
    options.terminal = pty::default_terminal();
    options.terminal->c_lflag &=
        ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    options.terminal->c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR);
    options.terminal->c_cc[VMIN] = 1;
    options.terminal->c_cc[VTIME] = 0;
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
// would; otherwise SIGHUP ends it. A job under a shell gets no SIGHUP,
// finds its read failing and ends with status 0. Neither waits on.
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

// Another process changes a setting that key mode leaves alone while the
// program waits (stty erase on the same terminal), with a SIGCONT after it
// or without: the program gives back what it changed, and that change
// stands.
class ChangedDuringTheWait : public testing::TestWithParam<bool> {};

TEST_P(ChangedDuringTheWait, TheOtherChangeStands)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    termios changed = session.terminal();
    changed.c_cc[VERASE] = '\b';
    session.set_terminal(changed);
    if (GetParam()) {
        session.signal_job(SIGCONT);
        ASSERT_TRUE(
            pty::eventually([&] { return !pty::has_pending_signals(job); }));
    }
    ASSERT_TRUE(pty::key_mode(session.terminal()));
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    termios expected = session.terminal_at_start();
    expected.c_cc[VERASE] = '\b';
    EXPECT_TRUE(pty::same_settings(session.terminal(), expected))
        << "want:  " << pty::describe(expected)
        << " erase=" << int{expected.c_cc[VERASE]}
        << "\nafter: " << pty::describe(session.terminal())
        << " erase=" << int{session.terminal().c_cc[VERASE]};
}

INSTANTIATE_TEST_SUITE_P(Terminal, ChangedDuringTheWait, testing::Bool(),
                         [](const auto &test) {
                             return std::string(test.param ? "ThenSigcont"
                                                           : "Alone");
                         });

} // namespace
