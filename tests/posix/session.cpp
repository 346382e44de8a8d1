// SPDX-License-Identifier: MIT
#include "session.h"

#include "start_in_pty.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pty {

namespace {

using clock = std::chrono::steady_clock;

// Appends the text of errno as it stands now, so call it straight after the failing call, before
// anything else can change errno.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, std::string_view data)
{
    // A write may accept only part of the data: if 4 of 10 bytes go out, the loop drops those 4
    // and offers the other 6. An interrupted call has written nothing and is simply repeated.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, since data that never shrinks would keep the loop going
        // for good.
        if (n <= 0) {
            fail("write");
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until end of file or an error other than EINTR, and returns what it has by then without
// telling the two apart. It blocks for as long as a writer keeps a pipe open.
std::string read_all(int fd)
{
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Gives an empty string when the file cannot be opened. The /proc readers below rely on that: a
// process that is gone yields no fields rather than an exception.
std::string read_file(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text = read_all(fd);
    ::close(fd);
    return text;
}

// Both ends are close-on-exec. If the program inherited the write end of its own stdin pipe, it
// would never see end of file there.
std::array<int, 2> pipe_or_fail()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) < 0) {
        fail("pipe");
    }
    return ends;
}

// Checks `done` every millisecond until it holds (true) or patience runs
// out (false).
template <class Done> bool within_patience(Done done)
{
    auto deadline = clock::now() + patience;
    for (;;) {
        // Checked before the deadline, so the condition is tested at least once, and once more
        // after the last sleep.
        if (done()) {
            return true;
        }
        if (clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
}

int open_or_fail(const std::string &path, int flags)
{
    // The mode 0600 matters only where the flags include O_CREAT.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("open " + path);
    }
    return fd;
}

// A test runner started with a standard stream closed would hand that
// number to the first descriptor opened here, and the child's redirections
// would then overwrite each other.
void occupy_standard_descriptors()
{
    // Goes upwards because open() returns the lowest free number: with 0 and 1 known to be open, a
    // closed 2 is exactly what the next open() fills.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            ::open("/dev/null", O_RDWR);
        }
    }
}

// In the child: the signal settings of a fresh login, whatever the test
// runner's are, so that none of them hides a fault (SIGPIPE above all),
// then those the test asks for.
void reset_signals(const Options &options)
{
    // An ignored signal stays ignored across exec, so the defaults have to be set explicitly. The
    // test's own choices come after this loop, or it would undo them.
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN,
                    SIGTTOU, SIGCHLD, SIGCONT, SIGUSR1, SIGUSR2}) {
        (void)::signal(sig, SIG_DFL);
    }
    for (int sig : options.ignored_signals) {
        (void)::signal(sig, SIG_IGN);
    }
    // The mask is also inherited across exec. It is replaced whole, not added to, so a signal the
    // test runner blocked is let through unless the test lists it.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : options.blocked_signals) {
        sigaddset(&mask, sig);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// In the child: descriptors 3 and up, open on /dev/null, left to the
// program as a careless parent leaves them.
void inherit_descriptors(int count)
{
    if (count <= 0) {
        return;
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // dup2() refuses a target number at or above the soft limit, so that limit is first raised as
    // far as the hard one allows. The copies dup2() makes are not close-on-exec, which is how they
    // reach the program.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    for (int fd = 3; fd < 3 + count; ++fd) {
        ::dup2(2, fd); // anything open will do
    }
}

