// SPDX-License-Identifier: MIT
// One key from the controlling terminal, read the way the Windows console
// runtime reads one: no echo, no Enter, and every key, Ctrl+C included, is
// just a key. Whatever ends the wait, the terminal is left as it was found.

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "getkey.h"

namespace {

// What the handler has noted. It runs only inside the wait, the one place
// where the signals are let through, so the terminal is known to be in key
// mode whenever one arrives. The stop signals never reach it: they stay
// queued in the kernel (see watch_stops).
volatile std::sig_atomic_t ending_signal = 0; // the first one to arrive
volatile std::sig_atomic_t continued = 0;

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool is_stop(int sig)
{
    for (int stop : stop_signals) {
        if (sig == stop) {
            return true;
        }
    }
    return false;
}

// Whether a signal, left to its default action, ends the process. That is
// every signal but the two that cannot be caught, those ignored by
// default, and the stop signals.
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

#if !HELLO_HAVE_PPOLL
// Without ppoll, the handler wakes the wait through a pipe of its own: a
// signal let through just before poll() begins is not lost, it makes
// poll() return at once.
int wake[2] = {-1, -1};
#endif

extern "C" void note_signal(int sig)
{
#if !HELLO_HAVE_PPOLL
    int saved = errno;
    // A full pipe wakes the wait as well as one more byte would.
    ssize_t woken = write(wake[1], "", 1);
    (void)woken;
    errno = saved;
#endif
    if (sig == SIGCONT) {
        continued = 1;
    } else if (ending_signal == 0) {
        ending_signal = sig;
    }
}

// A greeting written into a pipe whose reader has gone must fail quietly,
// as it does on Windows, rather than end the program before its wait.
[[gnu::constructor]] void ignore_broken_pipes()
{
    (void)std::signal(SIGPIPE, SIG_IGN);
}

// Hands each signal that would end the process, and SIGCONT, to the
// handler, but only those still at their default action: one that the
// process was started ignoring stays ignored. Returns the set it took, so
// that it can be given back.
sigset_t take_signals()
{
    struct sigaction note {};
    note.sa_handler = note_signal;
    sigfillset(&note.sa_mask);
    sigset_t taken;
    sigemptyset(&taken);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        // The C library refuses the signals it keeps for itself.
        if ((ends_by_default(sig) || sig == SIGCONT) &&
            sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
            sigaction(sig, &note, nullptr) == 0) {
            sigaddset(&taken, sig);
        }
    }
    return taken;
}

// The stop signals that would stop the process as things stand: at their
// default action and not held back at start. They are never caught. While
// the terminal is in key mode they are held back, and a descriptor tells
// the wait that one is pending, without taking it from the kernel's
// queue. Once the terminal is given back they are let through, and the
// kernel stops the process with the very signal it was sent, or not at
// all if a SIGCONT sent after it has already cancelled it: the kernel
// keeps the order of the two, as for any program that does not catch
// them. Returns the descriptor, or -1: then a stop leaves the terminal in
// key mode, as SIGSTOP does.
int watch_stops(const sigset_t &mask, sigset_t &stops)
{
    sigemptyset(&stops);
    for (int sig : stop_signals) {
        struct sigaction now {};
        if (sigismember(&mask, sig) != 1 &&
            sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            sigaddset(&stops, sig);
        }
    }
    int watch = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (watch < 0) {
        sigemptyset(&stops);
    }
    return watch;
}

bool stop_pending(const sigset_t &stops)
{
    sigset_t pending;
    sigpending(&pending);
    for (int sig : stop_signals) {
        if (sigismember(&stops, sig) == 1 && sigismember(&pending, sig) == 1) {
            return true;
        }
    }
    return false;
}

void give_back(const sigset_t &taken)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&taken, sig) == 1) {
            sigaction(sig, &dfl, nullptr);
        }
    }
}

// Whether the process group has the terminal: 1 if it has, 0 if another
// job has it, -1 if the terminal is gone (hung up).
int in_foreground(int tty)
{
    pid_t job = tcgetpgrp(tty);
    return job < 0 ? -1 : job == getpgrp() ? 1 : 0;
}

// Waits, stopped, until the process group has the terminal, as the kernel
// stops a background job that reads it: a read of no bytes, which takes
// nothing from the terminal, gets the same treatment as any read. Until
// then the terminal's settings belong to the foreground job and are not
// even looked at. False where the kernel fails the read instead: SIGTTIN
// ignored or blocked, or an orphaned process group.
bool wait_for_foreground(int tty)
{
    unsigned char none = 0;
    ssize_t n = 0;
    do {
        n = read(tty, &none, 0);
    } while (n < 0 && errno == EINTR);
    return n == 0;
}

