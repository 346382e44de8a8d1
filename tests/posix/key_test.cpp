// SPDX-License-Identifier: MIT
// The wait: which keys end it, where the key comes from, and what is left
// on the terminal for whatever reads it next.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include "session.h"

namespace {

using pty::Input;
using pty::Options;
using pty::Output;
using pty::Session;
using pty::without_dev_tty;

const std::string on_screen = "Hello World!\r\n\r";
const std::string greeting = "Hello World!\n\r"; // as stdout receives it

// Types `keys` once the program waits, and expects a clean end: status 0,
// nothing echoed, the terminal as it was, and `left` unread on it. `shown`
// is all the screen holds: the greeting, unless stdout goes elsewhere.
void expect_key_ends_wait(Session &session, const std::string &keys,
                          const std::string &left,
                          const std::string &shown = on_screen)
{
    ASSERT_TRUE(session.wait_for_key_wait());
    session.type(keys);
    auto status = session.wait_after_key();
    ASSERT_TRUE(status) << "still waiting after the key";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.final_screen(), shown) << "nothing is echoed";
    EXPECT_TRUE(
        pty::same_settings(session.terminal(), session.terminal_at_start()))
        << pty::describe(session.terminal());
    EXPECT_EQ(session.shared_flags(), session.shared_flags_at_start())
        << "changed the flags of a descriptor shared with the shell";
    EXPECT_EQ(session.unread_input(), left);
    EXPECT_EQ(session.stderr_text(), "");
}

struct Key {
    std::string name;
    std::string bytes;
};

void PrintTo(const Key &key, std::ostream *out)
{
    *out << key.name;
}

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

std::string hex(int byte)
{
    std::array<char, 8> text{};
    (void)std::snprintf(text.data(), text.size(), "%02X", byte);
    return text.data();
}

std::string utf8(char32_t c)
{
    auto byte = [](unsigned value) { return static_cast<char>(value); };
    if (c < 0x800) {
        return {byte(0xc0 | (c >> 6)), byte(0x80 | (c & 0x3f))};
    }
    if (c < 0x10000) {
        return {byte(0xe0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3f)),
                byte(0x80 | (c & 0x3f))};
    }
    return {byte(0xf0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3f)),
            byte(0x80 | ((c >> 6) & 0x3f)), byte(0x80 | (c & 0x3f))};
}

