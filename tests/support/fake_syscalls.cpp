/*
 * Answers the wrapped system calls from one shared State, so that socket code can run without a
 * CAN device. A wrapper first decides whether the call is the fake's, by descriptor, or by domain
 * for socket(), and forwards it if not. A call it keeps is recorded, then takes the next scripted
 * result for its name, or else a default answer or a queued frame. Tests set up scripts and frames
 * beforehand and read the record afterwards. The state has no lock, so only one thread at a time
 * may use it.
 */
#include "fake_syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <net/if.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
int __real_socket(int domain, int type, int protocol);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_bind(int fd, const sockaddr* addr, socklen_t len);
int __real_setsockopt(int fd, int level, int option, const void* value, socklen_t len);
ssize_t __real_read(int fd, void* buf, size_t count);
ssize_t __real_write(int fd, const void* buf, size_t count);
int __real_close(int fd);
int __real_fcntl(int fd, int cmd, ...);
int __real_usleep(useconds_t usec);
int __real_recvmmsg(int fd, mmsghdr* vec, unsigned int vlen, int flags, timespec* timeout);
}

namespace fake {
namespace {

struct Scripted {
    long ret;
    int err;
};

// One queued message, a frame or not.
struct Message {
    // Room for the largest message, a CAN FD frame of 72 bytes; a classic frame takes 16.
    unsigned char bytes[CANFD_MTU];
    size_t size;
    uint32_t drops;
    int flags;  // msg_flags recvmmsg reports with it
};

struct State {
    std::vector<Call> calls;
    // One queue per call name, so a script for read does not shift those for write.
    std::map<std::string, std::deque<Scripted>> scripts;
    std::deque<Message> frames;
    // Membership here decides whether a wrapper fakes a call or forwards it.
    std::set<int> owned;
    // This counter only goes up until reset(), so a closed descriptor's number is not handed out
    // by it again.
    int next_fd = 1000;
    int forced_fd = -1;  // handed out once by the next socket(), if >= 0
    int ifindex = 7;
    timeval stamp_base{1700000000, 0};
    // Frames taken by read() and recvmmsg() together; time stamps are derived from it.
    long frames_read = 0;
    bool timestamping = false;  // SO_TIMESTAMP on
    bool drop_counts = false;   // SO_RXQ_OVFL on
    std::function<void(unsigned int)> usleep_hook;
};

State& state()
{
    // Built on first use, so a wrapper called during static initialization finds it ready.
    static State s;
    return s;
}

// Pops the script for this call, if any.
bool scripted(const std::string& name, Scripted& out)
{
    // Looking up a name that was never scripted creates an empty queue, which counts as no script;
    // out is then left alone.
    auto& queue = state().scripts[name];
    if (queue.empty()) {
        return false;
    }
    out = queue.front();
    queue.pop_front();
    return true;
}

// Applies a scripted result: sets errno when asked and returns ret.
long apply(const Scripted& s)
{
    if (s.err != 0) {
        errno = s.err;
    }
    return s.ret;
}

// The reference points into the vector of calls, so it holds only until the next record() or
// reset(). Callers fill it in before anything else can be recorded.
Call& record(const char* name, int fd)
{
    Call call;
    call.name = name;
    call.fd = fd;
    state().calls.push_back(call);
    return state().calls.back();
}

// The time stamp of the n-th frame handed out (from 0): 1 ms after the one before.
timeval stampOf(long n)
{
    timeval stamp = state().stamp_base;
    // Microseconds past a full second carry over: a base of 999500 with n = 1 gives 1000500, so
    // one second is added and 500 remain.
    const long usec = stamp.tv_usec + n * 1000;
    stamp.tv_sec += usec / 1000000;
    stamp.tv_usec = usec % 1000000;
    return stamp;
}

int handOut()
{
    const int fd = state().next_fd++;
    state().owned.insert(fd);
    return fd;
}

}  // namespace

ssize_t realRead(int fd, void* buf, size_t count)
{
    return __real_read(fd, buf, count);
}

void reset()
{
    // Fields are restored one by one, so a field added to State needs a line here, or its value
    // leaks into the next test.
    State& s = state();
    s.calls.clear();
    s.scripts.clear();
    s.frames.clear();
    s.owned.clear();
    s.next_fd = 1000;
    s.forced_fd = -1;
    s.ifindex = 7;
    s.stamp_base = timeval{1700000000, 0};
    s.frames_read = 0;
    s.timestamping = false;
    s.drop_counts = false;
    s.usleep_hook = nullptr;
}

const std::vector<Call>& calls()
{
    return state().calls;
}

// Returns copies, which stay valid while further calls are recorded, unlike the reference from the
// other overload.
std::vector<Call> calls(const std::string& name)
{
    std::vector<Call> result;
    for (const Call& call : state().calls) {
        if (call.name == name) {
            result.push_back(call);
        }
    }
    return result;
}

void next(const std::string& name, long ret, int err)
{
    state().scripts[name].push_back(Scripted{ret, err});
}

can_frame frameOf(const Call& write)
{
    can_frame frame{};
    // The smaller size bounds the copy: a short write leaves the rest zero, and of a 72-byte one
    // only the first 16 bytes are taken.
    std::memcpy(&frame, write.bytes.data(), std::min(write.bytes.size(), sizeof frame));
    return frame;
}

void nextCanCheck()
{
    // Takes a number from the counter without owning it yet; the socket wrapper does that when it
    // uses the script. After a reset the check gets 1000 and the next unscripted socket() 1001.
    next("socket", state().next_fd++);
}

void nextSocketFd(int fd)
{
    state().forced_fd = fd;
}

void interfaceIndex(int index)
{
    state().ifindex = index;
}

void queueFrame(const can_frame& frame)
{
    queueMessage(&frame, sizeof frame);
}

void queueMessage(const void* bytes, size_t size, uint32_t drops, int flags)
{
    Message message{};
    // Bytes beyond the capacity are dropped here, so a message of 100 bytes is queued as 72.
    message.size = std::min(size, sizeof message.bytes);
    std::memcpy(message.bytes, bytes, message.size);
    message.drops = drops;
    message.flags = flags;
    state().frames.push_back(message);
}

void timestamping(bool on)
{
    state().timestamping = on;
}

void own(int fd)
{
    state().owned.insert(fd);
}

void stampBase(const timeval& base)
{
    state().stamp_base = base;
}

void onUsleep(std::function<void(unsigned int)> hook)
{
    state().usleep_hook = std::move(hook);
}

bool owns(int fd)
{
    return state().owned.count(fd) != 0;
}

}  // namespace fake