// The next byte of the key being read if the terminal has delivered it
// already, or -1. Nothing here waits, so Escape alone ends the wait at
// once. The price: the tail of a key that arrives later than its first
// byte, as over a slow link, is left for whatever reads the terminal next.
int pending_byte(int tty)
{
    pollfd ready{tty, POLLIN, 0};
    unsigned char byte = 0;
    if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0 &&
        read(tty, &byte, 1) == 1) {
        return byte;
    }
    return -1;
}

bool in(int byte, int low, int high)
{
    return byte >= low && byte <= high;
}

void take_rest_of_key(int tty, int first, bool alt_allowed);

// After ESC: a control sequence, a single shift, or Alt with a whole key.
void take_escape_tail(int tty, bool alt_allowed)
{
    int next = pending_byte(tty);
    if (next == '[') {
        next = pending_byte(tty);
        if (next == '[') {
            (void)pending_byte(tty); // the Linux console's F1 to F5
            return;
        }
        // Parameter and intermediate bytes, up to the final byte.
        while (in(next, 0x20, 0x3f)) {
            next = pending_byte(tty);
        }
    } else if (next == 'O') {
        // F1 to F4 and application-mode keys; some terminals put the
        // modifiers before the final byte (Shift+F1 as ESC O 2 P).
        do {
            next = pending_byte(tty);
        } while (in(next, 0x30, 0x3f));
    } else if (next >= 0 && alt_allowed) {
        take_rest_of_key(tty, next, false);
    }
}

// The UTF-8 continuation bytes after a lead byte. A byte that is not one
// cannot be given back: it is the one byte lost, and only to typing ahead.
void take_utf8_tail(int tty, int lead)
{
    int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
    while (more-- > 0 && in(pending_byte(tty), 0x80, 0xbf)) {
    }
}

// Takes in the rest of a key that the terminal sends as several bytes, so
// that none of it reaches whatever reads the terminal next (an arrow key
// would leave "[A" at the shell prompt). Keys typed after it stay there.
void take_rest_of_key(int tty, int first, bool alt_allowed)
{
    if (first == 0x1b) {
        take_escape_tail(tty, alt_allowed);
    } else if (in(first, 0xc2, 0xf4)) {
        take_utf8_tail(tty, first);
    }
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

// The terminal's settings while a key is awaited, from those it was found
// with; everything else stays as it was.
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
// them, as they stand after each stop.
struct Modes {
    termios found{};
    termios keys{};
    bool entered = false;
};

enum class Outcome { key, again, end };

// Puts the terminal into key mode: `again` if another job has it now.
// After a stop the settings are read anew, since the shell may have put
// its own in place meanwhile; if they are still our key mode, nobody
// touched them, and the ones found first stay.
Outcome enter_key_mode(int tty, Modes &modes)
{
    int owner = in_foreground(tty);
    termios now{};
    if (owner != 1 || tcgetattr(tty, &now) != 0) {
        return owner == 0 ? Outcome::again : Outcome::end;
    }
    if (!modes.entered || !same(now, modes.keys)) {
        modes.found = now;
        modes.keys = key_mode(now);
    }
    modes.entered = true;
    // TCSANOW: keys typed before the wait still count.
    return tcsetattr(tty, TCSANOW, &modes.keys) == 0 ? Outcome::key
                                                     : Outcome::end;
}

// Gives the settings back, unless the terminal has passed to another job,
// whose settings they now are. A terminal that is no longer ours to ask
// (the session's leader has died, and the session has lost it) still gets
// them back, for whoever holds it open next; on one that has hung up the
// attempt fails, harmlessly.
void leave_key_mode(int tty, const Modes &modes)
{
    if (modes.entered && in_foreground(tty) != 0) {
        tcsetattr(tty, TCSANOW, &modes.found);
    }
}

// Sleeps until the terminal has a byte to read, a stop signal is pending
// (`watch`) or a caught signal has been let through, with `mask` as the
// signal mask for the sleep alone. 1: the terminal is readable (or hung
// up); 0: a signal ended the sleep; -1: an error. No limit on the
// descriptors' numbers.
int wait_readable(int tty, int watch, const sigset_t &mask)
{
#if HELLO_HAVE_PPOLL
    pollfd ready[] = {{tty, POLLIN, 0}, {watch, POLLIN, 0}};
    int n = ppoll(ready, 2, nullptr, &mask);
    int error = errno;
#else
    // Made once, kept until the process ends, which is soon.
    if (wake[0] < 0 && pipe(wake) == 0) {
        for (int end : wake) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        }
    }
    if (wake[0] < 0) {
        return -1;
    }
    pollfd ready[] = {
        {tty, POLLIN, 0}, {watch, POLLIN, 0}, {wake[0], POLLIN, 0}};
    sigset_t held;
    sigprocmask(SIG_SETMASK, &mask, &held);
    int n = poll(ready, 3, -1);
    int error = errno;
    sigprocmask(SIG_SETMASK, &held, nullptr);
    char drained[64];
    while (read(wake[0], drained, sizeof drained) > 0) {
    }
#endif
    if (n < 0) {
        return error == EINTR ? 0 : -1;
    }
    return ready[0].revents != 0 ? 1 : 0;
}