// The keys a terminal sends as several bytes, by the rules of each form.
std::vector<Key> several_byte_keys()
{
    std::vector<Key> keys;
    std::vector<Key> kinds; // one of each kind, for Alt below
    auto add = [&](const std::string &name, const std::string &bytes,
                   bool kind = false) {
        keys.push_back({name, bytes});
        if (kind) {
            kinds.push_back({name, bytes});
        }
    };
    // Control sequences: ESC [, parameter bytes (0x30-0x3F), intermediate
    // bytes (0x20-0x2F), one final byte (0x40-0x7E). ESC [ [ starts the
    // Linux console's function keys instead.
    // Three finals stand for reports, not keys, when nothing comes between
    // ESC [ and them (reports(), below): I and O, and M with three bytes
    // after it; M alone is a key.
    for (int final = 0x40; final <= 0x7e; ++final) {
        if (final != '[' && final != 'I' && final != 'O' && final != 'M') {
            add("Csi" + hex(final), std::string("\x1b[") + char(final));
        }
    }
    add("CsiParametersThenI", "\x1b[1;5I");
    add("CsiParametersThenO", "\x1b[2O");
    add("CsiParametersThenM", "\x1b[2M");
    add("CsiLessThanThenOther", "\x1b[<1~");
    // Each parameter and intermediate byte, and the sequence cut short by a
    // byte that is none of these nor a final, which goes with it.
    for (int middle = 0x20; middle <= 0x3f; ++middle) {
        add("CsiWith" + hex(middle), std::string("\x1b[") + char(middle) + "A");
    }
    add("CsiCutShortByAControlByte", "\x1b[1\x1f");
    add("CsiUp", "\x1b[A", true);
    add("CsiCtrlRight", "\x1b[1;5C", true);
    add("CsiF5", "\x1b[15~", true);
    add("CsiPrivate", "\x1b[?25h");
    add("CsiIntermediate", "\x1b[2 q");
    for (char letter = 'A'; letter <= 'E'; ++letter) {
        add(std::string("LinuxConsoleF") + char(letter - 'A' + '1'),
            std::string("\x1b[[") + letter, letter == 'A');
    }
    // Single shift: ESC O, optional modifier digits, one final byte.
    for (int final = 0x40; final <= 0x7e; ++final) {
        add("Ss3" + hex(final), std::string("\x1bO") + char(final));
    }
    for (int middle = 0x30; middle <= 0x3f; ++middle) {
        add("Ss3With" + hex(middle), std::string("\x1bO") + char(middle) + "P");
    }
    add("Ss3CutShortByAnIntermediate", "\x1bO/");
    add("Ss3F1", "\x1bOP", true);
    add("Ss3ShiftF1", "\x1bO2P", true);
    add("Ss3CtrlUp", "\x1bO5A");
    // UTF-8: the first and the last character of each length.
    for (char32_t c : {U'\u0080', U'\u07ff', U'\u0800', U'\uffff',
                       U'\U00010000', U'\U0010ffff'}) {
        add("Utf8U" + hex(static_cast<int>(c >> 16)) +
                hex(static_cast<int>((c >> 8) & 0xff)) +
                hex(static_cast<int>(c & 0xff)),
            utf8(c), c == 0x80 || c == 0x800 || c == 0x10000);
    }
    // Bytes that lead no UTF-8 character, a key of one byte each: the
    // continuation bytes, 0xC0 and 0xC1 (which could only begin an
    // overlong form) and 0xF5 to 0xFF (past U+10FFFF).
    for (int byte : {0x80, 0xbf, 0xc0, 0xc1, 0xf5, 0xf6, 0xf7, 0xf8, 0xff}) {
        add("NoLeadByte" + hex(byte), std::string(1, char(byte)));
    }
    // Alt: ESC, then any whole key of one byte or of any kind above.
    for (const Key &plain : {Key{"Letter", "x"}, Key{"CtrlC", "\x03"},
                             Key{"Backspace", "\x7f"}, Key{"Digit", "7"}}) {
        add("Alt" + plain.name, "\x1b" + plain.bytes);
    }
    for (const Key &kind : std::vector<Key>(kinds)) {
        add("Alt" + kind.name, "\x1b" + kind.bytes);
    }
    // Alt+Escape, whose end shows only in the byte after it: a third ESC
    // is that byte, taken with it, and not Alt once more.
    add("AltEscapeThenEscape", "\x1b\x1b\x1b");
    // After Alt, the forms of a report are only keys.
    add("AltFocusIn", "\x1b\x1b[I");
    add("AltMouseX10", "\x1b\x1b[M *%");
    return keys;
}

class SeveralBytes : public testing::TestWithParam<Key> {};

// A key sent as several bytes ends the wait at its first byte; the rest of
// it must not reach the shell, while keys typed after it do.
TEST_P(SeveralBytes, EndTheWaitAndLeaveOnlyLaterKeys)
{
    Session session;
    expect_key_ends_wait(session, GetParam().bytes + "ls", "ls");
}

INSTANTIATE_TEST_SUITE_P(Keys, SeveralBytes,
                         testing::ValuesIn(several_byte_keys()),
                         [](const auto &test) { return test.param.name; });

// What a terminal sends of itself once a program has turned the report on
// and not off: no one typed it, so it leaves the wait as it is, and is
// taken in whole.
std::vector<Key> reports()
{
    return {Key{"MouseX10", "\x1b[M *%"},
            Key{"MouseX10FarColumn", "\x1b[M#\xe8\x81"},
            Key{"MouseX10AnyBytes", std::string("\x1b[M\0\xff\x7f", 6)},
            Key{"MouseSgrPress", "\x1b[<0;10;5M"},
            Key{"MouseSgrRelease", "\x1b[<0;10;5m"},
            Key{"MouseSgrPressAndRelease", "\x1b[<0;10;5M\x1b[<0;10;5m"},
            Key{"MouseSgrMotion", "\x1b[<35;120;40M"},
            Key{"FocusIn", "\x1b[I"},
            Key{"FocusOut", "\x1b[O"},
            Key{"FocusOutThenIn", "\x1b[O\x1b[I"}};
}

