// A file in /tmp holding a given text, for a program under test to read.
#ifndef TEMP_FILE_H
#define TEMP_FILE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace support {

// Writes text into a new file and returns its path; the caller unlinks it.
inline std::string tempFileWith(const std::string& text)
{
    char path[] = "/tmp/tovra-test-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
}

}  // namespace support

#endif