// In the child: at most `limit` descriptors open at once, the standard
// three among them.
void limit_descriptors(int limit)
{
    if (limit > 0) {
        // The limit bounds descriptor numbers: with 3, only 0, 1 and 2 can be had. The hard limit
        // drops as well, so an unprivileged program cannot raise it again.
        rlimit files{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace

bool Status::exited(int code) const
{
    // The exit code means something only after a normal exit, hence the order of the two tests.
    return WIFEXITED(raw) && WEXITSTATUS(raw) == code;
}

bool Status::killed_by(int sig) const
{
    return WIFSIGNALED(raw) && WTERMSIG(raw) == sig;
}

std::string describe(const Status &status)
{
    if (WIFEXITED(status.raw)) {
        return "exit status " + std::to_string(WEXITSTATUS(status.raw));
    }
    if (WIFSIGNALED(status.raw)) {
        return std::string("killed by ") + ::strsignal(WTERMSIG(status.raw));
    }
    return "wait status " + std::to_string(status.raw);
}

const char *program()
{
    // The environment variable wins over the path built in, even when it is set to an empty
    // string.
    const char *other = std::getenv("HELLO_TEST_PROGRAM");
    return other != nullptr ? other : HELLO_PROGRAM;
}

// Opens a throwaway pseudoterminal just to read the settings the kernel gives a new one, and
// closes both ends again.
termios default_terminal()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) {
        fail("openpty");
    }
    termios settings{};
    ::tcgetattr(slave, &settings);
    ::close(slave);
    ::close(master);
    return settings;
}

bool key_mode(const termios &t)
{
    // All three flags must be off; a terminal with just one of them still on is not in key mode.
    // IEXTEN, which key_mode_from() also clears, is not looked at.
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

termios key_mode_from(termios found)
{
    found.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    found.c_iflag &= ~static_cast<tcflag_t>(IXON | IGNCR);
    // A read returns as soon as one byte is there and has no time limit of its own.
    found.c_cc[VMIN] = 1;
    found.c_cc[VTIME] = 0;
    return found;
}

namespace {

// The fields of a /proc stat file (a process's or a thread's) after the
// command name, which may hold anything but ends with the last ')': the
// state first.
std::vector<std::string> stat_fields(const std::string &path)
{
    std::string stat = read_file(path);
    std::vector<std::string> fields;
    // Searching from the right copes with a ')' inside the name: "42 (a) b) S 7" gives the fields
    // "S" and "7". Without any ')', as for an empty file, the result is empty.
    std::size_t at = stat.rfind(')');
    at = at == std::string::npos ? at : at + 1; // the space before each
    while (at != std::string::npos && at + 1 < stat.size()) {
        std::size_t start = at + 1;
        at = stat.find(' ', start);
        // For the last field find() gives npos, so the length runs past the end and substr() takes
        // all that is left; npos then ends the loop.
        fields.push_back(stat.substr(start, at - start));
    }
    return fields;
}

std::vector<std::string> process_status(pid_t pid)
{
    return stat_fields("/proc/" + std::to_string(pid) + "/stat");
}

// How many bytes the process has read, from files and terminals alike
// (the "rchar" line of its io file); -1 if that cannot be told.
long bytes_read(pid_t pid)
{
    std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    const std::string field = "rchar: ";
    std::size_t at = io.find(field);
    return at == std::string::npos ? -1
                                   : std::stol(io.substr(at + field.size()));
}

// Whether the process sleeps in poll(), as the program does in its wait,
// by the kernel function it sleeps in. False where the kernel does not
// say.
bool asleep_in_poll(pid_t pid)
{
    std::vector<std::string> fields = process_status(pid);
    // State "S" alone would also fit a process asleep in a blocking read, so the kernel function
    // named in wchan must contain "poll" as well.
    return !fields.empty() && fields[0] == "S" &&
           read_file("/proc/" + std::to_string(pid) + "/wchan").find("poll") !=
               std::string::npos;
}

} // namespace

bool eventually(const std::function<bool()> &done)
{
    return within_patience(done);
}

bool is_stopped(pid_t pid)
{
    // A process stops once each of its threads has (qemu-user, for one,
    // runs threads of its own): only then does its parent learn of it.
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return false;
    }
    // Starts false, so a directory that lists no threads does not count as stopped.
    bool stopped = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::vector<std::string> fields =
            stat_fields(tasks + "/" + entry->d_name + "/stat");
        // Overwritten for each thread, with the loop left at the first one not in state "T": it
        // ends true only if every thread looked at was stopped.
        stopped = !fields.empty() && fields[0] == "T";
        if (!stopped) {
            break;
        }
    }
    ::closedir(dir);
    return stopped;
}

