// SPDX-License-Identifier: MIT
#include <cstdio>

#include "getkey.h"

int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[],
         [[maybe_unused]] char *envp[])
{
    std::printf("Hello World!\n\r");
    // A terminal's line buffering would hold back the carriage return
    // until exit; the whole greeting has to be on screen during the wait.
    (void)std::fflush(stdout);
    getkey();
    return 0;
}
