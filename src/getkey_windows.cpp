// SPDX-License-Identifier: MIT
#include <conio.h>

#include "getkey.h"

int getkey()
{
    return _getch();
}