bool has_pending_signals(pid_t pid)
{
    // Lines such as "SigPnd:\t0000000000000200": a mask in hexadecimal.
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    // SigPnd holds signals pending for the main thread alone, ShdPnd those pending for the whole
    // process, which is where kill() puts them.
    for (const char *field : {"\nSigPnd:", "\nShdPnd:"}) {
        std::size_t at = status.find(field);
        if (at == std::string::npos) {
            continue;
        }
        // The field text itself begins with a newline, so the search for the end of its line
        // starts one further on.
        std::size_t end = status.find('\n', at + 1);
        std::string mask = status.substr(at, end - at);
        // The search starts behind the field name, whose own "d" would otherwise pass for a
        // hexadecimal digit. In a mask ending in 0200 it finds the 2; a mask of zeros has no
        // match.
        if (mask.find_first_of("123456789abcdef", std::strlen(field)) !=
            std::string::npos) {
            return true;
        }
    }
    return false;
}

long cpu_ticks(pid_t pid)
{
    // utime and stime: fields 14 and 15 of the whole line.
    std::vector<std::string> fields = process_status(pid);
    // stat_fields() drops the pid and the name, so its index 0 is field 3 of the line, and fields
    // 14 and 15 are at 11 and 12. The result is -1 once the process is gone.
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12])
                              : -1;
}

pid_t first_child(pid_t pid)
{
    std::string id = std::to_string(pid);
    std::string children =
        read_file("/proc/" + id + "/task/" + id + "/children");
    // The file lists the children separated by spaces, and stoi() stops at the first one: "812 815
    // " gives 812. No children, or no such process, gives -1.
    return children.empty() ? -1 : std::stoi(children);
}

pid_t parent_of(pid_t pid)
{
    std::vector<std::string> fields = process_status(pid);
    // The parent's pid follows the state, so it is at index 1.
    return fields.size() < 2 ? -1 : std::stoi(fields[1]);
}

std::string describe(const termios &t)
{
    std::array<char, 128> text{};
    (void)std::snprintf(
        text.data(), text.size(),
        "iflag=%#o oflag=%#o cflag=%#o lflag=%#o min=%d time=%d", t.c_iflag,
        t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc[VMIN], t.c_cc[VTIME]);
    return text.data();
}

// For a child about to exec, as a failure ends the calling process with 126. The mounts are made
// private before the empty tmpfs covers /dev; otherwise that mount could spread to the namespace
// the child came from.
void without_dev_tty()
{
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
        ::_exit(126);
    }
}

bool mount_namespaces()
{
    // Tried in a child, because a successful unshare() would move the test runner itself into a
    // new namespace.
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

BusyCores::BusyCores()
{
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    // At least one child is started even where sysconf() cannot tell the number of cores.
    for (long i = 0; i < (cores > 0 ? cores : 1); ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            ::alarm(120); // gone even if the test never ends it
            // Volatile, so that the compiler has to keep the work in the loop.
            volatile unsigned long spin = 0;
            for (;;) {
                spin = spin + 1;
            }
        }
        // A failed fork() must not be recorded: kill() with -1 in the destructor would signal
        // every process the user may signal.
        if (child > 0) {
            children_.push_back(child);
        }
    }
}

