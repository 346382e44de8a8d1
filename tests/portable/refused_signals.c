/* SPDX-License-Identifier: MIT */
/* Prints the signals whose action the C library refuses even to report,
 * those it keeps for itself: the program cannot hold them back, beside
 * SIGKILL and SIGSTOP, which the kernel never lets a process block. The
 * program asks in the same way to learn which signals it may hold. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>

int main(void)
{
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        struct sigaction now;
        if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, 0, &now) != 0) {
            printf("%d\n", sig);
        }
    }
    return 0;
}
