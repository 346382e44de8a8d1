// SPDX-License-Identifier: MIT
#ifndef HELLO_GETKEY_H
#define HELLO_GETKEY_H

// Waits for one key press at the console, without echo and without Enter,
// and returns its first byte, or EOF when no key can be read. What the
// program wrote to standard output is on the console before the wait.
int getkey();

#endif
