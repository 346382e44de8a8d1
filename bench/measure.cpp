// SPDX-License-Identifier: MIT
// Measures a program for scripts/bench.sh.
//
//   measure key PROGRAM RUNS [KEY]
//                             time from a key (its bytes, "x" by default)
//                             reaching the program's terminal to its exit,
//                             over RUNS runs in a pty; prints
//                             "median_us=N min_us=N max_us=N"
//   measure rss PROGRAM       one run with no terminal; prints
//                             "peak_rss_kib=N"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "start_in_pty.h"

namespace {

using clock = std::chrono::steady_clock;

bool one_run(const char *program, const std::string &key, double &micros)
{
    std::string path = program;
    char *argv[] = {path.data(), nullptr};
    pty::Child child = pty::spawn(argv, pty::Launch{});

    // Not timed: the start, up to the moment the program waits for a key.
    int status = 0;
    bool ok = pty::wait_for_key_wait(child, std::chrono::seconds(10), status,
                                     nullptr) == pty::Began::waiting;

    auto start = clock::now();
    ok = write(child.master, key.data(), key.size()) ==
             static_cast<ssize_t>(key.size()) &&
         ok;
    ok = waitpid(child.pid, &status, 0) == child.pid && ok;
    auto end = clock::now();

    micros = std::chrono::duration<double, std::micro>(end - start).count();
    close(child.master);
    close(child.slave);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One run in a session of its own with no terminal, stdin from /dev/null
// and stdout to /dev/null: the program's whole life, start to exit.
int peak_rss_alone(const char *program)
{
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        pty::close_from(3);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        (void)std::fprintf(stderr, "measure: %s failed\n", program);
        return 1;
    }
    std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
    return 0;
}

int key_to_exit(const char *program, int runs, const std::string &key)
{
    std::vector<double> micros(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        if (!one_run(program, key, micros[static_cast<std::size_t>(i)])) {
            (void)std::fprintf(stderr, "measure: run %d of %s failed\n", i,
                               program);
            return 1;
        }
    }
    std::sort(micros.begin(), micros.end());
    std::printf("median_us=%.0f min_us=%.0f max_us=%.0f\n",
                micros[micros.size() / 2], micros.front(), micros.back());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "key" && (argc == 4 || argc == 5)) {
        char *end = nullptr;
        long runs = std::strtol(argv[3], &end, 10);
        if (*end == '\0' && runs > 0 && runs <= 100000) {
            return key_to_exit(argv[2], static_cast<int>(runs),
                               argc == 5 ? argv[4] : "x");
        }
    }
    if (mode == "rss" && argc == 3) {
        return peak_rss_alone(argv[2]);
    }
    (void)std::fprintf(stderr,
                       "usage: measure key PROGRAM RUNS [KEY] | rss PROGRAM\n");
    return 2;
}
