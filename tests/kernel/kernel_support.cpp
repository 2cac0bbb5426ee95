/*
 * Supports the kernel tests with CAN sockets, link changes and child processes run against the
 * real system. A one-time probe of vcan0 and vcan1 decides whether tests run or are skipped. Raw
 * sockets act as writers and observers next to the socket under test, whose kernel-side options
 * can be read back here. Child processes write stdout and stderr to temporary files, and their
 * exit status becomes available only once a call has reaped them. Links and processes are restored
 * or ended by destructors, so an early return from a test still cleans up.
 */
#include "kernel_support.h"

#include "frames.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

namespace kt {

// Filled in by main: the environment variable is stored first and the command-line option after
// it, so the option wins. Empty when neither is given.
std::string g_tovrademo;

namespace {

// An empty result means CAN is usable. The probe socket also serves as the handle for the
// interface ioctls, and the first interface that is missing or down ends the loop.
std::string computeCanUnavailableReason()
{
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        return std::string(
                   "this kernel offers no raw CAN sockets: socket(PF_CAN, SOCK_RAW, CAN_RAW): ") +
               std::strerror(errno);
    }
    std::string why;
    for (const char* name : {"vcan0", "vcan1"}) {
        ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
            // The error text is taken here, before close() below gets a chance to change errno.
            why = std::string("no interface ") + name + ": " + std::strerror(errno);
            break;
        }
        if ((ifr.ifr_flags & IFF_UP) == 0) {
            why = std::string("interface ") + name + " is down";
            break;
        }
    }
    close(fd);
    return why;
}

bool waitReadable(int fd, int timeout_ms)
{
    // poll() skips a negative descriptor, so a RawSocket that failed to open looks like a timeout.
    // A positive result also covers POLLERR, which poll() reports unasked; the read that follows
    // then fails and tells the caller.
    pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    for (;;) {
        const int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return r > 0;
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string tempPath(const char* what)
{
    std::string path = std::string("/tmp/kernel_test.") + what + ".XXXXXX";
    // mkstemp() replaces the X characters in place, so it needs a writable, terminated copy. The
    // file it creates stays on disk until Child unlinks it.
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd >= 0) {
        close(fd);
    }
    return std::string(buffer.data());
}

}  // namespace

const std::string& canUnavailableReason()
{
    // Computed on the first call and kept for the whole process, so links that tests take down or
    // add later do not change the verdict.
    static const std::string reason = computeCanUnavailableReason();
    return reason;
}

std::string missingTool(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        // An empty PATH entry means the current directory: "/usr/bin::/bin" also tries "./" plus
        // the program name.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return "";
        }
    }
    return std::string(program) + " is not in PATH (" + dirs + ")";
}

void KernelTest::SetUp()
{
    const std::string& why = canUnavailableReason();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
}

// ------------------------------------------------------------ TestSocket

