// SPDX-License-Identifier: MIT
// One key from the controlling terminal, read the way the Windows console
// runtime reads one: no echo, no Enter, and every key, Ctrl+C included, is
// just a key. On every path out of the wait that the program can see, the
// terminal's settings are given back, as far as the program changed them.
//
// Nothing here catches a signal. While the terminal is in key mode, the
// signals that would end, stop or continue the process are held back and
// watched through one signalfd; once the settings are given back, they are
// let through, and the kernel does with each what it would have done
// without us. With no handler, no call here fails with EINTR: the kernel
// restarts one that a stop and continue interrupted.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "getkey.h"

namespace {

bool is_stop(int sig)
{
    return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// Whether a signal, left to its default action, ends the process: every
// signal but the two that cannot be held back, those ignored by default,
// SIGCONT and the stop signals.
bool ends_by_default(int sig)
{
    switch (sig) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
#ifdef SIGINFO
    case SIGINFO:
#endif
        return false;
    default:
        return !is_stop(sig);
    }
}

// A greeting written into a pipe whose reader has gone must fail quietly,
// as it does on Windows, rather than end the program before its wait.
[[gnu::constructor]] void ignore_broken_pipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    (void)sigaction(SIGPIPE, &ignore, nullptr);
}

// The signals the wait in key mode holds back and watches.
struct Signals {
    sigset_t start;   // the mask at start, what is in force outside key mode
    sigset_t endings; // would end the process as things stand
    sigset_t stops;   // would stop it as things stand
    sigset_t held;    // both, and SIGCONT; empty without `fd`
    int fd = -1;      // a signalfd: readable while one of `held` is pending
};

// Only a signal at its default action and not blocked at start would end
// or stop the process; one it was started ignoring (nohup) or blocking
// stays so. The C library refuses even to report the action of the
// signals it keeps for itself, and those cannot be held back. SIGCONT
// continues the process whatever its action or mask, so it is always
// watched. Without a descriptor for the signalfd nothing is held back,
// and every signal acts as it would without us, in key mode or not.
Signals watch_signals()
{
    Signals s{};
    sigprocmask(SIG_SETMASK, nullptr, &s.start);
    sigemptyset(&s.endings);
    sigemptyset(&s.stops);
    sigemptyset(&s.held);
    sigaddset(&s.held, SIGCONT);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        bool ends = ends_by_default(sig);
        if ((ends || is_stop(sig)) && sigismember(&s.start, sig) != 1 &&
            sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            sigaddset(ends ? &s.endings : &s.stops, sig);
            sigaddset(&s.held, sig);
        }
    }
    s.fd = signalfd(-1, &s.held, SFD_NONBLOCK | SFD_CLOEXEC);
    if (s.fd < 0) {
        sigemptyset(&s.held); // and so none of the others is ever pending
    }
    return s;
}

sigset_t with(sigset_t set, const sigset_t &more)
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&more, sig) == 1) {
            sigaddset(&set, sig);
        }
    }
    return set;
}

bool any_pending(const sigset_t &pending, const sigset_t &of)
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&of, sig) == 1 && sigismember(&pending, sig) == 1) {
            return true;
        }
    }
    return false;
}

// Takes a held-back SIGCONT out of the queue, once the wait has seen to
// the continue it tells of. SIGCONT alone: a read of the signalfd could
// take an ending signal first.
void take_continue(const Signals &s)
{
    if (sigismember(&s.held, SIGCONT) == 1) {
        sigset_t cont{};
        sigemptyset(&cont);
        sigaddset(&cont, SIGCONT);
        timespec now{};
        (void)sigtimedwait(&cont, nullptr, &now);
    }
}

// Whether the kernel lets the process read the terminal, asked with a
// read of no bytes, which takes nothing from it. Outside key mode, in the
// background, the kernel stops the process there, as it stops any
// background reader, until the job is in the foreground; in key mode,
// with SIGTTIN held back, it fails the read instead. It fails it as well
// where the process cannot be stopped: SIGTTIN ignored or blocked at
// start, or an orphaned process group. Who has the terminal is the
// kernel's to say: a process group id compared by hand means nothing to a
// process whose job is outside its pid namespace.
bool reads_allowed(int tty)
{
    unsigned char none = 0;
    return read(tty, &none, 0) == 0;
}