using fake::Call;
using fake::Scripted;
using fake::owns;
using fake::record;
using fake::scripted;
using fake::state;

extern "C" int __wrap_socket(int domain, int type, int protocol)
{
    // There is no descriptor yet to look up, so the domain decides.
    if (domain != PF_CAN) {
        return __real_socket(domain, type, protocol);
    }
    Call& call = record("socket", -1);
    call.domain = domain;
    call.type = type;
    call.protocol = protocol;
    Scripted s;
    // A script goes before a forced descriptor, which then stays pending for a later unscripted
    // call.
    if (scripted("socket", s)) {
        // A scripted failure hands out nothing, so nothing becomes owned.
        if (s.ret >= 0) {
            state().owned.insert(static_cast<int>(s.ret));
        }
        return static_cast<int>(fake::apply(s));
    }
    if (state().forced_fd >= 0) {
        const int fd = state().forced_fd;
        state().forced_fd = -1;
        state().owned.insert(fd);
        return fd;
    }
    return fake::handOut();
}

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (!owns(fd)) {
        return __real_ioctl(fd, request, argument);
    }
    Call& call = record("ioctl", fd);
    call.request = request;
    if (request == SIOCGIFINDEX) {
        const auto* ifr = static_cast<const ifreq*>(argument);
        // The name may fill all IFNAMSIZ bytes without a terminator, so its length is bounded. It
        // is stored before the script is applied and so shows up for failed lookups too.
        call.ifname.assign(ifr->ifr_name, strnlen(ifr->ifr_name, IFNAMSIZ));
    }
    Scripted s;
    if (scripted("ioctl", s)) {
        return static_cast<int>(fake::apply(s));
    }
    // A time stamp request concerns the last frame read, which frames_read already includes: after
    // the first read the index is 1 - 1 = 0, giving the base time itself.
    if (request == SIOCGIFINDEX) {
        static_cast<ifreq*>(argument)->ifr_ifindex = state().ifindex;
    } else if (request == SIOCGSTAMP) {
        *static_cast<timeval*>(argument) = fake::stampOf(state().frames_read - 1);
    }
    return 0;
}