class Report : public testing::TestWithParam<Key> {};

TEST_P(Report, AloneLeavesTheWaitAsItIs)
{
    Session session;
    ASSERT_TRUE(session.wait_for_key_wait());
    session.type(GetParam().bytes);
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "a report ended the wait";
    ASSERT_TRUE(pty::key_mode(session.terminal()));
    expect_key_ends_wait(session, "x", "");
}

TEST_P(Report, ThenAKeyLeavesOnlyLaterKeys)
{
    Session session;
    expect_key_ends_wait(session, GetParam().bytes + "xls", "ls");
}

INSTANTIATE_TEST_SUITE_P(Reports, Report, testing::ValuesIn(reports()),
                         [](const auto &test) { return test.param.name; });

// A mouse report cut short after its first byte is still a report: once
// a byte has followed ESC [ M, it is no key.
TEST(Typing, AMouseReportCutShortLeavesTheWaitAsItIs)
{
    Session session;
    ASSERT_TRUE(session.wait_for_key_wait());
    session.type("\x1b[M ");
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "a report cut short ended the wait";
    expect_key_ends_wait(session, "x", "");
}

// ESC [ M with nothing after it in time is a key, not a report cut short.
TEST(Typing, EscapeBracketMAloneIsAKey)
{
    Session session;
    expect_key_ends_wait(session, "\x1b[M", "");
}

// A paste is keys: its first ends the wait, and the rest is the shell's.
// A bracketed paste begins with a control sequence, its first key.
TEST(Typing, APasteLeavesAllButItsFirstKey)
{
    for (const auto &[pasted, left] :
         {std::pair<std::string, std::string>{"echo hi", "cho hi"},
          {"\x1b[200~echo hi\x1b[201~", "echo hi\x1b[201~"}}) {
        Session session;
        expect_key_ends_wait(session, pasted, left);
    }
}

class TypedAhead : public testing::TestWithParam<Key> {};

// Where a key's end can only be told by reading one byte more, that byte
// is gone if the user had typed ahead: never more than that one.
TEST_P(TypedAhead, LosesAtMostOneByte)
{
    Session session;
    expect_key_ends_wait(session, GetParam().bytes + "ls", "s");
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedAhead,
                         testing::Values(Key{"Latin1EAcute",
                                             "\xe9"}, // a lead byte in UTF-8
                                         Key{"TruncatedEuro", "\xe2\x82"},
                                         Key{"LoneLeadByte", "\xc3"},
                                         Key{"Escape", "\x1b"}, // then l: Alt+l
                                         Key{"AltEscape", "\x1b\x1b"}),
                         [](const auto &test) { return test.param.name; });

// Escape alone ends the wait once no byte follows it in time; a letter
// typed well after it is a key of its own, left for the shell, not Alt
// with the letter. How soon Escape alone ends the wait is a figure that
// scripts/bench.sh prints.
TEST(Typing, ALetterWellAfterEscapeIsNotAlt)
{
    Session session;
    ASSERT_TRUE(session.wait_for_key_wait());
    session.type("\x1b");
    std::this_thread::sleep_for(pty::grace);
    session.type("z");
    auto status = session.wait();
    ASSERT_TRUE(status) << "Escape did not end the wait";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.unread_input(), "z");
}

TEST(Typing, TwoPlainKeysLeaveTheSecond)
{
    Session session;
    expect_key_ends_wait(session, "xy", "y");
}

// However many descriptors it inherits, and so whatever number the
// terminal gets, the program waits for its key.
TEST(Wait, HoldsWithTheTerminalPastDescriptor1024)
{
    Options options;
    options.inherited_descriptors = 1100;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait()) << "ended before a key";
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "ended before a key";
    expect_key_ends_wait(session, "x", "");
}

