/* SPDX-License-Identifier: MIT */
/* Prints the signals that the C library refuses a handler for, those it
 * keeps for itself: what the program cannot catch beside SIGKILL and
 * SIGSTOP, which the kernel refuses. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>

static void on_signal(int sig)
{
    (void)sig;
}

int main(void)
{
    struct sigaction act = {0};
    act.sa_handler = on_signal;
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, &act, 0) != 0) {
            printf("%d\n", sig);
        }
    }
    return 0;
}
