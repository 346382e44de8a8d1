// SPDX-License-Identifier: MIT
// One key from the controlling terminal, read the way the Windows console
// runtime reads one: no echo, no Enter, and every key, Ctrl+C included, is
// just a key. Whatever ends the wait, the terminal is left as it was found.

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "getkey.h"

namespace {

// The signals that may come from outside while the terminal is changed:
// SIGTSTP, which would stop the process, and those that would end it. They
// are held back except during the wait itself, so that one can only arrive
// where the terminal is known to be changed; the handler notes it, and it
// takes its usual effect once the terminal is back as it was found.
constexpr int held_signals[] = {SIGTSTP, SIGHUP,  SIGINT,    SIGQUIT,
                                SIGTERM, SIGALRM, SIGUSR1,   SIGUSR2,
                                SIGPROF, SIGXCPU, SIGVTALRM, SIGXFSZ};
constexpr int held_count = sizeof held_signals / sizeof held_signals[0];

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int sig)
{
    caught_signal = sig;
}

// A greeting written into a pipe whose reader has gone must fail quietly,
// as it does on Windows, rather than end the program before its wait.
[[gnu::constructor]] void ignore_broken_pipes()
{
    (void)std::signal(SIGPIPE, SIG_IGN);
}

// The next byte of the key being read if the terminal has delivered it
// already, or -1. A key's bytes arrive together, so nothing here waits:
// Escape pressed alone ends the wait at once.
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

// Takes in the rest of a key that the terminal sends as several bytes, so
// that none of it reaches whatever reads the terminal next (an arrow key
// would leave "[A" at the shell prompt). Keys typed after it stay there.
void discard_rest_of_key(int tty, unsigned char first)
{
    if (first == 0x1b) {
        int next = pending_byte(tty);
        if (next == '[') {
            // Control sequence: parameter and intermediate bytes, then one
            // final byte (arrows, Home, F5 and up).
            do {
                next = pending_byte(tty);
            } while (next >= 0x20 && next <= 0x3f);
        } else if (next == 'O') {
            pending_byte(tty); // F1 to F4, and arrows in application mode.
        }
        // Any other byte was the key pressed with Alt.
    } else if (first >= 0xc2 && first <= 0xf4) {
        // Lead byte of a UTF-8 character, then its continuation bytes.
        int more = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : 1;
        while (more-- > 0 && pending_byte(tty) >= 0) {
        }
    }
}

// Blocks until the terminal has a byte or an ending signal arrives, and
// returns the key's first byte, or EOF on a signal, a hangup or an error.
int read_key(int tty, const sigset_t &wait_mask)
{
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(tty, &readable);
        int ready =
            pselect(tty + 1, &readable, nullptr, nullptr, nullptr, &wait_mask);
        if (caught_signal != 0) {
            return EOF;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return EOF;
        }
        unsigned char key = 0;
        if (read(tty, &key, 1) != 1) {
            return EOF;
        }
        discard_rest_of_key(tty, key);
        return key;
    }
}

// The terminal's settings while a key is awaited, from those it was found
// with; everything else stays as it was.
termios key_reading_mode(termios mode)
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

// Stops the process as the SIGTSTP it was sent would have, and returns
// once it is continued; at once in an orphaned process group, which the
// kernel does not stop.
void stop_as_asked(const struct sigaction &note)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    (void)std::signal(SIGTSTP, SIG_DFL);
    (void)raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &note, nullptr);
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

    sigset_t held;
    sigset_t wait_mask;
    sigemptyset(&held);
    for (int sig : held_signals) {
        sigaddset(&held, sig);
    }
    sigprocmask(SIG_BLOCK, &held, &wait_mask);

    // A signal that the process was started ignoring stays ignored.
    struct sigaction note {};
    note.sa_handler = note_signal;
    sigemptyset(&note.sa_mask);
    struct sigaction previous[held_count] = {};
    for (int i = 0; i < held_count; ++i) {
        sigaction(held_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_DFL) {
            sigaction(held_signals[i], &note, nullptr);
        }
    }

    int key = EOF;
    termios found{};
    // pselect can watch no descriptor past FD_SETSIZE. The settings are
    // read anew after a stop: the shell may have changed them meanwhile.
    while (tty < FD_SETSIZE && tcgetattr(tty, &found) == 0) {
        termios waiting = key_reading_mode(found);
        // TCSANOW: keys typed before the wait still count.
        if (tcsetattr(tty, TCSANOW, &waiting) == 0) {
            key = read_key(tty, wait_mask);
        }
        tcsetattr(tty, TCSANOW, &found);
        if (caught_signal != SIGTSTP) {
            break;
        }
        caught_signal = 0;
        stop_as_asked(note);
    }
    close(tty);

    for (int i = 0; i < held_count; ++i) {
        sigaction(held_signals[i], &previous[i], nullptr);
    }
    // Still held back, a noted signal is delivered with its usual effect
    // as soon as the old mask is back.
    if (caught_signal != 0) {
        (void)raise(caught_signal);
    }
    sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
    return key;
}