BusyCores::~BusyCores()
{
    for (pid_t child : children_) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// Prepares the directory and the three streams, starts the program through spawn(), then closes
// the copies of descriptors that only the program should hold. The members keep what the tests use
// later, and the destructor releases it.
Session::Session(Options options)
{
    occupy_standard_descriptors();

    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
        "/hello-test-XXXXXX";
    // mkdtemp() replaces the X's in place, so the pattern holds the real name only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    dir_ = pattern;

    Launch how;
    how.controlling_terminal = options.controlling_terminal;
    if (options.terminal) {
        how.settings = &*options.terminal;
    }

    switch (options.stdin_from) {
    case Input::Terminal:
        break;
    case Input::ReadOnlyPeer:
        how.in = pty::read_only_peer;
        break;
    case Input::File:
        // The descriptor is kept as well as handed on: both refer to one open file with one
        // offset, which lets stdin_offset() tell how far the program has read. Writing the data
        // leaves that offset at the end, so it is then set back to the start.
        how.in = stdin_keep_ =
            open_or_fail(dir_ + "/stdin", O_RDWR | O_CREAT | O_TRUNC);
        write_all(how.in, options.stdin_data);
        ::lseek(how.in, 0, SEEK_SET);
        break;
    case Input::Pipe:
    case Input::OpenPipe: {
        std::array<int, 2> ends = pipe_or_fail();
        // Nobody reads yet, so the data has to fit into the pipe's buffer; more would block here.
        write_all(ends[1], options.stdin_data);
        // With the write end kept, the program meets an empty pipe but no end of file until
        // stdin_left() or the destructor closes it.
        if (options.stdin_from == Input::OpenPipe) {
            stdin_writer_ = ends[1];
        } else {
            ::close(ends[1]);
        }
        how.in = stdin_keep_ = ends[0];
        break;
    }
    case Input::DevNull:
        how.in = stdin_keep_ = open_or_fail("/dev/null", O_RDONLY);
        break;
    case Input::Descriptor:
        // Borrowed from the test: it is not stored in stdin_keep_, so the destructor does not
        // close it.
        how.in = options.stdin_descriptor;
        break;
    }

    int out_to_close = -1;
    switch (options.stdout_to) {
    case Output::Terminal:
        break;
    case Output::Closed:
        how.out = pty::closed;
        break;
    case Output::File:
        how.out = out_to_close =
            open_or_fail(dir_ + "/stdout", O_WRONLY | O_CREAT | O_TRUNC);
        break;
    case Output::Pipe:
    case Output::BrokenPipe: {
        std::array<int, 2> ends = pipe_or_fail();
        // For a broken pipe the only read end is closed before the program starts, so already its
        // first write fails with EPIPE or raises SIGPIPE.
        if (options.stdout_to == Output::Pipe) {
            stdout_keep_ = ends[0];
        } else {
            ::close(ends[0]);
        }
        how.out = out_to_close = ends[1];
        break;
    }
    case Output::DevFull:
        // Every write to this device fails with ENOSPC.
        how.out = out_to_close = open_or_fail("/dev/full", O_WRONLY);
        break;
    }
    int err = open_or_fail(dir_ + "/stderr", O_WRONLY | O_CREAT | O_TRUNC);
    // An interactive shell prints its prompt on stderr, so it gets the terminal there; the file
    // then stays empty.
    how.err = options.shell.empty() ? err : pty::terminal;

    std::vector<std::string> words;
    if (options.shell.empty()) {
        words.emplace_back(program());
        words.insert(words.end(), options.args.begin(), options.args.end());
    } else {
        // Starting from an empty environment keeps the prompt and the search path the same
        // whatever the user's own settings are.
        words = {"/usr/bin/env", "-i",     "PS1=$ ",
                 "TERM=dumb",    "HOME=/", "PATH=/usr/bin:/bin",
                 options.shell,  "-i"};
        if (options.shell == "bash") {
            // Inserted before the final "-i", because bash wants its long options ahead of the
            // single-letter ones.
            words.insert(words.end() - 1, {"--norc", "--noprofile"});
        }
    }
    // These pointers lead into the strings of `words`, which must not change from here until
    // spawn() has returned.
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // The order matters: limit_descriptors() comes after inherit_descriptors(), which would raise
    // the soft limit again and needs room for its copies. The test's own hook comes last and so
    // finds all the other settings in place.
    how.prepare = [&options] {
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (options.as_shell_job) {
            JobShell shell;
            shell.takes_terminal_on_stop = options.shell_takes_terminal_on_stop;
            start_as_job(shell);
        }
        reset_signals(options);
        inherit_descriptors(options.inherited_descriptors);
        limit_descriptors(options.descriptor_limit);
        if (options.before_exec) {
            options.before_exec();
        }
    };
    Child child = spawn(argv.data(), how);
    as_shell_job_ = options.as_shell_job;
    pid_ = child.pid;
    master_ = child.master;
    slave_ = child.slave;
    start_ = child.start;
    start_flags_ = shared_flags();

    // While this copy of a pipe's write end stayed open, read_all() in stdout_text() would never
    // reach end of file.
    if (out_to_close >= 0) {
        ::close(out_to_close);
    }
    ::close(err);
}

Session::~Session()
{
    // Only a program not yet reaped is killed; after that its pid may belong to some other
    // process.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
    for (int fd : {master_, slave_, stdin_keep_, stdin_writer_, stdout_keep_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // rmdir() removes only an empty directory, so the files go first. Which of them exist depends
    // on the options, and a failed unlink() does not matter.
    for (const char *name : {"/stdin", "/stdout", "/stderr"}) {
        ::unlink((dir_ + name).c_str());
    }
    ::rmdir(dir_.c_str());
}

bool Session::running()
{
    // A process can be reaped only once. The stored status answers later calls, for which
    // waitpid() would fail and the program would seem to be running.
    if (status_) {
        return false;
    }
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = Status{raw};
        return false;
    }
    return true;
}

bool Session::wait_for_key_wait()
{
    if (status_) {
        return false;
    }
    int raw = 0;
    Began began = pty::wait_for_key_wait(Child{pid_, master_, slave_, start_},
                                         patience, raw, &screen_);
    if (began == Began::ended) {
        status_ = Status{raw};
    }
    if (began != Began::waiting) {
        return false;
    }
    // In key mode; then asleep in its wait, with the signals it holds
    // back held again, which is what a test that sends one means.
    pid_t waiter = as_shell_job_ ? job() : pid_;
    // For a shell job the process watched is the leader of the terminal's foreground group, whose
    // pid is the group's number. The wait also ends when the session's process does, and `asleep`
    // is then false.
    bool asleep = false;
    within_patience([&] {
        std::vector<std::string> fields = process_status(waiter);
        asleep = !fields.empty() && fields[0] == "S";
        return asleep || !running();
    });
    // The baseline for wait_after_key(): a count above it means the program has read something
    // since. It has to be taken before the test types its key.
    read_at_wait_ = bytes_read(waiter);
    // What it wrote before its wait is on the screen now, for a test to
    // read.
    return asleep && catch_up_screen();
}

// Calls `poke` up to `times` times and looks at the terminal 200 times after each, stopping at the
// first look that finds key mode off. With two processors to be had, the test and the program are
// put on one each, so that the looks can fall in while the program runs.
bool Session::stays_in_key_mode(const std::function<void()> &poke, int times)
{
    cpu_set_t all;
    bool pinned = ::sched_getaffinity(0, sizeof all, &all) == 0;
    std::vector<int> cpus;
    for (int cpu = 0; pinned && cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &all)) {
            cpus.push_back(cpu);
        }
    }
    // With a single processor nothing is pinned, and the looks are made all the same.
    pinned = cpus.size() > 1;
    if (pinned) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(cpus[0]), &one);
        ::sched_setaffinity(0, sizeof one, &one);
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(cpus[1]), &one);
        ::sched_setaffinity(program_pid(), sizeof one, &one);
    }
    bool stays = true;
    for (int time = 0; time < times && stays; ++time) {
        poke();
        for (int look = 0; look < 200 && stays; ++look) {
            stays = key_mode(terminal());
        }
    }
    // Only the test's own processor set is put back; the program stays on its one.
    if (pinned) {
        ::sched_setaffinity(0, sizeof all, &all);
    }
    return stays;
}