// Whether the process may read the terminal, once the kernel has kept it
// waiting in the background for as long as the job is there. A process
// that ignores or blocks SIGTTIN is refused the read instead of stopped;
// where SIGTTOU acts by default, the kernel stops it all the same for what
// counts as a change of the terminal from the background: a tcdrain,
// which changes nothing. With SIGTTOU ignored or blocked too, the kernel
// lets that through, and in an orphaned group it fails it: either way the
// read is refused again, and the process cannot wait.
bool wait_for_reads(int tty)
{
    return reads_allowed(tty) || (tcdrain(tty) == 0 && reads_allowed(tty));
}

// How long a key that is not yet whole waits for its next byte. A
// terminal writes a key's bytes together, but a serial line delivers them
// one at a time, about 1 ms apart at 9600 baud, and a USB serial adapter
// in bursts up to 16 ms apart (its latency timer): 40 ms covers both
// with room to spare, and Escape alone still ends the wait within 50 ms.
// A key that is whole never waits.
constexpr int next_byte_ms = 40;

// The next byte of a key that is not yet whole, or -1 if none comes in
// time; the wait then takes the key as it stands.
int next_byte(int tty)
{
    pollfd ready{tty, POLLIN, 0};
    unsigned char byte = 0;
    if (poll(&ready, 1, next_byte_ms) == 1 && read(tty, &byte, 1) == 1) {
        return byte;
    }
    return -1;
}

bool in(int byte, int low, int high)
{
    return byte >= low && byte <= high;
}

// What the bytes taken in were: a key pressed, or a report that a
// terminal sends of itself (the mouse, the window's focus), which no one
// typed and which leaves the wait as it is.
enum class Took { key, report };

Took take_rest_of_key(int tty, int first, bool alt_allowed);

// After ESC [: a control sequence, parameter and intermediate bytes up to
// a final byte. Three of them are reports: the mouse as X10 sends it
// (ESC [ M and three bytes) and as SGR does (ESC [ < ... M or m), and a
// change of focus (ESC [ I, ESC [ O).
Took take_control_sequence(int tty)
{
    int next = next_byte(tty);
    if (next == '[') {
        (void)next_byte(tty); // the Linux console's F1 to F5
        return Took::key;
    }
    if (next == 'I' || next == 'O') {
        return Took::report;
    }
    if (next == 'M') {
        // A mouse report comes in one write; ESC [ M alone is a key.
        if (next_byte(tty) < 0) {
            return Took::key;
        }
        (void)next_byte(tty);
        (void)next_byte(tty);
        return Took::report;
    }
    bool sgr_mouse = next == '<';
    while (in(next, 0x20, 0x3f)) {
        next = next_byte(tty);
    }
    return sgr_mouse && (next == 'M' || next == 'm') ? Took::report : Took::key;
}

// After ESC: a control sequence, a single shift, or Alt with a whole key.
// ESC alone may be Escape or the start of one of these.
Took take_escape_tail(int tty, bool alt_allowed)
{
    int next = next_byte(tty);
    if (next == '[') {
        Took took = take_control_sequence(tty);
        return alt_allowed ? took : Took::key;
    }
    if (next == 'O') {
        // F1 to F4 and application-mode keys; some terminals put the
        // modifiers before the final byte (Shift+F1 as ESC O 2 P).
        do {
            next = next_byte(tty);
        } while (in(next, 0x30, 0x3f));
    } else if (alt_allowed) {
        (void)take_rest_of_key(tty, next, false);
    }
    return Took::key;
}

// The UTF-8 continuation bytes after a lead byte. A byte that is not one
// cannot be given back: it is the one byte lost, and only to typing ahead.
void take_utf8_tail(int tty, int lead)
{
    int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
    while (more-- > 0 && in(next_byte(tty), 0x80, 0xbf)) {
    }
}

// Takes in the rest of a key that the terminal sends as several bytes, so
// that none of it reaches whatever reads the terminal next (an arrow key
// would leave "[A" at the shell prompt). Keys typed after it stay there.
// `alt_allowed`: the key does not follow an ESC already, where a report
// could not stand.
Took take_rest_of_key(int tty, int first, bool alt_allowed)
{
    if (first == 0x1b) {
        return take_escape_tail(tty, alt_allowed);
    }
    if (in(first, 0xc2, 0xf4)) {
        take_utf8_tail(tty, first);
    }
    return Took::key;
}

