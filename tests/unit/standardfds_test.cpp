// The standard descriptors of a program started with some of them closed:
// each child closes some, calls the module, and reports what each of 0, 1
// and 2 now is, as the kernel sees it, and where the next socket lands.
#include "standardfds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string report;  // one word per descriptor, then the socket's number
};

// What descriptor fd is: "null-r" or "null-w" (/dev/null open for reading or
// writing), "closed", or "other".
std::string whatIs(int fd, const struct stat& null)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return "closed";
    }
    if (!S_ISCHR(status.st_mode) || status.st_rdev != null.st_rdev) {
        return "other";
    }
    const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    return mode == O_RDONLY ? "null-r" : mode == O_WRONLY ? "null-w" : "null-rw";
}

// In a child: closes the descriptors in closed, calls the module, and
// writes the report to a pipe.
Outcome runWithClosed(const std::vector<int>& closed)
{
    struct stat null;
    EXPECT_EQ(stat("/dev/null", &null), 0);
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        for (int fd : closed) {
            close(fd);
        }
        const int result = openStandardDescriptors("standardfds_test");
        std::string report;
        for (int fd = 0; fd <= 2; ++fd) {
            const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            report += (was_closed ? whatIs(fd, null) : "kept") + " ";
        }
        const int socket_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        report += std::to_string(socket_fd);
        (void)!write(ends[1], report.data(), report.size());
        _exit(result == 0 ? 0 : 3);
    }
    close(ends[1]);
    Outcome outcome;
    char buffer[256];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) {
        outcome.report.append(buffer, static_cast<size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(StandardDescriptors, EachClosedOneGetsTheNullDeviceBeforeAnySocket)
{
    // The socket's number is the lowest free one after the pipe's end (3 or
    // 4, depending on which end the child closed): never 0, 1 or 2.
    struct Case {
        std::vector<int> closed;
        std::string want;
    };
    for (const Case& c : {Case{{0}, "null-r kept kept "}, Case{{1}, "kept null-w kept "},
                          Case{{2}, "kept kept null-w "}, Case{{1, 2}, "kept null-w null-w "},
                          Case{{0, 1, 2}, "null-r null-w null-w "}, Case{{}, "kept kept kept "}}) {
        const Outcome outcome = runWithClosed(c.closed);
        EXPECT_EQ(outcome.status, 0) << c.want;
        ASSERT_EQ(outcome.report.rfind(c.want, 0), 0U) << outcome.report;
        const int socket_fd = std::stoi(outcome.report.substr(c.want.size()));
        EXPECT_GE(socket_fd, 3) << c.want;
    }
}

TEST(StandardDescriptors, OpenDescriptorsAreLeftAsTheyAre)
{
    // Standard output on a pipe stays that pipe.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    struct stat before;
    ASSERT_EQ(fstat(ends[1], &before), 0);
    const int saved = dup(1);
    ASSERT_EQ(dup2(ends[1], 1), 1);
    const int result = openStandardDescriptors("standardfds_test");
    struct stat after;
    ASSERT_EQ(fstat(1, &after), 0);
    dup2(saved, 1);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