bool Session::wait_for_key_mode()
{
    return within_patience([&] { return key_mode(terminal()); });
}

void Session::read_screen(milliseconds timeout)
{
    if (master_ < 0) {
        return;
    }
    pollfd ready{master_, POLLIN, 0};
    // A timeout and an interrupted poll() both leave the screen as it was. Callers that need more
    // keep a deadline of their own and call again.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
        return;
    }
    std::array<char, 4096> buffer{};
    ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n > 0) {
        screen_.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Returns whatever has come when patience runs out, so the result may be shorter than asked for.
// With 0 it returns at once and reads nothing new.
std::string Session::screen(std::size_t bytes)
{
    auto deadline = clock::now() + patience;
    while (screen_.size() < bytes && clock::now() < deadline) {
        read_screen(milliseconds(10));
    }
    return screen_;
}

bool Session::wait_for_text(std::string_view text, std::size_t from)
{
    auto deadline = clock::now() + patience;
    for (;;) {
        // Each round searches again from `from`, not just the newest bytes, so a text split
        // between two reads is still found.
        if (screen_.size() >= from &&
            screen_.find(text, from) != std::string::npos) {
            return true;
        }
        if (clock::now() >= deadline) {
            return false;
        }
        read_screen(milliseconds(10));
    }
}

bool Session::catch_up_screen()
{
    // The screen is one queue, and the kernel moves what is written to the
    // terminal on to its master side later, in work of its own: once a
    // marker written now comes out, all that was written to the terminal
    // before it, and all the terminal echoed, has come out before it.
    const std::string marker = "\x01end of screen\x01";
    // Taken before the marker is written, so that nothing already on the screen can match it.
    std::size_t from = screen_.size();
    write_all(slave_, marker);
    if (!wait_for_text(marker, from)) {
        return false;
    }
    // Only the marker is cut out; anything that arrived behind it in the same read stays on the
    // screen.
    screen_.erase(screen_.rfind(marker), marker.size());
    return true;
}

std::string Session::final_screen()
{
    // The marker will do once the program has ended, as it writes no more. Otherwise the screen
    // counts as final when a whole `grace` passes without new output.
    if (status_ && master_ >= 0 && catch_up_screen()) {
        return screen_;
    }
    for (;;) {
        std::size_t before = screen_.size();
        read_screen(grace);
        if (screen_.size() == before) {
            return screen_;
        }
    }
}

void Session::type(std::string_view keys)
{
    // What is written to the master side reaches the program as if typed, through the terminal's
    // current settings.
    write_all(master_, keys);
}

void Session::signal(int sig)
{
    pid_t to = program_pid();
    // first_child() gives -1 when the shell has no child, and kill() with -1 would signal far more
    // than the program.
    if (to > 0) {
        ::kill(to, sig);
    }
}

void Session::resize(unsigned short rows, unsigned short cols)
{
    // When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
    // group.
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    ::ioctl(master_, TIOCSWINSZ, &size);
}

pid_t Session::program_pid() const
{
    // For a shell job pid_ is the shell, and the program is its first child, looked up anew on
    // each call; -1 if there is none.
    return as_shell_job_ ? first_child(pid_) : pid_;
}

void Session::take_terminal_back()
{
    ::kill(pid_, SIGUSR1);
}

void Session::give_terminal_to_job()
{
    ::kill(pid_, SIGUSR2);
}

void Session::signal_job(int sig)
{
    // A negative number makes kill() signal the whole group. The check keeps out -1, which negated
    // would address process 1.
    pid_t job = ::tcgetpgrp(master_);
    if (job > 0) {
        ::kill(-job, sig);
    }
}

pid_t Session::job() const
{
    return ::tcgetpgrp(master_);
}

bool Session::wait_until_stopped(pid_t pid)
{
    return within_patience([&] { return is_stopped(pid); });
}

bool Session::wait_until_gone(pid_t pid)
{
    return within_patience([&] {
        std::vector<std::string> fields = process_status(pid);
        // A zombie counts as gone: it has ended, and only its parent has yet to collect it.
        return fields.empty() || fields[0] == "Z";
    });
}

void Session::set_terminal(const termios &settings)
{
    ::tcsetattr(slave_, TCSANOW, &settings);
}

bool Session::wait_until_restored()
{
    return within_patience([&] { return same_settings(terminal(), start_); });
}

void Session::hang_up()
{
    ::close(master_);
    // Marks the master side as closed, so that read_screen() returns at once and the destructor
    // does not close the number a second time.
    master_ = -1;
}

std::optional<Status> Session::wait()
{
    // running() stores the status when it reaps the program; no status means it was still running
    // when patience ran out.
    if (!within_patience([&] { return !running(); })) {
        return std::nullopt;
    }
    return status_;
}

std::optional<Status> Session::wait_after_key()
{
    pid_t waiter = program_pid();
    // The latest possible time stands for "not asleep": std::min() below then takes the current
    // time at the first sighting and keeps it at later ones.
    auto asleep_since = clock::time_point::max();
    bool waits_on = false;
    bool ended = within_patience([&] {
        if (!running()) {
            return true;
        }
        // Having read past the baseline and sleeping in poll() again, the program may be waiting
        // for another key. Any look that finds otherwise restarts the count. Without a baseline
        // (-1) this early end is off, and only patience limits the wait.
        if (read_at_wait_ < 0 || bytes_read(waiter) <= read_at_wait_ ||
            !asleep_in_poll(waiter)) {
            asleep_since = clock::time_point::max();
            return false;
        }
        auto now = clock::now();
        asleep_since = std::min(asleep_since, now);
        // A short sleep may be just the wait for a key's next byte, so it must last a whole
        // `grace` to count.
        waits_on = now - asleep_since >= grace;
        return waits_on;
    });
    // A program found waiting also ends the loop with true, so that case has to be told apart
    // here.
    if (!ended || waits_on) {
        return std::nullopt;
    }
    return status_;
}

termios Session::terminal() const
{
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
}

int Session::shared_flags() const
{
    // The status flags, O_NONBLOCK among them, belong to the open file and not to one descriptor,
    // so a change made through a duplicate shows up here.
    return ::fcntl(slave_, F_GETFL);
}

std::string Session::stdout_text() const
{
    // From a pipe this blocks until the last writer has closed it, and what is read is used up: a
    // second call finds nothing. The file can be read again and again.
    return stdout_keep_ >= 0 ? read_all(stdout_keep_)
                             : read_file(dir_ + "/stdout");
}

std::string Session::stderr_text() const
{
    return read_file(dir_ + "/stderr");
}

off_t Session::stdin_offset() const
{
    return ::lseek(stdin_keep_, 0, SEEK_CUR);
}

std::string Session::stdin_left()
{
    // The write end has to be closed first, or read_all() would wait for good once the pipe is
    // empty.
    if (stdin_writer_ >= 0) {
        ::close(stdin_writer_);
        stdin_writer_ = -1;
    }
    return read_all(stdin_keep_);
}

std::string Session::unread_input() const
{
    termios settings = terminal();
    termios drain = settings;
    // In line mode a read would hold back a line not yet finished, so keys typed without Enter
    // could not be seen.
    drain.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both values 0 a read on an empty queue returns 0 at once, which is what ends
    // read_all(). The input is consumed, so a second call gives only what was typed since.
    drain.c_cc[VMIN] = 0;
    drain.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &drain);
    std::string left = read_all(slave_);
    ::tcsetattr(slave_, TCSANOW, &settings);
    return left;
}

} // namespace pty
