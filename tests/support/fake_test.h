// Fixtures of the gtest programs that run on the fake system calls.
#ifndef FAKE_TEST_H
#define FAKE_TEST_H

#include "fake_syscalls.h"
#include "probe.h"

#include <gtest/gtest.h>

namespace support {

// A fresh fake for every test: calls, scripts, queued frames and descriptors
// forgotten before the test and again after it. The reset after it runs in
// the destructor, so that a derived fixture's members (sockets the fake
// handed out) are closed while the fake still owns their descriptors.
class FakeTest : public ::testing::Test {
protected:
    FakeTest() { fake::reset(); }
    ~FakeTest() override { fake::reset(); }
};

// A socket layer connected to "vcan0" on the fake: descriptor 1000, with
// connect's socket, ioctl and bind in the record.
class ConnectedTest : public FakeTest {
protected:
    void SetUp() override { ASSERT_EQ(can.connect("vcan0"), 0); }

    Probe can;
};

}  // namespace support

#endif
