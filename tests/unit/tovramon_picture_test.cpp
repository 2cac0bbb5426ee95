// The monitor's picture of the face (--svg), run as the program on the fake
// system calls: written whole, and only where it may go.
#include "fake_syscalls.h"
#include "frames.h"
#include "monitor_run.h"
#include "tovradec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/can/raw.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using support::demoSets;
using support::MonitorRun;
using support::runMonitor;
using support::ScratchFolder;

TEST(Monitor, WritesThePictureWhole)
{
    char folder[] = "/tmp/tovramon-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/face.svg";
    std::vector<can_frame> frames = demoSets(57);
    // The 57th set, at 5700 rpm, with a lamp: only the latest state shows.
    for (size_t i = frames.size() - 6; i < frames.size(); ++i) {
        if (frames[i].can_id == 0x200) {
            frames[i].data[0] = 0x20;  // lamp flag 0x20
        }
        fake::queueFrame(frames[i]);
    }
    const MonitorRun run = runMonitor({"--svg", path, "--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream file(path);
    std::stringstream svg;
    svg << file.rdbuf();
    const std::string picture = svg.str();
    EXPECT_EQ(picture.rfind("<?xml", 0), 0U);
    EXPECT_NE(picture.find("</svg>\n"), std::string::npos);
    for (const char* shown : {">57<", ">5700<",
                              ">97 \xC2\xB0"
                              "C<",
                              ">92 km/h<"}) {
        EXPECT_NE(picture.find(shown), std::string::npos) << shown;
    }
    // One lamp lit (its glowing fill), and no temporary file left beside it.
    size_t lit = 0;
    for (size_t at = picture.find("fill=\"#ffb000\""); at != std::string::npos;
         at = picture.find("fill=\"#ffb000\"", at + 1)) {
        ++lit;
    }
    EXPECT_EQ(lit, 1U);
    EXPECT_NE(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1);
    unlink(path.c_str());
    rmdir(folder);
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The monitor's run on one frame set with --svg path.
MonitorRun runWithPicture(const std::string& path)
{
    const std::vector<can_frame> frames = demoSets(2);
    for (size_t i = 6; i < frames.size(); ++i) {
        fake::queueFrame(frames[i]);
    }
    return runMonitor({"--svg", path, "--count=6"});
}

TEST(Monitor, PictureReplacesOnlyARegularFileAndFollowsLinks)
{
    ScratchFolder here;
    ScratchFolder there;
    // A regular file is replaced whole and keeps its permissions.
    {
        std::ofstream(here / "face.svg") << "old";
        ASSERT_EQ(chmod((here / "face.svg").c_str(), 0640), 0);
        const MonitorRun run = runWithPicture(here / "face.svg");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
        struct stat status;
        ASSERT_EQ(stat((here / "face.svg").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640U);
        EXPECT_EQ(here.names(), std::vector<std::string>{"face.svg"});
    }
    // A link is followed: the target in its own folder is replaced, the link stays.
    {
        std::ofstream(there / "target.svg") << "old";
        ASSERT_EQ(symlink((there / "target.svg").c_str(), (here / "link.svg").c_str()), 0);
        ASSERT_EQ(symlink("nowhere.svg", (there / "dangling.svg").c_str()), 0);
        ASSERT_EQ(symlink((there / "dangling.svg").c_str(), (here / "chain.svg").c_str()), 0);
        for (const char* link : {"link.svg", "chain.svg"}) {
            const MonitorRun run = runWithPicture(here / link);
            EXPECT_EQ(run.status, 0) << run.err;
            struct stat status;
            ASSERT_EQ(lstat((here / link).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
        }
        EXPECT_EQ(fileText(there / "target.svg").rfind("<?xml", 0), 0U);
        // The dangling link's target is made, beside the link that names it.
        EXPECT_EQ(fileText(there / "nowhere.svg").rfind("<?xml", 0), 0U);
        EXPECT_EQ(there.names(),
                  (std::vector<std::string>{"dangling.svg", "nowhere.svg", "target.svg"}));
    }
    // Devices are written in place: the null device takes the picture, the
    // full one says why it did not.
    {
        ASSERT_EQ(symlink("/dev/null", (here / "null.svg").c_str()), 0);
        ASSERT_EQ(symlink("/dev/full", (here / "full.svg").c_str()), 0);
        const MonitorRun null = runWithPicture(here / "null.svg");
        EXPECT_EQ(null.status, 0) << null.err;
        EXPECT_EQ(null.err.find((here / "null.svg") + ":"), std::string::npos) << null.err;
        const MonitorRun full = runWithPicture(here / "full.svg");
        EXPECT_NE(full.err.find("tovramon: " + (here / "full.svg") +
                                ": write: No space left on device\n"),
                  std::string::npos)
            << full.err;
        for (const char* link : {"null.svg", "full.svg"}) {
            struct stat status;
            ASSERT_EQ(lstat((here / link).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
        }
    }
    // A FIFO with a reader gets the picture in place; one without is refused
    // at once instead of waited for; a folder is refused.
    {
        ASSERT_EQ(mkfifo((here / "pipe.svg").c_str(), 0600), 0);
        const MonitorRun lonely = runWithPicture(here / "pipe.svg");
        EXPECT_NE(lonely.err.find("tovramon: " + (here / "pipe.svg") +
                                  ": open: no process reads the FIFO\n"),
                  std::string::npos)
            << lonely.err;
        const int reader = open((here / "pipe.svg").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 20);
        const MonitorRun read = runWithPicture(here / "pipe.svg");
        EXPECT_EQ(read.status, 0) << read.err;
        char head[5] = {};
        EXPECT_EQ(::read(reader, head, 5), 5);
        EXPECT_EQ(std::string(head, 5), "<?xml");
        close(reader);
        struct stat status;
        ASSERT_EQ(lstat((here / "pipe.svg").c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));

        ASSERT_EQ(mkdir((here / "folder.svg").c_str(), 0700), 0);
        const MonitorRun folder = runWithPicture(here / "folder.svg");
        EXPECT_NE(
            folder.err.find("tovramon: " + (here / "folder.svg") + ": a directory: not written\n"),
            std::string::npos)
            << folder.err;
    }
}

TEST(Monitor, PictureTemporaryCannotBeRedirected)
{
    // Whoever may create files beside the picture plants links at the names
    // a temporary could have: the file they point to stays as it was.
    ScratchFolder here;
    ScratchFolder victim;
    std::ofstream(victim / "precious") << "keep";
    for (const char* name : {"face.svg.tmp", ".face.svg.tmp", "face.svg~"}) {
        ASSERT_EQ(symlink((victim / "precious").c_str(), (here / name).c_str()), 0);
    }
    const MonitorRun run = runWithPicture(here / "face.svg");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileText(victim / "precious"), "keep");
    EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
    EXPECT_EQ(here.names(),
              (std::vector<std::string>{".face.svg.tmp", "face.svg", "face.svg.tmp", "face.svg~"}));
}

}  // namespace
