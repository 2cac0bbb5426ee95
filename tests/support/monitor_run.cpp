/*
 * Records the frames the tovra encoder writes on the fake system calls, and runs tovramon_main
 * inside the test's own process with its output gathered. Every run goes through runMonitorWith,
 * which hands the monitor its descriptor through the fake, directs standard output where the
 * caller wants it and puts descriptor 1 back before it returns. The fake's state is shared by all
 * of this: demoSets clears it before and after its work, so frames for a run must be queued after
 * demoSets has returned.
 */
#include "monitor_run.h"

#include "argv.h"
#include "fake_syscalls.h"
#include "output_capture.h"
#include "tovra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace support {

using fake::frameOf;

std::vector<can_frame> demoSets(int n)
{
    fake::reset();
    std::vector<can_frame> frames;
    {
        tovra cluster;
        EXPECT_EQ(cluster.connect("vcan0"), 0);
        cluster.setDisplay(0x05);
        for (int k = 1; k <= n; ++k) {
            cluster.setMph(static_cast<unsigned char>(k));
            cluster.setDisplayMph(static_cast<unsigned char>(k));
            cluster.setRpm(static_cast<unsigned short>(100 * k));
            cluster.setCWTemp(static_cast<unsigned char>(40 + k));
            cluster.sendData();
        }
    }
    for (const fake::Call& call : fake::calls("write")) {
        frames.push_back(frameOf(call));
    }
    // The frames are copied out by now; clearing the record keeps the encoder's writes out of what
    // a later run leaves there.
    fake::reset();
    return frames;
}

MonitorRun runMonitorWith(std::vector<std::string> args, bool capture_out, const char* stdout_path,
                          timeval stamp_base)
{
    const int ready = eventfd(1, 0);
    EXPECT_GE(ready, 0);
    fake::nextCanCheck();
    fake::next("socket", ready);
    fake::stampBase(stamp_base);
    args.insert(args.begin(), "tovramon");
    args.push_back("--seconds=60");  // a guard should the run not end by count
    std::vector<char*> argv = support::argvOf(args);
    MonitorRun run;
    if (stdout_path == nullptr && capture_out) {
        support::OutputCapture out(1);
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        // Either text() flushes both stdio streams before it gives its descriptor back, so
        // standard output still buffered here lands in out.
        run.err = err.text();
        run.out = out.text();
    } else if (stdout_path == nullptr) {
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
    } else {
        const int file = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(file, 0) << stdout_path;
        // Text the test itself has buffered leaves for the old standard output here; after the
        // dup2 it would end up in the file.
        fflush(stdout);
        const int saved = dup(1);
        dup2(file, 1);
        close(file);
        {
            support::OutputCapture err(2);
            run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
            // text() also flushes stdout, and has to do so while descriptor 1 is still the file:
            // the monitor's last buffered lines would otherwise go to the restored output.
            run.err = err.text();
        }
        dup2(saved, 1);
        close(saved);
        struct stat status;
        // A device such as /dev/full is not read back: it keeps no text, and reading it would
        // never reach an end.
        if (stat(stdout_path, &status) == 0 && S_ISREG(status.st_mode)) {
            std::ifstream written(stdout_path);
            std::stringstream text;
            text << written.rdbuf();
            run.out = text.str();
        }
    }
    close(ready);
    return run;
}

MonitorRun runMonitor(std::vector<std::string> args, bool capture_out)
{
    return runMonitorWith(std::move(args), capture_out, nullptr);
}

MonitorRun runMonitorTo(std::vector<std::string> args, const char* stdout_path)
{
    return runMonitorWith(std::move(args), false, stdout_path);
}

int openPseudoTerminal(int& master)
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // The terminal end cannot be opened before the master is granted and unlocked.
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    return terminal;
}

termSetting::termSetting(const char* term)
{
    const char* const old = getenv("TERM");
    // An unset TERM and an empty one are different states to restore, hence the flag. The value is
    // copied because setenv may invalidate what getenv returned.
    m_had = old != nullptr;
    m_old = m_had ? old : "";
    setenv("TERM", term, 1);
}

termSetting::~termSetting()
{
    if (m_had) {
        setenv("TERM", m_old.c_str(), 1);
    } else {
        unsetenv("TERM");
    }
}

MonitorRun runMonitorOnTerminal(const char* term, std::vector<std::string> args)
{
    int master = -1;
    const int terminal = openPseudoTerminal(master);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    std::string received;
    // Read while the monitor writes: the terminal's buffer is small. The
    // thread reads past the fake, whose record the monitor uses meanwhile.
    std::thread reader([master, &received] {
        char buffer[4096];
        ssize_t n;
        // Once no terminal end is open the read fails (EIO on Linux) rather than returning 0;
        // either ends the loop.
        while ((n = fake::realRead(master, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    const termSetting type(term);
    fflush(stdout);
    const int saved_out = dup(1);
    dup2(terminal, 1);
    // Descriptor 1 is now this function's only terminal end, so restoring it below lets the reader
    // finish.
    close(terminal);
    MonitorRun run = runMonitor(std::move(args), false);
    fflush(stdout);
    dup2(saved_out, 1);  // the last end of the terminal closes: the reader ends
    close(saved_out);
    // The string received belongs to the reader until this join; only afterwards may it be used
    // and master closed.
    reader.join();
    close(master);
    run.out = received;
    return run;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

ScratchFolder::ScratchFolder()
{
    char name[] = "/tmp/tovramon-test-XXXXXX";
    // mkdtemp replaces the X's in place, so name holds the real path afterwards.
    EXPECT_NE(mkdtemp(name), nullptr);
    m_path = name;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    // With an error_code a failure is reported, not thrown, as an exception must not leave a
    // destructor.
    std::filesystem::remove_all(m_path, error);
    EXPECT_FALSE(error) << m_path << ": " << error.message();
}

std::vector<std::string> ScratchFolder::names() const
{
    std::vector<std::string> found;
    DIR* folder = opendir(m_path.c_str());
    for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found.emplace_back(entry->d_name);
        }
    }
    closedir(folder);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace support