bool same(const termios &a, const termios &b)
{
    for (int i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) {
            return false;
        }
    }
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// The fields that key mode sets; every other field is left as found.
constexpr tcflag_t key_lflags = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t key_iflags = IXON | IGNCR;

// The terminal's settings while a key is awaited, from those it was found
// with.
termios key_mode(termios mode)
{
    // A key counts as soon as it is pressed, with no Enter; Ctrl+D too.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    // The key is not shown.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Ctrl+C, Ctrl+Z and Ctrl+\ are keys, not signals.
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    // Ctrl+V and Ctrl+O are keys, not literal-next and discard.
    mode.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    // Ctrl+S and Ctrl+Q are keys, not flow control.
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    // Enter is a key even on a terminal set to drop carriage returns.
    mode.c_iflag &= ~static_cast<tcflag_t>(IGNCR);
    // A read returns with the first byte and never times out.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// The settings the terminal was found with, and the key mode made from
// them. `entered`: the terminal is in key mode, or was put into it since
// the program last gave it back, so `found` is what is owed back.
struct Modes {
    termios found{};
    termios keys{};
    bool entered = false;
};

// `now`, with each field that key mode sets and that still holds key
// mode's value given back as found. A field that someone else changed
// meanwhile (stty echo on the same terminal, or the shell while the
// program was stopped) stays as they set it, as does every field that key
// mode leaves alone.
termios given_back(termios now, const Modes &modes)
{
    auto back = [](tcflag_t current, tcflag_t keys, tcflag_t found,
                   tcflag_t fields) {
        tcflag_t unchanged = fields & ~(current ^ keys);
        return (current & ~unchanged) | (found & unchanged);
    };
    now.c_lflag =
        back(now.c_lflag, modes.keys.c_lflag, modes.found.c_lflag, key_lflags);
    now.c_iflag =
        back(now.c_iflag, modes.keys.c_iflag, modes.found.c_iflag, key_iflags);
    const int numbers[] = {VMIN, VTIME};
    for (int cc : numbers) {
        if (now.c_cc[cc] == modes.keys.c_cc[cc]) {
            now.c_cc[cc] = modes.found.c_cc[cc];
        }
    }
    return now;
}

enum class Outcome { key, again, end };

// Puts key mode in place with SIGTTOU let through where it acts by
// default, so that from the background the kernel stops the process
// instead of making the change. The ending signals stay held: one that
// landed just after the change would end the process in key mode.
bool set_key_mode(int tty, const termios &keys, const Signals &s)
{
    sigset_t during = with(s.start, s.held);
    if (sigismember(&s.stops, SIGTTOU) == 1) {
        sigdelset(&during, SIGTTOU);
    }
    sigset_t before;
    sigprocmask(SIG_SETMASK, &during, &before);
    // TCSANOW: keys typed before the wait still count.
    int done = tcsetattr(tty, TCSANOW, &keys);
    int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return done == 0;
}

// Puts the terminal into key mode, or checks that it still is after the
// process was continued: `again` if the terminal has passed to another
// job. The settings are read anew each time. Continued without having
// given the terminal back (SIGCONT alone, or SIGSTOP, which cannot be
// held back, and fg), what is owed back is what was found, but for each
// field that someone else changed meanwhile: those changes stand. A stop
// and continue after the look at the foreground leaves a SIGCONT held,
// which brings the wait back here.
Outcome enter_key_mode(int tty, Modes &modes, const Signals &s)
{
    take_continue(s); // seen to by what follows
    termios now{};
    if (!reads_allowed(tty)) {
        return Outcome::again;
    }
    if (tcgetattr(tty, &now) != 0) {
        return Outcome::end;
    }
    modes.found = modes.entered ? given_back(now, modes) : now;
    modes.keys = key_mode(modes.found);
    modes.entered = true;
    if (!same(now, modes.keys) && !set_key_mode(tty, modes.keys, s)) {
        // EIO: an orphaned job in the background, which the wait for the
        // foreground then ends.
        return errno == EIO ? Outcome::again : Outcome::end;
    }
    return Outcome::key;
}

// Gives back what key mode changed. On a terminal that is still ours,
// each field that key mode set and that still holds its value; on one
// that has passed to another job, everything, but only if its settings
// are exactly our key mode still, since otherwise they are that job's.
// Either way nothing more is owed: a later key mode starts from the
// settings it finds then. With SIGTTOU held back the kernel allows the
// change from the background. On a terminal that has hung up the attempt
// fails, harmlessly.
void leave_key_mode(int tty, Modes &modes)
{
    termios now{};
    if (modes.entered && tcgetattr(tty, &now) == 0 &&
        (same(now, modes.keys) || reads_allowed(tty))) {
        termios back = given_back(now, modes);
        if (!same(back, now)) {
            tcsetattr(tty, TCSANOW, &back);
        }
    }
    modes.entered = false;
}

// Waits in key mode for a key. Sets `key` to its first byte. `again`
// once a held-back signal that ends or stops the process is pending, for
// the kernel to act on when the terminal has been given back, or once the
// terminal has passed to another job; `end` after a hangup or an error.
Outcome wait_in_key_mode(int tty, Modes &modes, const Signals &s, int &key)
{
    Outcome entered = enter_key_mode(tty, modes, s);
    while (entered == Outcome::key) {
        // A descriptor of -1 is left out of the poll.
        pollfd ready[] = {{tty, POLLIN, 0}, {s.fd, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            return Outcome::end;
        }
        sigset_t pending;
        sigpending(&pending);
        if (any_pending(pending, s.endings) || any_pending(pending, s.stops)) {
            return Outcome::again; // for the kernel, once the terminal is back
        }
        if (sigismember(&pending, SIGCONT) == 1 &&
            sigismember(&s.held, SIGCONT) == 1) {
            entered = enter_key_mode(tty, modes, s);
            continue;
        }
        // No held signal is pending: the poll ended for the terminal.
        unsigned char byte = 0;
        ssize_t n = read(tty, &byte, 1);
        if (n == 1) {
            if (take_rest_of_key(tty, byte, true) == Took::report) {
                continue;
            }
            key = byte;
            return Outcome::key;
        }
        // Refused, with the terminal passed to another job without a stop
        // (the shell took it back); else hung up.
        return n < 0 && errno == EIO && !reads_allowed(tty) ? Outcome::again
                                                            : Outcome::end;
    }
    return entered;
}

// The standard descriptor open for reading on this session's controlling
// terminal, or -1: for when the terminal is there but /dev/tty cannot be
// opened (a /dev without it, a terminal made exclusive). Only what the
// terminal's settings are is changed through it, never the flags of the
// descriptor, which the shell shares.
int shared_terminal()
{
    pid_t session = getsid(0);
    for (int fd = 0; fd <= 2; ++fd) {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY &&
            tcgetsid(fd) == session) {
            return fd;
        }
    }
    return -1;
}

} // namespace

