// SPDX-License-Identifier: MIT
// Keys over a slow line: a serial console delivers a key's bytes one at a
// time, and a USB serial adapter in bursts. The program takes each key
// whole however its bytes arrive, and leaves only what was typed after it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "session.h"

namespace {

using pty::Session;
using clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The longest gap between two writes that still tests the line as meant:
// well below how long the program waits for the next byte of a key, so
// that a machine too busy to keep its gaps never passes for a fault.
constexpr milliseconds longest_gap{25};

// Waits `gap`, by spinning where it is shorter than a sleep can be.
void pause_for(microseconds gap)
{
    if (gap < milliseconds(1)) {
        auto until = clock::now() + gap;
        while (clock::now() < until) {
        }
    } else {
        std::this_thread::sleep_for(gap);
    }
}

// What the terminal sends, as the line delivers it: the chunks written one
// after another `gap` apart, then `after` (typed after the key) the same
// gap later. False if some gap came out longer than `longest_gap`.
bool send(Session &session, const std::vector<std::string> &chunks,
          microseconds gap, const std::string &after)
{
    auto last = clock::now();
    bool kept = true;
    auto write = [&](const std::string &bytes) {
        auto now = clock::now();
        kept = kept && now - last <= longest_gap;
        session.type(bytes);
        last = clock::now();
    };
    for (const std::string &chunk : chunks) {
        write(chunk);
        pause_for(gap);
    }
    write(after);
    return kept;
}

struct Form {
    std::string name;
    std::string bytes; // a key, or a report and then a key
};

std::vector<Form> forms()
{
    return {{"Up", "\x1b[A"},
            {"F5", "\x1b[15~"},
            {"CtrlRight", "\x1b[1;5C"},
            {"Ss3F1", "\x1bOP"},
            {"AltX", "\x1bx"},
            {"AltUp", "\x1b\x1b[A"},
            {"EAcute", "\xc3\xa9"},
            {"Euro", "\xe2\x82\xac"},
            {"GClef", "\xf0\x9d\x84\x9e"},
            {"MouseX10ThenX", "\x1b[M *%x"},
            {"MouseSgrThenX", "\x1b[<0;10;5Mx"},
            {"FocusInThenX", "\x1b[Ix"}};
}

struct Line {
    std::string name;
    std::vector<std::string> chunks;
    microseconds gap;
};

// Each form by line: its bytes one at a time, at 115200 and at 9600 baud,
// and in two bursts 16 ms apart (a USB serial adapter's latency timer),
// split at every place a key can be split.
std::vector<Line> lines()
{
    std::vector<Line> all;
    for (const Form &form : forms()) {
        std::vector<std::string> bytes;
        for (char byte : form.bytes) {
            bytes.emplace_back(1, byte);
        }
        all.push_back({form.name + "At115200", bytes, microseconds(87)});
        all.push_back({form.name + "At9600", bytes, microseconds(1042)});
        for (std::size_t at = 1; at < form.bytes.size(); ++at) {
            all.push_back({form.name + "BurstsSplitAt" + std::to_string(at),
                           {form.bytes.substr(0, at), form.bytes.substr(at)},
                           milliseconds(16)});
        }
    }
    return all;
}

void PrintTo(const Line &line, std::ostream *out)
{
    *out << line.name;
}

class SlowLine : public testing::TestWithParam<Line> {};

TEST_P(SlowLine, TakesTheKeyWholeAndLeavesWhatCameAfter)
{
    const Line &line = GetParam();
    for (int attempt = 0; attempt < 10; ++attempt) {
        Session session;
        ASSERT_TRUE(session.wait_for_key_wait());
        bool kept = send(session, line.chunks, line.gap, "z");
        auto status = session.wait_after_key();
        ASSERT_TRUE(status) << "still waiting after the key";
        if (!kept) {
            continue; // the machine did not keep the gaps: not this line
        }
        EXPECT_TRUE(status->exited(0)) << describe(*status);
        EXPECT_EQ(session.unread_input(), "z");
        EXPECT_TRUE(pty::same_settings(session.terminal(),
                                       session.terminal_at_start()));
        return;
    }
    GTEST_SKIP() << "the machine never kept the gaps under "
                 << longest_gap.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Keys, SlowLine, testing::ValuesIn(lines()),
                         [](const auto &test) { return test.param.name; });

} // namespace
