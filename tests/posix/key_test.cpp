// SPDX-License-Identifier: MIT
// The wait: which keys end it, where the key comes from, and what is left
// on the terminal for whatever reads it next.

#include <gtest/gtest.h>

#include <thread>

#include "pty_session.h"

namespace {

using pty::Input;
using pty::Options;
using pty::Output;
using pty::Session;

const std::string on_screen = "Hello World!\r\n\r";

// Types `keys` once the program waits, and expects a clean end: status 0,
// nothing echoed, the terminal as it was, and `left` unread on it.
void expect_key_ends_wait(Session &session, const std::string &keys,
                          const std::string &left)
{
    ASSERT_TRUE(session.wait_for_key_wait());
    session.type(keys);
    auto status = session.wait();
    ASSERT_TRUE(status) << "still waiting after the key";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.final_screen(), on_screen) << "nothing is echoed";
    EXPECT_TRUE(
        pty::same_settings(session.terminal(), session.terminal_at_start()))
        << pty::describe(session.terminal());
    EXPECT_EQ(session.shared_flags(), session.shared_flags_at_start())
        << "changed the flags of a descriptor shared with the shell";
    EXPECT_EQ(session.unread_input(), left);
    EXPECT_EQ(session.stderr_text(), "");
}

struct Key {
    const char *name;
    std::string bytes;
};

class AnyKey : public testing::TestWithParam<Key> {};

// Every key is only a key: none of them is a signal, flow control, an end
// of file or a prefix that waits for more.
TEST_P(AnyKey, EndsTheWait)
{
    Session session;
    expect_key_ends_wait(session, GetParam().bytes, "");
}

INSTANTIATE_TEST_SUITE_P(
    SingleByte, AnyKey,
    testing::Values(Key{"Letter", "a"}, Key{"Space", " "}, Key{"Enter", "\r"},
                    Key{"Backspace", "\x7f"}, Key{"CtrlC", "\x03"},
                    Key{"CtrlZ", "\x1a"}, Key{"CtrlBackslash", "\x1c"},
                    Key{"CtrlS", "\x13"}, Key{"CtrlQ", "\x11"},
                    Key{"CtrlD", "\x04"}, Key{"CtrlV", "\x16"},
                    Key{"CtrlO", "\x0f"}, Key{"Nul", std::string(1, '\0')},
                    Key{"EscapeAlone", "\x1b"}),
    [](const auto &test) { return std::string(test.param.name); });

class SeveralBytes : public testing::TestWithParam<Key> {};

// A key sent as several bytes ends the wait at its first byte; the rest of
// it must not reach the shell, while keys typed after it do.
TEST_P(SeveralBytes, EndTheWaitAndLeaveOnlyLaterKeys)
{
    Session session;
    expect_key_ends_wait(session, GetParam().bytes + "ls", "ls");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SeveralBytes,
    testing::Values(Key{"ArrowUp", "\x1b[A"},
                    Key{"CtrlArrowRight", "\x1b[1;5C"}, Key{"F1", "\x1bOP"},
                    Key{"F5", "\x1b[15~"}, Key{"AltX", "\x1bx"},
                    Key{"EAcute", "\xc3\xa9"}, Key{"Euro", "\xe2\x82\xac"},
                    Key{"Emoji", "\xf0\x9f\x98\x80"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Typing, TwoPlainKeysLeaveTheSecond)
{
    Session session;
    expect_key_ends_wait(session, "xy", "y");
}

TEST(Typing, AKeyTypedBeforeTheWaitCounts)
{
    Session session;
    session.type("k"); // most likely before the program has even started
    auto status = session.wait();
    ASSERT_TRUE(status) << "a key typed ahead was lost";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_TRUE(
        pty::same_settings(session.terminal(), session.terminal_at_start()));
}

struct Redirected {
    const char *name;
    Input stdin_from;
    std::string content;
};

class RedirectedStdin : public testing::TestWithParam<Redirected> {};

// The key comes from the terminal: standard input is not read at all.
TEST_P(RedirectedStdin, IsNotRead)
{
    const Redirected &c = GetParam();
    Options options;
    options.stdin_from = c.stdin_from;
    options.stdin_data = c.content;
    Session session(options);

    ASSERT_TRUE(session.wait_for_key_wait());
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "took its key from standard input";
    expect_key_ends_wait(session, "x", "");
    if (c.stdin_from == Input::File) {
        EXPECT_EQ(session.stdin_offset(), 0);
    }
    EXPECT_EQ(session.stdin_left(), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Stdin, RedirectedStdin,
    testing::Values(Redirected{"File", Input::File, "q\nline two\n"},
                    Redirected{"Pipe", Input::Pipe, "q\nline two\n"},
                    Redirected{"EmptyPipe", Input::Pipe, ""},
                    Redirected{"DevNull", Input::DevNull, ""}),
    [](const auto &test) { return std::string(test.param.name); });

struct Detached {
    const char *name;
    Input stdin_from;
};

class NoTerminal : public testing::TestWithParam<Detached> {};

// With no controlling terminal there is no key to wait for: the greeting
// is written and the run ends at once with status 0. A terminal on stdin
// that is not the controlling one is still standard input, and not read.
TEST_P(NoTerminal, EndsWithoutWaiting)
{
    Options options;
    options.controlling_terminal = false;
    options.stdin_from = GetParam().stdin_from;
    options.stdout_to = Output::Pipe;
    Session session(options);

    auto status = session.wait();
    ASSERT_TRUE(status) << "waited with no terminal to wait on";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.stdout_text(), "Hello World!\n\r");
    EXPECT_EQ(session.stderr_text(), "");
    EXPECT_TRUE(
        pty::same_settings(session.terminal(), session.terminal_at_start()));
}

INSTANTIATE_TEST_SUITE_P(
    Detached, NoTerminal,
    testing::Values(Detached{"StdinDevNull", Input::DevNull},
                    Detached{"StdinTerminal", Input::Terminal}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
