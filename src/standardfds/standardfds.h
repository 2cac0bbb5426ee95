// The standard descriptors of a program started with some of them closed
// (`prog >&-`). The kernel hands out the lowest free descriptor, so a socket
// opened then would become standard output, and every line printed would go
// on the bus. Each program calls this first in main, before any socket.
#ifndef STANDARDFDS_H
#define STANDARDFDS_H

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (reading
// on 0, writing on 1 and 2). Returns 0, or -1 after one line on standard
// error naming program and the failed call; the program should then end.
int openStandardDescriptors(const char* program);

#endif