extern "C" int __wrap_bind(int fd, const sockaddr* addr, socklen_t len)
{
    if (!owns(fd)) {
        return __real_bind(fd, addr, len);
    }
    Call& call = record("bind", fd);
    call.addrlen = len;
    // A shorter address is not read; family and ifindex stay 0, while the length is recorded
    // anyway.
    if (len >= sizeof(sockaddr_can)) {
        const auto* can = reinterpret_cast<const sockaddr_can*>(addr);
        call.family = can->can_family;
        call.ifindex = can->can_ifindex;
    }
    Scripted s;
    return scripted("bind", s) ? static_cast<int>(fake::apply(s)) : 0;
}

extern "C" int __wrap_setsockopt(int fd, int level, int option, const void* value, socklen_t len)
{
    if (!owns(fd)) {
        return __real_setsockopt(fd, level, option, value, len);
    }
    Call& call = record("setsockopt", fd);
    call.level = level;
    call.option = option;
    call.length = len;
    // Kept separately because bytes is empty both for a null pointer and for a value of length 0.
    call.null_value = value == nullptr;
    if (value != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(value);
        call.bytes.assign(bytes, bytes + len);
    }
    Scripted s;
    if (scripted("setsockopt", s)) {
        return static_cast<int>(fake::apply(s));
    }
    // Only unscripted calls get here, so a scripted result, even 0, leaves both switches as they
    // were.
    if (level == SOL_SOCKET && value != nullptr && len >= sizeof(int)) {
        int on = 0;
        std::memcpy(&on, value, sizeof on);
        if (option == SO_TIMESTAMP) {
            state().timestamping = on != 0;
        } else if (option == SO_RXQ_OVFL) {
            state().drop_counts = on != 0;
        }
    }
    return 0;
}

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t count)
{
    if (!owns(fd)) {
        return __real_read(fd, buf, count);
    }
    Call& call = record("read", fd);
    call.length = count;
    Scripted s;
    const bool has_script = scripted("read", s);
    // A scripted failure leaves the queue alone, so the next read still gets the frame.
    if (has_script && s.ret < 0) {
        return fake::apply(s);
    }
    if (state().frames.empty()) {
        errno = EAGAIN;
        return -1;
    }
    const fake::Message message = state().frames.front();
    state().frames.pop_front();
    ++state().frames_read;
    // A scripted count >= 0 delivers only that many bytes of the frame.
    size_t n = has_script ? static_cast<size_t>(s.ret) : message.size;
    // The least of scripted count, buffer size and message size wins: a script of 5 for a 16-byte
    // frame and buffer delivers 5. The frame has left the queue, so its other 11 bytes are gone.
    n = n < count ? n : count;
    n = n < message.size ? n : message.size;
    std::memcpy(buf, message.bytes, n);
    return static_cast<ssize_t>(n);
}

// Appends one control message at level SOL_SOCKET, if it fits.
static void addControl(msghdr& msg, size_t& used, int type, const void* data, size_t size)
{
    // The space includes header and padding. On 64-bit Linux a time stamp takes 32 bytes and a
    // drop count 24, so a 40-byte buffer holds the first and the second only sets MSG_CTRUNC.
    if (msg.msg_control == nullptr || used + CMSG_SPACE(size) > msg.msg_controllen) {
        msg.msg_flags |= MSG_CTRUNC;
        return;
    }
    auto* c = reinterpret_cast<cmsghdr*>(static_cast<unsigned char*>(msg.msg_control) + used);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(c), data, size);
    // Advancing by the padded size keeps the next header aligned; cmsg_len above leaves the
    // trailing padding out.
    used += CMSG_SPACE(size);
}

