// A kernel without CAN (WSL, many containers, a kernel built without it):
// socket(PF_CAN) fails with EAFNOSUPPORT, which the socket layer reports as
// "Address family not supported by protocol" and a program then as a failed
// open of its interface, two lines that say neither what is missing nor what
// to do. Each program that opens an interface asks this first.
#ifndef CANKERNEL_H
#define CANKERNEL_H

// Opens and closes a raw CAN socket. When the kernel has no CAN, prints
//   "PROGRAM: this kernel has no CAN support (socket(PF_CAN, SOCK_RAW,
//   CAN_RAW): Address family not supported by protocol); try 'sudo modprobe
//   can-raw', or the VM of tools/canvm in tovra's source tree"
// on standard error and returns true: the program should end without
// opening its interface. Otherwise (any other failure included, which the
// open itself then reports) prints nothing and returns false.
bool reportMissingCan(const char* program);

#endif