// The wait sleeps in the kernel: no polling, no timeout; and so it does
// again once the program has been stopped and continued (0: never
// stopped).
class Idle : public testing::TestWithParam<int> {};

TEST_P(Idle, UsesNoProcessorTime)
{
    Options options;
    options.as_shell_job = true;
    Session session(options);
    ASSERT_TRUE(session.wait_for_key_wait());
    pid_t job = session.job();
    if (GetParam() != 0) {
        session.signal_job(GetParam());
        ASSERT_TRUE(session.wait_until_stopped(job));
        session.signal_job(SIGCONT);
        ASSERT_TRUE(session.wait_for_key_mode());
    }
    long before = pty::cpu_ticks(job);
    std::this_thread::sleep_for(pty::grace);
    long used = pty::cpu_ticks(job) - before;
    EXPECT_LE(used, 1) << "clock ticks used while waiting";
    expect_key_ends_wait(session, "x", "");
}

INSTANTIATE_TEST_SUITE_P(Wait, Idle, testing::Values(0, SIGTSTP, SIGSTOP),
                         [](const auto &test) {
                             return test.param == 0         ? "AtOnce"
                                    : test.param == SIGTSTP ? "AfterSigtstp"
                                                            : "AfterSigstop";
                         });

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
    Output stdout_to = Output::Terminal;
};

void PrintTo(const Redirected &c, std::ostream *out)
{
    *out << c.name;
}

class RedirectedStdin : public testing::TestWithParam<Redirected> {};

// The key comes from the terminal: standard input is not read at all.
TEST_P(RedirectedStdin, IsNotRead)
{
    const Redirected &c = GetParam();
    Options options;
    options.stdin_from = c.stdin_from;
    options.stdin_data = c.content;
    options.stdout_to = c.stdout_to;
    Session session(options);

    ASSERT_TRUE(session.wait_for_key_wait());
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "took its key from standard input";
    bool to_terminal = c.stdout_to == Output::Terminal;
    expect_key_ends_wait(session, "x", "", to_terminal ? on_screen : "");
    if (!to_terminal) {
        EXPECT_EQ(session.stdout_text(), greeting);
    }
    if (c.stdin_from == Input::File) {
        EXPECT_EQ(session.stdin_offset(), 0);
    }
    if (c.stdin_from != Input::DevNull) {
        EXPECT_EQ(session.stdin_left(), c.content) << "read from stdin";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stdin, RedirectedStdin,
    testing::Values(Redirected{"File", Input::File, "q\nline two\n"},
                    Redirected{"Pipe", Input::Pipe, "q\nline two\n"},
                    // A reader would wait here, not see an end.
                    Redirected{"OpenPipe", Input::OpenPipe, "q\n"},
                    Redirected{"DevNull", Input::DevNull, ""},
                    // None of the standard three on the terminal: it is
                    // still there, through /dev/tty.
                    Redirected{"DevNullStdoutToPipe", Input::DevNull, "",
                               Output::Pipe}),
    [](const auto &test) { return std::string(test.param.name); });

// The terminal made exclusive, and the program without the privilege to
// open it all the same: /dev/tty is refused (EBUSY). Root loses that
// privilege at exec once it is out of the bounding set.
void exclusive_terminal()
{
    ::ioctl(0, TIOCEXCL);
    (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0);
}

// The terminal on the standard descriptors as `how` opens them (a flag of
// open(2) for each, or -1 to leave it as it is), then no /dev/tty.
template <int in, int out, int err> void reopened_without_dev_tty()
{
    int modes[] = {in, out, err};
    for (int fd = 0; fd <= 2; ++fd) {
        int tty = modes[fd] < 0 ? fd : ::open("/dev/tty", modes[fd]);
        if (tty < 0 || ::dup2(tty, fd) < 0) {
            ::_exit(126);
        }
        if (tty != fd) {
            ::close(tty);
        }
    }
    without_dev_tty();
}

// The terminal open on descriptor 3 alone, as a careless parent leaves
// one, and the standard three elsewhere, then no /dev/tty.
void only_descriptor_3_without_dev_tty()
{
    int tty = ::open("/dev/tty", O_RDWR);
    if (tty < 0 || ::dup2(tty, 3) < 0) {
        ::_exit(126);
    }
    if (tty != 3) {
        ::close(tty);
    }
    without_dev_tty();
}

// Whether the terminal opened anew from its master for reading only has
// no file status flag at all here, as the kernel gives it (open() would
// add O_LARGEFILE on a 64-bit kernel).
bool peer_without_flags()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) {
        return false;
    }
    int peer = ::ioctl(master, TIOCGPTPEER, O_RDONLY | O_NOCTTY);
    bool none = peer >= 0 && ::fcntl(peer, F_GETFL) == 0;
    for (int fd : {peer, slave, master}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return none;
}

