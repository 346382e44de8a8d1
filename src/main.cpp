// SPDX-License-Identifier: MIT
#include <cstdio>

#include "getkey.h"

int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[],
         [[maybe_unused]] char *envp[])
{
    std::printf("Hello World!\n\r");
    // The result is dropped, so even EOF, without a key, exits with 0.
    getkey();
    return 0;
}