extern "C" int __wrap_recvmmsg(int fd, mmsghdr* vec, unsigned int vlen, int flags,
                               timespec* timeout)
{
    if (!owns(fd)) {
        return __real_recvmmsg(fd, vec, vlen, flags, timeout);
    }
    Call& call = record("recvmmsg", fd);
    call.vlen = vlen;
    call.flags = flags;
    // A scripted result < 0 fails the call; one >= 0 hands out at most that
    // many messages.
    Scripted s;
    unsigned int limit = vlen;
    if (scripted("recvmmsg", s)) {
        if (s.ret < 0) {
            return static_cast<int>(fake::apply(s));
        }
        // The cast relies on negative results having returned above. A script of 1 with vlen 8
        // delivers one message and leaves the others queued.
        limit = std::min(limit, static_cast<unsigned int>(s.ret));
    }
    if (state().frames.empty()) {
        errno = EAGAIN;
        return -1;
    }
    unsigned int got = 0;
    while (got < limit && !state().frames.empty()) {
        const fake::Message message = state().frames.front();
        state().frames.pop_front();
        msghdr& msg = vec[got].msg_hdr;
        // Overwrites whatever the caller left in the field; the truncation flags are added to it
        // below.
        msg.msg_flags = message.flags;
        // Scattered over the buffers as the kernel does; the rest is cut.
        size_t copied = 0;
        // Each buffer is filled before the next is used: a 16-byte message over buffers of 8 and 4
        // bytes copies 12 and is marked MSG_TRUNC.
        for (size_t i = 0; i < msg.msg_iovlen && copied < message.size; ++i) {
            const size_t n = std::min(msg.msg_iov[i].iov_len, message.size - copied);
            std::memcpy(msg.msg_iov[i].iov_base, message.bytes + copied, n);
            copied += n;
        }
        if (copied < message.size) {
            msg.msg_flags |= MSG_TRUNC;
        }
        size_t used = 0;
        if (state().timestamping) {
            // Taken before frames_read goes up, so the first frame has index 0, the same stamp
            // SIOCGSTAMP gives after a read().
            const timeval stamp = fake::stampOf(state().frames_read);
            addControl(msg, used, SCM_TIMESTAMP, &stamp, sizeof stamp);
        }
        if (state().drop_counts && message.drops != 0) {
            addControl(msg, used, SO_RXQ_OVFL, &message.drops, sizeof message.drops);
        }
        // The field goes in as capacity and comes out as bytes used, 0 without control messages,
        // so a caller reusing the header must set it again.
        msg.msg_controllen = used;
        vec[got].msg_len = static_cast<unsigned int>(copied);
        ++state().frames_read;
        ++got;
    }
    return static_cast<int>(got);
}

extern "C" ssize_t __wrap_write(int fd, const void* buf, size_t count)
{
    if (!owns(fd)) {
        return __real_write(fd, buf, count);
    }
    Call& call = record("write", fd);
    call.length = count;
    const auto* bytes = static_cast<const unsigned char*>(buf);
    // Copied before the script is looked at, so a failed write still shows what was to be sent.
    call.bytes.assign(bytes, bytes + count);
    Scripted s;
    return scripted("write", s) ? fake::apply(s) : static_cast<ssize_t>(count);
}

extern "C" int __wrap_close(int fd)
{
    if (!owns(fd)) {
        return __real_close(fd);
    }
    // Once ownership ends below, a second close of the same number goes to the real close() and is
    // not recorded.
    record("close", fd);
    // Like the kernel, the descriptor is gone even when close reports an error.
    state().owned.erase(fd);
    Scripted s;
    return scripted("close", s) ? static_cast<int>(fake::apply(s)) : 0;
}

extern "C" int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (!owns(fd)) {
        return __real_fcntl(fd, cmd, argument);
    }
    Call& call = record("fcntl", fd);
    call.cmd = cmd;
    call.arg = reinterpret_cast<long>(argument);
    Scripted s;
    if (scripted("fcntl", s)) {
        if (s.ret >= 0) {
            state().owned.insert(static_cast<int>(s.ret));
        }
        return static_cast<int>(fake::apply(s));
    }
    // A duplicate is a new descriptor owned by the fake and has to be closed on its own.
    return cmd == F_DUPFD ? fake::handOut() : 0;
}

extern "C" int __wrap_usleep(useconds_t usec)
{
    // With no descriptor to check, every usleep() is faked: it takes no script and never waits.
    Call& call = record("usleep", -1);
    // Set before the hook runs, because a hook that makes faked calls can grow the record and
    // invalidate this reference.
    call.useconds = usec;
    if (state().usleep_hook) {
        state().usleep_hook(usec);
    }
    return 0;
}