bool TestSocket::setReadTimeout(int ms)
{
    // 1500 ms becomes 1 s and 500000 us. A value of 0 would switch the timeout off and let reads
    // block forever.
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int TestSocket::connectWithTimeout(const char* interface)
{
    const int result = connect(interface);
    if (result == 0) {
        EXPECT_TRUE(setReadTimeout()) << "SO_RCVTIMEO: " << std::strerror(errno);
    }
    return result;
}

bool TestSocket::rawRead(can_frame* frame)
{
    return ::read(m_socket, frame, sizeof *frame) == static_cast<ssize_t>(sizeof *frame);
}

std::vector<can_filter> TestSocket::kernelRules()
{
    // The kernel writes back the number of bytes it filled in, so two rules of 8 bytes give 16 and
    // the vector shrinks to two. The spare entries keep the buffer larger than the longest list
    // the kernel accepts.
    std::vector<can_filter> rules(CAN_RAW_FILTER_MAX + 8);
    socklen_t length = static_cast<socklen_t>(rules.size() * sizeof(can_filter));
    if (getsockopt(m_socket, SOL_CAN_RAW, CAN_RAW_FILTER, rules.data(), &length) < 0) {
        ADD_FAILURE() << "getsockopt(CAN_RAW_FILTER): " << std::strerror(errno);
        return {};
    }
    rules.resize(length / sizeof(can_filter));
    return rules;
}

int TestSocket::rawOption(int option)
{
    // An unlikely start value, returned as it is when getsockopt() fails, so that the caller does
    // not mistake it for an option that reads 0.
    int value = -12345;
    socklen_t length = sizeof value;
    if (getsockopt(m_socket, SOL_CAN_RAW, option, &value, &length) < 0) {
        ADD_FAILURE() << "getsockopt(SOL_CAN_RAW, " << option << "): " << std::strerror(errno);
    }
    return value;
}

// ------------------------------------------------------------ RawSocket

RawSocket::RawSocket(const char* interface) : m_interface(interface)
{
    m_fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (m_fd < 0) {
        ADD_FAILURE() << "observer socket: " << std::strerror(errno);
        return;
    }
    sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(if_nametoindex(interface));
    // Index 0 means the name is unknown. Binding with it would listen on every CAN interface, so
    // it counts as a failure. The descriptor is set to -1 afterwards, which keeps the destructor
    // from closing it twice.
    if (addr.can_ifindex == 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ADD_FAILURE() << "observer socket on " << interface << ": " << std::strerror(errno);
        close(m_fd);
        m_fd = -1;
    }
}

RawSocket::~RawSocket()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool RawSocket::read(can_frame* frame, int timeout_ms)
{
    if (!waitReadable(m_fd, timeout_ms)) {
        return false;
    }
    return ::read(m_fd, frame, sizeof *frame) == static_cast<ssize_t>(sizeof *frame);
}

bool RawSocket::readStamped(can_frame* frame, timeval* stamp, int timeout_ms)
{
    if (!read(frame, timeout_ms)) {
        return false;
    }
    // SIOCGSTAMP reports the stamp of the last frame handed to this socket's reader, so it must
    // follow the read directly.
    if (ioctl(m_fd, SIOCGSTAMP, stamp) < 0) {
        ADD_FAILURE() << "SIOCGSTAMP: " << std::strerror(errno);
        return false;
    }
    return true;
}

bool RawSocket::silentFor(int ms)
{
    can_frame frame;
    if (read(&frame, ms)) {
        ADD_FAILURE() << "unexpected frame " << support::show(frame) << " on " << m_interface;
        return false;
    }
    return true;
}

bool RawSocket::write(const can_frame& frame)
{
    return ::write(m_fd, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
}

bool RawSocket::primeTimestamps(const char* interface)
{
    // A second socket sends the frame because a raw CAN socket does not receive its own frames by
    // default. Call this before other traffic: a different frame at the head of the queue makes it
    // return false.
    RawSocket writer(interface);
    const can_frame priming = support::makeFrame(0x7F0, {0xA5});
    if (!writer.ok() || !writer.write(priming)) {
        return false;
    }
    can_frame frame;
    timeval stamp;
    if (!readStamped(&frame, &stamp) || frame.can_id != priming.can_id) {
        return false;
    }
    // The first SIOCGSTAMP switches time stamping on through deferred work.
    sleepMs(20);
    return true;
}

int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

// ------------------------------------------------------------ links

bool ip(const std::string& args)
{
    // The output of ip goes to stderr, which keeps it out of the test program's own stdout.
    const std::string command = "ip " + args + " >&2";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

LinkDown::LinkDown(std::string interface) : m_interface(std::move(interface))
{
    m_ok = ip("link set dev " + m_interface + " down");
}

LinkDown::~LinkDown()
{
    restore();
}

bool LinkDown::restore()
{
    if (m_restored) {
        return true;
    }
    // Set before the attempt, so the link is brought up at most once, and the destructor does
    // nothing after an explicit restore().
    m_restored = true;
    const bool up = ip("link set dev " + m_interface + " up");
    EXPECT_TRUE(up) << "could not bring " << m_interface << " up again";
    return up;
}

ExtraVcan::ExtraVcan(std::string name) : m_name(std::move(name))
{
    m_ok = ip("link add dev " + m_name + " type vcan") && ip("link set dev " + m_name + " up");
}

ExtraVcan::~ExtraVcan()
{
    ip("link del dev " + m_name);
}

// ------------------------------------------------------------ Child

Child::Child(std::vector<std::string> argv)
{
    for (const std::string& arg : argv) {
        m_command += (m_command.empty() ? "" : " ") + arg;
    }
    m_out_path = tempPath("out");
    m_err_path = tempPath("err");
    // Flushed before the fork so that the child does not inherit a copy of text still waiting in
    // the stdio buffers.
    fflush(stdout);
    fflush(stderr);
    m_pid = fork();
    if (m_pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // No O_CREAT is needed, since tempPath() has already created both files.
        const int out = open(m_out_path.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(m_err_path.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            // 126 marks a failed redirection and 127 a failed exec, as in a shell. _exit() skips
            // the exit handlers and stdio buffers copied from the test process.
            _exit(126);
        }
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(&arg[0]);
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp() fails. The reason is fetched before write() can change errno,
        // and it lands in the stderr file that describe() quotes.
        const char* why = std::strerror(errno);
        (void)!::write(2, "exec failed: ", 13);
        (void)!::write(2, why, std::strlen(why));
        _exit(127);
    }
    if (m_pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
}

Child::~Child()
{
    if (running()) {
        stop(SIGKILL);
    }
    unlink(m_out_path.c_str());
    unlink(m_err_path.c_str());
}

bool Child::running()
{
    // A failed fork counts as not running. Once reaped, the pid may belong to another process, so
    // it must not be waited for or signalled again.
    if (m_pid <= 0 || m_reaped) {
        return false;
    }
    const pid_t r = waitpid(m_pid, &m_status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        return false;
    }
    return true;
}

bool Child::wait(int timeout_ms)
{
    // Checks every 10 ms and once more at the limit: with 25 ms it looks at 0, 10, 20 and 30, then
    // gives up. A timeout of 0 checks once.
    for (int waited = 0;; waited += 10) {
        if (!running()) {
            return true;
        }
        if (waited >= timeout_ms) {
            return false;
        }
        sleepMs(10);
    }
}

void Child::stop(int sig, int timeout_ms)
{
    if (!running()) {
        return;
    }
    kill(m_pid, sig);
    if (!wait(timeout_ms)) {
        // SIGKILL cannot be caught or ignored, so the blocking waitpid() can be relied on to
        // return. It bypasses running(), hence m_reaped is set by hand.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_reaped = true;
    }
}

int Child::exitCode() const
{
    // Gives -1 while the child is not yet reaped and also when a signal ended it. It does not
    // poll, so call running(), wait() or stop() first.
    return m_reaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int Child::termSignal() const
{
    return m_reaped && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

std::string Child::out() const
{
    return readFile(m_out_path);
}

std::string Child::err() const
{
    return readFile(m_err_path);
}

std::string Child::describe() const
{
    std::string text = "`" + m_command + "`";
    if (!m_reaped) {
        return text + " (still running)";
    }
    if (WIFEXITED(m_status)) {
        text += " exited " + std::to_string(WEXITSTATUS(m_status));
    } else if (WIFSIGNALED(m_status)) {
        text += " killed by signal " + std::to_string(WTERMSIG(m_status));
    }
    return text + "; stderr: \"" + err() + "\"";
}

// ------------------------------------------------------------ time

long long microsBetween(const timeval& a, const timeval& b)
{
    // The microsecond part may be negative: from 1 s 900000 us to 2 s 100000 us is 1000000 -
    // 800000 = 200000. Widening first keeps the product from overflowing a 32-bit time type.
    return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1000000LL + (b.tv_usec - a.tv_usec);
}

timeval now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
}

void sleepMs(int ms)
{
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep() stores the time left in ts, so a sleep interrupted by a signal goes on with the
    // remainder instead of starting over.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

}  // namespace kt
