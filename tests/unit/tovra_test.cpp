#include "tovra.h"
#include "fake_syscalls.h"
#include <gtest/gtest.h>
namespace {
TEST(Placeholder, Builds) { tovra t; SUCCEED(); }
}
