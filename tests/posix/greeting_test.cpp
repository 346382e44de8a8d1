// SPDX-License-Identifier: MIT
// What the program writes, wherever its standard output goes.

#include <gtest/gtest.h>

#include "session.h"

namespace {

using pty::Options;
using pty::Output;
using pty::Session;

const std::string greeting = "Hello World!\n\r";

struct OutputCase {
    const char *name;
    Output stdout_to;
    bool output_processing; // the terminal's own line-end conversion
    std::string on_screen;  // all that reaches the terminal
    std::string in_stdout;  // all that a redirected stdout receives
};

void PrintTo(const OutputCase &c, std::ostream *out)
{
    *out << c.name;
}

termios with_output_processing(bool on)
{
    termios settings = pty::default_terminal();
    if (!on) {
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    }
    return settings;
}

class Greeting : public testing::TestWithParam<OutputCase> {};

// The greeting is complete where it goes before the wait begins, nothing
// follows it after the key, and the run ends with status 0.
TEST_P(Greeting, IsWrittenOnceBeforeTheWait)
{
    const OutputCase &c = GetParam();
    Options options;
    options.stdout_to = c.stdout_to;
    options.terminal = with_output_processing(c.output_processing);
    Session session(options);

    ASSERT_TRUE(session.wait_for_key_wait());
    EXPECT_EQ(session.final_screen(), c.on_screen)
        << "all the program shows while it waits";
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status) << "still running after a key";
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.final_screen(), c.on_screen);
    EXPECT_EQ(session.stdout_text(), c.in_stdout);
    EXPECT_EQ(session.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stdout, Greeting,
    testing::Values(
        // The terminal turns the line feed into CR LF on its own.
        OutputCase{"Terminal", Output::Terminal, true, "Hello World!\r\n\r",
                   ""},
        OutputCase{"RawTerminal", Output::Terminal, false, greeting, ""},
        OutputCase{"File", Output::File, true, "", greeting},
        OutputCase{"Pipe", Output::Pipe, true, "", greeting}),
    [](const auto &test) { return std::string(test.param.name); });

struct FailingOutput {
    const char *name;
    Output stdout_to;
};

void PrintTo(const FailingOutput &c, std::ostream *out)
{
    *out << c.name;
}

class FailedWrite : public testing::TestWithParam<FailingOutput> {};

// A write that fails is not reported and changes nothing else: the wait,
// the quiet terminal, the exit status.
TEST_P(FailedWrite, GoesUnnoticed)
{
    Options options;
    options.stdout_to = GetParam().stdout_to;
    Session session(options);

    ASSERT_TRUE(session.wait_for_key_wait()) << "ended before a key";
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.final_screen(), "");
    EXPECT_EQ(session.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stdout, FailedWrite,
    testing::Values(FailingOutput{"Closed", Output::Closed},
                    FailingOutput{"FullDevice", Output::DevFull},
                    FailingOutput{"PipeWithoutReader", Output::BrokenPipe}),
    [](const auto &test) { return std::string(test.param.name); });

struct ArgumentCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const ArgumentCase &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<std::string> many_arguments()
{
    std::vector<std::string> args;
    args.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        args.push_back("argument-" + std::to_string(i));
    }
    return args;
}

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ChangeNothing)
{
    Options options;
    options.args = GetParam().args;
    options.stdout_to = Output::Pipe;
    Session session(options);

    ASSERT_TRUE(session.wait_for_key_wait());
    session.type("x");
    auto status = session.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited(0)) << describe(*status);
    EXPECT_EQ(session.stdout_text(), greeting);
    EXPECT_EQ(session.final_screen(), "");
    EXPECT_EQ(session.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    testing::Values(ArgumentCase{"None", {}}, ArgumentCase{"Help", {"--help"}},
                    ArgumentCase{"FormatDirectives", {"%s%n", "%x%x%x%n"}},
                    ArgumentCase{"Empty", {""}},
                    ArgumentCase{"Thousands", many_arguments()}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