int getkey()
{
    // The key comes from the terminal itself, never from standard input,
    // which may be a file or a pipe; with no controlling terminal (ENXIO)
    // there is no key to wait for. A descriptor of our own keeps us off
    // the descriptors shared with the shell where it can be had.
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    bool shared = tty < 0 && errno != ENXIO;
    if (shared) {
        tty = shared_terminal();
    }
    if (tty < 0) {
        return EOF;
    }
    // A Windows console shows each write by the end of the call; stdio
    // holds a terminal's last line back until a line feed, and the
    // greeting ends in a carriage return. With no key to wait for, the
    // exit puts it out.
    (void)std::fflush(stdout);

    Signals s = watch_signals();
    sigset_t in_key_mode = with(s.start, s.held);
    sigset_t no_endings = in_key_mode;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&s.endings, sig) == 1) {
            sigdelset(&no_endings, sig);
        }
    }

    int key = EOF;
    Modes modes;
    Outcome outcome = Outcome::again;
    while (outcome == Outcome::again && wait_for_reads(tty)) {
        sigprocmask(SIG_SETMASK, &in_key_mode, nullptr);
        outcome = wait_in_key_mode(tty, modes, s, key);
        leave_key_mode(tty, modes);
        // The kernel now acts on what is pending: an ending signal first,
        // so that it wins over a stop that came with it, then a stop.
        sigprocmask(SIG_SETMASK, &no_endings, nullptr);
        sigprocmask(SIG_SETMASK, &s.start, nullptr);
    }
    if (s.fd >= 0) {
        close(s.fd);
    }
    if (!shared) {
        close(tty);
    }
    return key;
}