// The signals and descriptors that the wait in key mode works with.
struct Signals {
    sigset_t mask;  // as at start: what the wait lets through
    sigset_t stops; // held back in key mode, watched through `watch`
    int watch = -1;
};

// Waits in key mode for a key, letting the caught signals through only
// here. Sets `key` to its first byte; `again` after a stop signal,
// `end` after an ending signal, a hangup or an error.
Outcome wait_in_key_mode(int tty, Modes &modes, const Signals &signals,
                         int &key)
{
    sigset_t sleep_mask = signals.mask;
    for (int sig : stop_signals) {
        if (sigismember(&signals.stops, sig) == 1) {
            sigaddset(&sleep_mask, sig);
        }
    }
    Outcome entered = enter_key_mode(tty, modes);
    while (entered == Outcome::key) {
        int ready = wait_readable(tty, signals.watch, sleep_mask);
        if (ending_signal != 0) {
            return Outcome::end;
        }
        if (stop_pending(signals.stops)) {
            return Outcome::again;
        }
        if (continued != 0) {
            // Stopped by SIGSTOP, which cannot be caught, and continued:
            // back in key mode over whatever the shell put in place.
            continued = 0;
            entered = enter_key_mode(tty, modes);
            continue;
        }
        if (ready == 0) {
            continue;
        }
        unsigned char byte = 0;
        if (ready < 0 || read(tty, &byte, 1) != 1) {
            return Outcome::end; // hung up, or no longer readable
        }
        take_rest_of_key(tty, byte, true);
        key = byte;
        return Outcome::key;
    }
    return entered;
}

} // namespace

int getkey()
{
    // The key comes from the terminal itself, never from standard input,
    // which may be a file or a pipe; with no controlling terminal there is
    // no key to wait for. A descriptor of our own also keeps us off the
    // descriptors shared with the shell.
    int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return EOF;
    }

    // The signal mask at start is what the wait lets through and what the
    // end puts back. Every signal is held back while the terminal is in key
    // mode but outside the wait, and handed back at its default action
    // before any stop or end, so that outside key mode each one acts as it
    // would without us. A fault of our own, raised while held back, still
    // ends the process at once.
    Signals signals;
    sigprocmask(SIG_SETMASK, nullptr, &signals.mask);
    signals.watch = watch_stops(signals.mask, signals.stops);
    sigset_t all;
    sigfillset(&all);
    sigset_t no_stops = signals.mask;
    for (int sig : stop_signals) {
        sigaddset(&no_stops, sig);
    }

    int key = EOF;
    Modes modes;
    Outcome outcome = Outcome::again;
    while (outcome == Outcome::again && wait_for_foreground(tty)) {
        sigprocmask(SIG_BLOCK, &all, nullptr);
        ending_signal = 0;
        continued = 0;
        sigset_t taken = take_signals();
        outcome = wait_in_key_mode(tty, modes, signals, key);
        leave_key_mode(tty, modes);
        give_back(taken);

        // The noted ending signal, raised again to act as it would have,
        // and let through before the stops, so that it wins over a stop
        // that came with it. A stop still pending acts last.
        if (ending_signal != 0) {
            (void)raise(ending_signal);
        }
        sigprocmask(SIG_SETMASK, &no_stops, nullptr);
        sigprocmask(SIG_SETMASK, &signals.mask, nullptr);
    }
    if (signals.watch >= 0) {
        close(signals.watch);
    }
    close(tty);
    return key;
}