struct Unopenable {
    const char *name;
    void (*cause)();
    Input stdin_from;
    bool controlling_terminal;
    Output stdout_to = Output::Terminal;
    bool as_shell_job = false; // not in the session leader's process group
    // False: no standard descriptor is open for reading on the terminal,
    // and there is none to wait at.
    bool standard_descriptor = true;
};

void PrintTo(const Unopenable &c, std::ostream *out)
{
    *out << c.name;
}

class NoDevTty : public testing::TestWithParam<Unopenable> {};

// /dev/tty cannot be opened, though the session has its controlling
// terminal: the program waits on the standard descriptor that is open on
// it, stdout if stdin is redirected, and changes none of its flags. With
// no controlling terminal, or none of the standard three on it, it ends
// at once, the terminal untouched.
TEST_P(NoDevTty, WaitsOnTheStandardDescriptorOfTheTerminal)
{
    const Unopenable &c = GetParam();
    if (c.cause != exclusive_terminal && !pty::mount_namespaces()) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    if (c.stdin_from == Input::ReadOnlyPeer && !peer_without_flags()) {
        GTEST_SKIP() << "a read-only terminal has file status flags here";
    }
    Options options;
    options.before_exec = c.cause;
    options.stdin_from = c.stdin_from;
    options.controlling_terminal = c.controlling_terminal;
    options.stdout_to = c.stdout_to;
    options.as_shell_job = c.as_shell_job;
    Session session(options);
    bool to_terminal = c.stdout_to == Output::Terminal;
    if (!c.controlling_terminal || !c.standard_descriptor) {
        auto status = session.wait();
        ASSERT_TRUE(status) << "waited with no terminal to wait on";
        EXPECT_TRUE(status->exited(0)) << describe(*status);
        EXPECT_EQ(session.final_screen(), to_terminal ? on_screen : "");
        EXPECT_EQ(session.stdout_text(), to_terminal ? "" : greeting);
        EXPECT_TRUE(
            pty::same_settings(session.terminal(), session.terminal_at_start()))
            << pty::describe(session.terminal());
        return;
    }
    ASSERT_TRUE(session.wait_for_key_wait()) << "did not wait";
    std::this_thread::sleep_for(pty::grace);
    ASSERT_TRUE(session.running()) << "ended before a key";
    expect_key_ends_wait(session, "x", "", to_terminal ? on_screen : "");
}

