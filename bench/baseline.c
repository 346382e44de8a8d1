// SPDX-License-Identifier: MIT
/* The floor the program is measured against: the same greeting written
   the same way, with no wait. */
#include <stdio.h>

int main(void)
{
    printf("Hello World!\n\r");
    return 0;
}