INSTANTIATE_TEST_SUITE_P(
    Wait, NoDevTty,
    testing::Values(
        Unopenable{"Missing", without_dev_tty, Input::Terminal, true},
        Unopenable{"MissingStdinFromFile", without_dev_tty, Input::File, true},
        Unopenable{"MissingNoControllingTerminal", without_dev_tty,
                   Input::Terminal, false},
        Unopenable{"Exclusive", exclusive_terminal, Input::Terminal, true},
        // Standard error the one open for reading on the terminal:
        // standard input from a file, standard output write-only.
        Unopenable{"MissingStderrReadable",
                   reopened_without_dev_tty<-1, O_WRONLY, O_RDWR>, Input::File,
                   true},
        // Standard input open for reading only, the others for writing
        // only: the one to read is the one read-only.
        Unopenable{"MissingStdinReadOnly",
                   reopened_without_dev_tty<O_RDONLY, O_WRONLY, O_WRONLY>,
                   Input::Terminal, true},
        Unopenable{"MissingAsAShellJob", without_dev_tty, Input::Terminal, true,
                   Output::Terminal, true},
        // Standard input open for reading with no flag at all (F_GETFL
        // gives 0), the others not on the terminal.
        Unopenable{"MissingStdinWithNoFlags", without_dev_tty,
                   Input::ReadOnlyPeer, true, Output::File},
        // Only the standard three count: a terminal inherited on
        // descriptor 3 is not waited at.
        Unopenable{"MissingOnlyDescriptor3OnTheTerminal",
                   only_descriptor_3_without_dev_tty, Input::DevNull, true,
                   Output::File, false, false}),
    [](const auto &test) { return std::string(test.param.name); });

struct Detached {
    const char *name;
    Input stdin_from;
    Output stdout_to;
};

void PrintTo(const Detached &c, std::ostream *out)
{
    *out << c.name;
}

class NoTerminal : public testing::TestWithParam<Detached> {};

// With no controlling terminal there is no key to wait for: the greeting
// is written and the run ends at once with status 0. A terminal on stdin
// or stdout that is not the controlling one is not a console to wait at.
TEST_P(NoTerminal, EndsWithoutWaiting)
{
    Options options;
    options.controlling_terminal = false;
    options.stdin_from = GetParam().stdin_from;
    options.stdout_to = GetParam().stdout_to;
    Session session(options);

    auto status = session.wait();
    ASSERT_TRUE(status) << "waited with no terminal to wait on";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    std::string shown = GetParam().stdout_to == Output::Terminal
                            ? session.final_screen()
                            : session.stdout_text();
    EXPECT_EQ(shown,
              GetParam().stdout_to == Output::Terminal ? on_screen : greeting);
    EXPECT_EQ(session.stderr_text(), "");
    EXPECT_TRUE(
        pty::same_settings(session.terminal(), session.terminal_at_start()));
}

INSTANTIATE_TEST_SUITE_P(
    Detached, NoTerminal,
    testing::Values(Detached{"StdinTerminal", Input::Terminal, Output::Pipe},
                    Detached{"StdoutTerminal", Input::DevNull,
                             Output::Terminal}),
    [](const auto &test) { return std::string(test.param.name); });

// Whether a process may make a pid namespace of its own here and start
// its first process in it.
bool pid_namespaces()
{
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWPID) != 0) {
            ::_exit(1);
        }
        pid_t init = ::fork();
        if (init == 0) {
            ::_exit(0);
        }
        int status = 0;
        ::_exit(init > 0 && ::waitpid(init, &status, 0) == init &&
                        WIFEXITED(status) && WEXITSTATUS(status) == 0
                    ? 0
                    : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For before_exec: the program starts as the init of a pid namespace of
// its own, as `unshare --pid --fork` starts it; the process outside waits
// for it and ends as it ended.
void in_a_pid_namespace()
{
    if (::unshare(CLONE_NEWPID) != 0) {
        ::_exit(126);
    }
    pid_t init = ::fork();
    if (init == 0) {
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL); // not left behind
        return;
    }
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    pty::end_like(status);
}

// Another session's terminal: a pty whose slave side a process of ours,
// the leader of a session of its own, holds as its controlling terminal
// and has written `output` to, as a shell in a terminal window does. Its
// master side, which the terminal window reads, is the one side of it of
// which a process outside that session can learn the session (TIOCGSID).
struct OtherSession {
    int master = -1;
    int slave = -1;
    pid_t leader = -1;

    explicit OtherSession(const std::string &output)
    {
        std::array<int, 2> ready{-1, -1};
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) < 0 ||
            ::pipe2(ready.data(), O_CLOEXEC) < 0) {
            return;
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        leader = ::fork();
        if (leader == 0) {
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            char done = 1;
            if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 ||
                ::write(slave, output.data(), output.size()) !=
                    static_cast<ssize_t>(output.size()) ||
                ::write(ready[1], &done, 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char done = 0;
        if (leader > 0 && ::read(ready[0], &done, 1) != 1) {
            ::kill(leader, SIGKILL);
            ::waitpid(leader, nullptr, 0);
            leader = -1;
        }
        ::close(ready[0]);
    }
    ~OtherSession()
    {
        if (leader > 0) {
            ::kill(leader, SIGKILL);
            ::waitpid(leader, nullptr, 0);
        }
        for (int fd : {master, slave}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    OtherSession(const OtherSession &) = delete;
    OtherSession &operator=(const OtherSession &) = delete;

    // What its master side holds unread: all that comes out there before
    // a marker written now.
    std::string unread() const
    {
        const std::string marker = "\x01end\x01";
        if (::write(slave, marker.data(), marker.size()) !=
            static_cast<ssize_t>(marker.size())) {
            return "(cannot write the marker)";
        }
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + pty::patience;
        while (out.find(marker) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            std::array<char, 256> buffer{};
            ssize_t n = ::poll(&ready, 1, 10) == 1
                            ? ::read(master, buffer.data(), buffer.size())
                            : 0;
            out.append(buffer.data(), static_cast<std::size_t>(n > 0 ? n : 0));
        }
        return out.substr(0, out.find(marker));
    }
};

// With no controlling terminal, the program ends at once even in a pid
// namespace whose session leaders are all outside it, as with `setsid`
// and then `unshare --pid --fork`: every session id it can learn there is
// 0, its own and that of another session's terminal on its standard input
// alike, and that terminal is still not its own. What waits to be read
// there stays, and the terminal's settings are untouched.
TEST(Detached, InAPidNamespaceAnotherSessionsTerminalIsNotWaitedAt)
{
    if (!pid_namespaces()) {
        GTEST_SKIP() << "no pid namespace can be made here";
    }
    const std::string waiting = "y";
    OtherSession other(waiting);
    ASSERT_GT(other.leader, 0) << "no other session";
    termios before{};
    ::tcgetattr(other.slave, &before);
    Options options;
    options.controlling_terminal = false;
    options.stdin_from = Input::Descriptor;
    options.stdin_descriptor = other.master;
    options.stdout_to = Output::Pipe;
    options.before_exec = in_a_pid_namespace;
    Session session(options);

    auto status = session.wait();
    ASSERT_TRUE(status) << "waited with no terminal to wait on";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.stdout_text(), greeting);
    EXPECT_EQ(session.stderr_text(), "");
    EXPECT_EQ(other.unread(), waiting) << "read the other session's terminal";
    termios after{};
    ::tcgetattr(other.slave, &after);
    EXPECT_TRUE(pty::same_settings(after, before)) << pty::describe(after);
}

class UnfinishedUtf8 : public testing::TestWithParam<Key> {};

// A lead byte whose character is cut short: its tail ends at the first
// byte that does not continue it (0x80 to 0xBF do), which is taken with
// it, however many more the lead byte promised. The bytes just outside
// that range, after a lead byte that promised two or three more.
TEST_P(UnfinishedUtf8, EndsAtTheFirstByteThatDoesNotContinueIt)
{
    Session session;
    expect_key_ends_wait(session, GetParam().bytes + "ls", "ls");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, UnfinishedUtf8,
    testing::Values(Key{"ThreeByteLeadThenDel", "\xe2\x7f"},
                    Key{"ThreeByteLeadThenC0", "\xe2\xc0"},
                    Key{"FourByteLeadThenOneThenDel", "\xf0\x9f\x7f"},
                    Key{"FourByteLeadThenOneThenC0", "\xf0\x9f\xc0"}),
    [](const auto &test) { return test.param.name; });

// A control sequence may end in any final byte, '[' (0x5B) too once
// parameter bytes have come: only right after ESC [ does '[' start the
// Linux console's function keys.
TEST(Keys, AControlSequenceWithParametersMayEndInABracket)
{
    Session session;
    expect_key_ends_wait(session, "\x1b[1[ls", "ls");
}

} // namespace
