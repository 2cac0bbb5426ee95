// canbench: side-by-side throughput of the socket layer against plain system
// calls on a real SocketCAN interface (vcan), for tools/bench/run.
//
//   canbench send  IFACE FRAMES ROUNDS [CANGEN]   writeMsg / write(2) / cangen
//   canbench drain IFACE FRAMES ROUNDS            readMsg / read(2) over a full queue
//   canbench flood IFACE FRAMES ROUNDS CANGEN     readMsg / read(2) under a live flood
//   canbench match COUNT ROUNDS                   the user-space matcher's variants
//   canbench sleep COUNT                          what usleep(1000) and usleep(100000) take
//   canbench sets  IFACE SETS RATE                cluster frame sets, RATE frames/s (0: no pauses)
//   canbench listen IFACE SECONDS                 read(2) + SIOCGSTAMP until the bus is quiet
//   canbench reader IFACE COUNT                   read(2) + SIOCGSTAMP for COUNT frames
//   canbench alone IFACE SETS ROUNDS NAME=CMD...  each reader alone on SETS queued frame sets
//   canbench start IFACE ROUNDS NAME=CMD...       each program's start on one frame, exec to exit
//                                                 (%N in CMD: the frames it reads)
//
// Every measurement is one line on standard output, tab separated:
//   kind variant round frames received seconds drops extra
// (extra: send: wall time of the block; flood: the reader's processor time;
// sets: the rate asked for; listen, alone, start: processor time).
// Variants of one kind run in the same round, one after the other, in an order
// that rotates with the round, so that each ratio compares runs made side by
// side. Exit status 0, or 2 when the interface cannot be used.
#include "Dralvo.h"
#include "RuleIndex.h"
#include "frames.h"
#include "matcher_baseline.h"
#include "probe.h"
#include "tovra.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The identifier that every benchmark frame carries; the rule lists match it
// with their last rule only.
constexpr canid_t kTargetId = 0x7F0;
constexpr canid_t kSendId = 0x123;
// A receive buffer that holds every frame of a drain round (skb truesize is
// about 770 bytes per CAN frame).
constexpr int kDrainBufferBytes = 96 * 1024 * 1024;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void fail(const char* what)
{
    perror(what);
    exit(2);
}

// A frame of eight data bytes, as the cluster's frames are.
can_frame benchFrame(canid_t id)
{
    return support::makeFrame(id, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
}

// Kinds of rule list: identifiers under the full 11-bit mask, under the full
// 29-bit mask (flags included), and arbitrary masks.
enum class RuleKind { Standard, Extended, Arbitrary };

// count rules; only the last one matches kTargetId.
std::vector<can_filter> rules(unsigned int count, RuleKind kind = RuleKind::Standard)
{
    if (kind == RuleKind::Standard) {
        return support::rulesEndingWith(count, kTargetId);
    }
    if (kind == RuleKind::Arbitrary) {
        return bench::arbitraryRules(count, kTargetId);
    }
    const canid_t full = CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_EFF_MASK;
    std::vector<can_filter> list;
    for (unsigned int i = 0; i + 1 < count; ++i) {
        list.push_back(can_filter{(0x1000 + i) | CAN_EFF_FLAG, full});
    }
    list.push_back(can_filter{kTargetId, full});
    return list;
}

int rawSocket(const char* interface, const std::vector<can_filter>* kernel_rules)
{
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        fail("canbench: socket");
    }
    if (kernel_rules != nullptr &&
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, kernel_rules->data(),
                   static_cast<socklen_t>(kernel_rules->size() * sizeof(can_filter))) < 0) {
        fail("canbench: setsockopt CAN_RAW_FILTER");
    }
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", interface);
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        fail("canbench: SIOCGIFINDEX");
    }
    sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        fail("canbench: bind");
    }
    return fd;
}

void setTimeout(int fd, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) {
        fail("canbench: SO_RCVTIMEO");
    }
}

void setBuffer(int fd, int bytes)
{
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) < 0) {
        fail("canbench: SO_RCVBUFFORCE");
    }
}

void report(const char* kind, const std::string& variant, int round, long frames, long received,
            double seconds, long drops, double extra = 0)
{
    std::printf("%s\t%s\t%d\t%ld\t%ld\t%.6f\t%ld\t%.6f\n", kind, variant.c_str(), round, frames,
                received, seconds, drops, extra);
    std::fflush(stdout);
}

// One frame with recvmsg; the payload of its SOL_SOCKET control message of
// this type goes to value (size bytes). -1 on failure, 1 if the message
// came, 0 if not.
int recvFrame(int fd, int flags, int type, void* value, size_t size)
{
    can_frame frame;
    iovec iov{&frame, sizeof frame};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, flags) < 0) {
        return -1;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == type) {
            std::memcpy(value, CMSG_DATA(c), size);
            return 1;
        }
    }
    return 0;
}

// Runs fn(variant index) for every variant in an order rotated by the round.
void rounds(int count, size_t variants, const std::function<void(size_t, int)>& fn)
{
    for (int round = 0; round < count; ++round) {
        for (size_t k = 0; k < variants; ++k) {
            fn((k + static_cast<size_t>(round)) % variants, round);
        }
    }
}

// fork + exec; returns the child's pid.
pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        fail("canbench: fork");
    }
    if (pid == 0) {
        execvp(args[0], args.data());
        perror("canbench: exec");
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) {
        fail("canbench: waitpid");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> cangenArgs(const std::string& cangen, const char* interface, canid_t id,
                                    long frames)
{
    char idtext[16];
    std::snprintf(idtext, sizeof idtext, "%X", id);
    return {cangen, interface,
            "-g",   "0",
            "-I",   idtext,
            "-L",   "8",
            "-D",   "1122334455667788",
            "-n",   std::to_string(frames)};
}

// ---------------------------------------------------------------- send

// A passive socket that sees every frame on the bus with the kernel's receive
// time stamp: the writers' rates come from the stamps of their first and last
// frame, the same way for all of them, start-up of a program not included.
class StampSocket {
public:
    explicit StampSocket(const char* interface) : m_fd(rawSocket(interface, nullptr))
    {
        setBuffer(m_fd, kDrainBufferBytes);
        setTimeout(m_fd, 1000);
        const int one = 1;
        if (setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMP, &one, sizeof one) < 0) {
            fail("canbench: SO_TIMESTAMP");
        }
    }
    ~StampSocket() { close(m_fd); }
    StampSocket(const StampSocket&) = delete;
    StampSocket& operator=(const StampSocket&) = delete;

    // Reads everything queued; the frame count and the time between the
    // first and the last frame's stamps.
    long drain(double& span)
    {
        long count = 0;
        double first = 0;
        double last = 0;
        for (;;) {
            timeval tv;
            const int got =
                recvFrame(m_fd, count == 0 ? 0 : MSG_DONTWAIT, SCM_TIMESTAMP, &tv, sizeof tv);
            if (got < 0) {
                break;
            }
            if (got > 0) {
                last = static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
            }
            if (count == 0) {
                first = last;
            }
            ++count;
        }
        span = last - first;
        return count;
    }

private:
    int m_fd;
};

// Every sender writes while the passive stamp socket is the only other
// socket on the bus: the raw socket and the Dralvo are opened for their own
// block and closed after it, as cangen's socket lives only while cangen
// runs. (Each socket on the bus costs the sender a delivery per frame.)
int send(const char* interface, long frames, int count, const std::string& cangen)
{
    const can_frame frame = benchFrame(kSendId);
    std::vector<std::string> variants = {"write", "writeMsg"};
    if (!cangen.empty()) {
        variants.push_back("cangen");
    }
    StampSocket stamps(interface);
    // Round -1 warms up (time stamping is switched on by deferred work in the
    // kernel, the emulator translates the code once) and is not reported.
    rounds(count + 1, variants.size(), [&](size_t v, int round) {
        long failed = 0;
        double wall = 0;
        if (variants[v] == "write") {
            const int raw = rawSocket(interface, nullptr);
            const double t0 = now();
            for (long i = 0; i < frames; ++i) {
                if (write(raw, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
                    ++failed;
                }
            }
            wall = now() - t0;
            close(raw);
        } else if (variants[v] == "writeMsg") {
            Dralvo can;
            if (can.connect(interface) < 0) {
                exit(2);
            }
            const double t0 = now();
            for (long i = 0; i < frames; ++i) {
                if (can.writeMsg(&frame) != static_cast<ssize_t>(sizeof frame)) {
                    ++failed;
                }
            }
            wall = now() - t0;
        } else {
            const double t0 = now();
            if (waitFor(spawn(cangenArgs(cangen, interface, kSendId, frames))) != 0) {
                failed = frames;
            }
            wall = now() - t0;
        }
        double span = 0;
        const long seen = stamps.drain(span);
        if (round == 0) {
            if (v + 1 == variants.size()) {
                usleep(50000);
            }
            return;
        }
        // received: frames the passive socket saw; seconds: their stamps'
        // span; the last column: wall time of the whole block.
        report("send", variants[v], round - 1, frames - failed, seen, span, 0, wall);
    });
    return 0;
}

// ---------------------------------------------------------------- receive

enum class Api { Read, ReadMsg, ReadMsgs };

struct RecvVariant {
    std::string name;
    Api api;             // read(2), readMsg, readMsgs (batches, always stamped)
    bool stamp;          // with SIOCGSTAMP for every frame
    unsigned int rules;  // rule count, 0: none
    bool in_user;        // Dralvo: rules active in user space
    bool in_kernel;      // rules installed in the kernel
    RuleKind kind;
};

const std::vector<RecvVariant>& recvVariants()
{
    const Api R = Api::Read;
    const Api M = Api::ReadMsg;
    const Api B = Api::ReadMsgs;
    const RuleKind S = RuleKind::Standard;
    static const std::vector<RecvVariant> list = {
        {"read", R, false, 0, false, false, S},
        {"read+stamp", R, true, 0, false, false, S},
        {"read/k512", R, false, 512, false, true, S},
        {"readMsg", M, false, 0, false, false, S},
        {"readMsg+stamp", M, true, 0, false, false, S},
        {"readMsg/u1", M, false, 1, true, false, S},
        {"readMsg/u16", M, false, 16, true, false, S},
        {"readMsg/u512", M, false, 512, true, false, S},
        {"readMsg/u512x", M, false, 512, true, false, RuleKind::Extended},
        {"readMsg/u512a", M, false, 512, true, false, RuleKind::Arbitrary},
        {"readMsg/uk1", M, false, 1, true, true, S},
        {"readMsg/uk16", M, false, 16, true, true, S},
        {"readMsg/uk512", M, false, 512, true, true, S},
        {"readMsg/k512", M, false, 512, false, true, S},
        {"readMsg/u512+stamp", M, true, 512, true, false, S},
        {"readMsgs", B, true, 0, false, false, S},
        {"readMsgs/u512", B, true, 512, true, false, S},
        {"readMsgs/uk512", B, true, 512, true, true, S},
    };
    return list;
}

// A reader set up as the variant says: its descriptor and, for readMsg, the
// socket layer that owns it.
struct Reader {
    support::Probe can;  // its descriptor takes the receive buffer and time-out
    int fd = -1;
    Api api = Api::Read;
    bool stamp = false;
    dralvoRx batch[dralvoRxMax];

    Reader(const char* interface, const RecvVariant& v) : api(v.api), stamp(v.stamp)
    {
        const std::vector<can_filter> list = rules(v.rules, v.kind);
        if (v.api == Api::Read) {
            fd = rawSocket(interface, v.in_kernel ? &list : nullptr);
            return;
        }
        can.hideErrors();  // the time-out that ends a round is not news
        if (v.in_kernel) {
            // Rules added before connect go to the kernel too; disabled, they
            // stay out of readMsg.
            can.addFilter(list.data(), static_cast<unsigned int>(list.size() * sizeof(can_filter)));
            if (!v.in_user) {
                can.disableFilter();
            }
        }
        if (can.connect(interface) < 0) {
            std::fprintf(stderr, "canbench: connect %s failed\n", interface);
            exit(2);
        }
        if (v.in_user && !v.in_kernel) {
            // Rules added while connected reach only the user-space matcher.
            can.addFilter(list.data(), static_cast<unsigned int>(list.size() * sizeof(can_filter)));
        }
        fd = can.m_socket;
    }
    ~Reader()
    {
        if (api == Api::Read) {
            close(fd);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Accepted frames taken (at most limit), 0 when a batch was filtered
    // out whole; -1 on a time-out or error.
    int take(long limit)
    {
        if (api == Api::ReadMsgs) {
            return can.readMsgs(batch, static_cast<int>(std::min<long>(limit, dralvoRxMax)), true);
        }
        can_frame frame;
        if (api == Api::ReadMsg) {
            timeval tv;
            return can.readMsg(&frame, stamp ? &tv : nullptr) == 0 ? 1 : -1;
        }
        if (read(fd, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
            return -1;
        }
        if (stamp) {
            timeval tv;
            if (ioctl(fd, SIOCGSTAMP, &tv) < 0) {
                return -1;
            }
        }
        return 1;
    }
};

// The kernel's count of frames this socket dropped (SO_RXQ_OVFL), read with
// one more frame that a second socket sends.
long dropCount(const char* interface, int fd)
{
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one) < 0) {
        return -1;
    }
    const int writer = rawSocket(interface, nullptr);
    const can_frame frame = benchFrame(kTargetId);
    if (write(writer, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
        close(writer);
        return -1;
    }
    close(writer);
    uint32_t drops = 0;
    const int got = recvFrame(fd, 0, SO_RXQ_OVFL, &drops, sizeof drops);
    if (got < 0) {
        return -1;
    }
    // No message means no drops: the kernel adds it only once it counted one.
    return got > 0 ? static_cast<long>(drops) : 0;
}

// Every variant's reader is on the bus at once, each with a receive buffer
// that holds a whole round. A round writes the frames (every reader gets a
// copy), then each reader reads its copies as fast as it can, one reader
// after the other: the reader's own cost per frame, with nothing else
// running, measured side by side within the round.
int drain(const char* interface, long frames, int count)
{
    const auto& variants = recvVariants();
    std::vector<std::unique_ptr<Reader>> readers;
    for (const RecvVariant& v : variants) {
        readers.push_back(std::make_unique<Reader>(interface, v));
        setBuffer(readers.back()->fd, kDrainBufferBytes);
        setTimeout(readers.back()->fd, 1000);
    }
    const int writer = rawSocket(interface, nullptr);
    const can_frame frame = benchFrame(kTargetId);
    int filled = -1;
    // Round -1 warms up and is not reported.
    rounds(count + 1, variants.size(), [&](size_t v, int round) {
        if (filled != round) {
            for (long i = 0; i < frames; ++i) {
                if (write(writer, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
                    fail("canbench: write");
                }
            }
            filled = round;
        }
        Reader& reader = *readers[v];
        long received = 0;
        const double t0 = now();
        for (int n; received < frames && (n = reader.take(frames - received)) >= 0;) {
            received += n;
        }
        const double seconds = now() - t0;
        if (received < frames) {
            // The queue did not hold them all: the time includes a time-out.
            std::fprintf(stderr, "canbench: drain %s: %ld of %ld frames\n",
                         variants[v].name.c_str(), received, frames);
        }
        if (round > 0) {
            report("drain", variants[v].name, round - 1, frames, received, seconds, 0);
        }
    });
    close(writer);
    for (size_t v = 0; v < readers.size(); ++v) {
        const long drops = dropCount(interface, readers[v]->fd);
        if (drops != 0) {
            std::fprintf(stderr, "canbench: drain %s: the kernel dropped %ld frames\n",
                         variants[v].name.c_str(), drops);
        }
    }
    return 0;
}

// The processor time (user and system) a usage holds, in seconds.
double secondsOf(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return secondsOf(usage);
}

// cangen floods while the reader reads with the default receive buffer:
// what arrives, what is lost, the kernel's own drop count, and the reader's
// processor time (user + system) for it.
int flood(const char* interface, long frames, int count, const std::string& cangen)
{
    std::vector<RecvVariant> variants;
    for (const RecvVariant& v : recvVariants()) {
        if (v.name == "read" || v.name == "read+stamp" || v.name == "read/k512" ||
            v.name == "readMsg" || v.name == "readMsg+stamp" || v.name == "readMsg/u512" ||
            v.name == "readMsg/uk512" || v.name == "readMsg/u512+stamp" || v.name == "readMsgs") {
            variants.push_back(v);
        }
    }
    rounds(count, variants.size(), [&](size_t v, int round) {
        Reader reader(interface, variants[v]);
        setTimeout(reader.fd, 500);
        const pid_t pid = spawn(cangenArgs(cangen, interface, kTargetId, frames));
        long received = 0;
        double first = 0;
        double last = 0;
        const double cpu0 = cpuSeconds();
        for (int n; (n = reader.take(frames)) >= 0;) {
            last = now();
            if (received == 0) {
                first = last;
            }
            received += n;
        }
        const double cpu = cpuSeconds() - cpu0;
        const int status = waitFor(pid);
        if (status != 0) {
            std::fprintf(stderr, "canbench: cangen failed (%d)\n", status);
            exit(2);
        }
        // The last column: this process's processor time while it read.
        report("flood", variants[v].name, round, frames, received, last - first,
               dropCount(interface, reader.fd), cpu);
    });
    return 0;
}

// ---------------------------------------------------------------- matcher

// The user-space matcher alone, per variant: the loop it was (the baseline),
// the index as the library builds it, and the index with its scan kept
// scalar or written with SSE2 by hand; 512 rules under the full 11-bit mask
// and 512 of arbitrary masks, every frame passing only by the last rule.
int match(long count, int rounds_wanted)
{
    struct Variant {
        std::string name;
        RuleKind kind;
        int matcher;  // 0 loop, 1 library, 2 scalar, 3 SSE2
    };
    std::vector<Variant> variants;
    for (const auto& [suffix, kind] :
         {std::pair<const char*, RuleKind>{"full512", RuleKind::Standard},
          {"arbitrary512", RuleKind::Arbitrary}}) {
        variants.push_back({std::string("loop/") + suffix, kind, 0});
        variants.push_back({std::string("index/") + suffix, kind, 1});
        variants.push_back({std::string("scalar/") + suffix, kind, 2});
#if defined(__SSE2__)
        variants.push_back({std::string("sse2/") + suffix, kind, 3});
#endif
    }
    std::vector<can_filter*> blocks;
    std::vector<std::vector<can_filter>> lists;
    for (const Variant& v : variants) {
        lists.push_back(rules(512, v.kind));
        blocks.push_back(dralvo_rules::allocate(512));
        std::memcpy(blocks.back(), lists.back().data(), 512 * sizeof(can_filter));
    }
    rounds(rounds_wanted + 1, variants.size(), [&](size_t v, int round) {
        volatile canid_t id = kTargetId;
        long passed = 0;
        const double t0 = now();
        for (long i = 0; i < count; ++i) {
            switch (variants[v].matcher) {
            case 0: passed += bench::loopMatches(lists[v].data(), 512, id); break;
            case 1: passed += dralvo_rules::matches(blocks[v], 512, id) ? 1 : 0; break;
            case 2:
                passed += dralvo_rules::matchesWith<dralvo_rules::blockScalar>(blocks[v], 512, id);
                break;
            default:
#if defined(__SSE2__)
                passed += dralvo_rules::matchesWith<dralvo_rules::blockSse2>(blocks[v], 512, id);
#endif
                break;
            }
        }
        const double seconds = now() - t0;
        if (round > 0) {
            report("match", variants[v].name, round - 1, count, passed, seconds, 0);
        }
    });
    for (can_filter* block : blocks) {
        dralvo_rules::release(block);
    }
    return 0;
}

// ---------------------------------------------------------------- other

int sleeps(int count)
{
    for (int i = 0; i < count; ++i) {
        const double t0 = now();
        usleep(1000);
        report("sleep", "usleep(1000)", i, 1, 1, now() - t0, 0);
    }
    for (int i = 0; i < std::max(1, count / 20); ++i) {
        const double t0 = now();
        usleep(100000);
        report("sleep", "usleep(100000)", i, 1, 1, now() - t0, 0);
    }
    return 0;
}

// The cluster's frames as the demo animates them, at full speed: the load of
// a bus that carries nothing but the cluster's sets.
class FrameSet : public tovra {
public:
    const can_frame* frame(int i) const
    {
        const can_frame* const set[] = {&m_can_id_200, &m_can_id_208, &m_can_id_210,
                                        &m_can_id_308, &m_can_id_312, &m_can_id_608};
        return set[i];
    }
};

// count sets of six frames; rate in frames per second, 0 for full speed.
// Paced against the clock, so that a late wake-up is made good at once.
int sets(const char* interface, long count, long rate)
{
    FrameSet cluster;
    if (cluster.connect(interface) < 0) {
        return 2;
    }
    cluster.setDisplay(0x05);
    long failed = 0;
    long written = 0;
    const double t0 = now();
    for (long s = 0; s < count; ++s) {
        cluster.setMph(static_cast<unsigned char>(1 + s % 161));
        cluster.setDisplayMph(static_cast<unsigned char>(1 + s % 161));
        cluster.setRpm(static_cast<unsigned short>(100 * (1 + s % 70)));
        cluster.setCWTemp(static_cast<unsigned char>(41 + s % 90));
        for (int i = 0; i < 6; ++i) {
            if (rate > 0) {
                const double due = t0 + static_cast<double>(written) / static_cast<double>(rate);
                const double ahead = due - now();
                if (ahead > 0) {
                    usleep(static_cast<useconds_t>(ahead * 1e6));
                }
            }
            if (cluster.getInterface()->writeMsg(cluster.frame(i)) != 16) {
                ++failed;
            }
            ++written;
        }
    }
    report("sets", rate > 0 ? "paced" : "full", 0, written, written - failed, now() - t0, 0,
           static_cast<double>(rate));
    return 0;
}

// A plain reader beside the monitor: read(2) and SIOCGSTAMP for every frame
// until the bus has been quiet for a second (or seconds have passed); the
// frames, their span and this process's processor time.
int listen(const char* interface, double seconds)
{
    const int fd = rawSocket(interface, nullptr);
    setBuffer(fd, kDrainBufferBytes);
    setTimeout(fd, 1000);
    timeval tv;
    ioctl(fd, SIOCGSTAMP, &tv);  // switches time stamping on
    const double start = now();
    const double cpu0 = cpuSeconds();
    long received = 0;
    double first = 0;
    double last = 0;
    while (now() - start < seconds) {
        can_frame frame;
        if (read(fd, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
            if (received > 0) {
                break;
            }
            continue;
        }
        ioctl(fd, SIOCGSTAMP, &tv);
        last = now();
        if (received == 0) {
            first = last;
        }
        ++received;
    }
    report("listen", "read+stamp", 0, received, received, last - first, dropCount(interface, fd),
           cpuSeconds() - cpu0);
    close(fd);
    return 0;
}

// The plain reader of the readers-alone runs: a blocking read(2) and
// SIOCGSTAMP per frame, count frames, then it ends.
int reader(const char* interface, long count)
{
    const int fd = rawSocket(interface, nullptr);
    setBuffer(fd, kDrainBufferBytes);
    timeval tv;
    ioctl(fd, SIOCGSTAMP, &tv);  // switches time stamping on
    for (long received = 0; received < count;) {
        can_frame frame;
        if (read(fd, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame)) {
            ioctl(fd, SIOCGSTAMP, &tv);
            ++received;
        }
    }
    close(fd);
    return 0;
}

// Readers alone on queued frames: each reader (NAME=COMMAND, run by sh with
// its output on /dev/null, ending by itself after the number of frames that
// replaces %N in COMMAND) is started, given a second to open its socket,
// stopped; the sets are sent at full speed into its receive queue; then it
// is let go, and the time until it has ended is its time for the frames.
// Meanwhile this process sleeps until the reader ends (SIGCHLD), so that
// nothing else runs. Each reader runs twice a round: on all the sets'
// frames (variant NAME) and on their first frame only (NAME@1), whose time
// is what the reader costs beside its frames (resuming, the first pass
// through its code, ending). Each run's queue holds just the frames it
// reads. seconds: that time; extra: its processor time.
int alone(const char* interface, long count, int rounds_wanted,
          const std::vector<std::string>& readers)
{
    FrameSet cluster;
    if (cluster.connect(interface) < 0) {
        return 2;
    }
    cluster.setDisplay(0x05);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    const long all = count * 6;
    // Round -1 warms up (the programs' pages, the socket code) and is not
    // reported.
    const auto run = [&](size_t v, long frames, int round) {
        const std::string& entry = readers[v];
        const size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        std::string command = entry.substr(equals + 1);
        const size_t mark = command.find("%N");
        if (mark == std::string::npos) {
            std::fprintf(stderr, "canbench: %s: no %%N in the command\n", name.c_str());
            exit(2);
        }
        command.replace(mark, 2, std::to_string(frames));
        if (frames != all) {
            name += "@" + std::to_string(frames);
        }
        const pid_t pid = fork();
        if (pid < 0) {
            fail("canbench: fork");
        }
        if (pid == 0) {
            sigprocmask(SIG_UNBLOCK, &child, nullptr);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(1000000);
        kill(pid, SIGSTOP);
        int status = 0;
        waitpid(pid, &status, WUNTRACED);
        long written = 0;
        for (long s = 0; s * 6 < frames; ++s) {
            cluster.setMph(static_cast<unsigned char>(1 + s % 161));
            cluster.setDisplayMph(static_cast<unsigned char>(1 + s % 161));
            cluster.setRpm(static_cast<unsigned short>(100 * (1 + s % 70)));
            cluster.setCWTemp(static_cast<unsigned char>(41 + s % 90));
            for (int i = 0; i < 6 && s * 6 + i < frames; ++i) {
                written += cluster.getInterface()->writeMsg(cluster.frame(i)) == 16 ? 1 : 0;
            }
        }
        // The kernel's delivery of the last frames into the queues is done
        // before the reader runs. The stop's own SIGCHLD is taken first.
        usleep(300000);
        const timespec none{0, 0};
        while (sigtimedwait(&child, nullptr, &none) > 0) {
        }
        const double t0 = now();
        kill(pid, SIGCONT);
        rusage usage{};
        bool ended = false;
        while (now() - t0 < 120) {
            const pid_t got = wait4(pid, &status, WNOHANG, &usage);
            if (got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) {
                ended = true;
                break;
            }
            const timespec limit{1, 0};
            sigtimedwait(&child, nullptr, &limit);
        }
        const double seconds = now() - t0;
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        const bool done =
            ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && written == frames;
        const double cpu = secondsOf(usage);
        if (round >= 0) {
            report("alone", name, round, frames, done ? frames : 0, seconds, 0, cpu);
        }
    };
    for (size_t v = 0; v < readers.size(); ++v) {
        run(v, all, -1);
    }
    rounds(rounds_wanted, readers.size(), [&](size_t v, int round) {
        run(v, all, round);
        run(v, 1, round);
    });
    return 0;
}

// Start-up: each program (NAME=COMMAND, its words run with execvp, output
// on /dev/null, ending by itself after one frame) from fork to its end,
// while a child of this process sends a frame every millisecond: a run
// waits at most that long for its frame, so its time is what it costs to
// start, take one frame and end. seconds: that time; extra: its processor
// time.
int start(const char* interface, int rounds_wanted, const std::vector<std::string>& programs)
{
    FrameSet cluster;
    if (cluster.connect(interface) < 0) {
        return 2;
    }
    cluster.setDisplay(0x05);
    const pid_t sender = fork();
    if (sender < 0) {
        fail("canbench: fork");
    }
    if (sender == 0) {
        const timespec period{0, 1000000};
        for (;;) {
            cluster.getInterface()->writeMsg(cluster.frame(0));
            nanosleep(&period, nullptr);
        }
    }
    const auto run = [&](size_t v, int round) {
        const std::string& entry = programs[v];
        const size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        std::vector<std::string> words;
        size_t at = equals + 1;
        while (at < entry.size()) {
            const size_t space = entry.find(' ', at);
            const size_t end = space == std::string::npos ? entry.size() : space;
            if (end > at) {
                words.push_back(entry.substr(at, end - at));
            }
            at = end + 1;
        }
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        const double t0 = now();
        const pid_t pid = fork();
        if (pid < 0) {
            fail("canbench: fork");
        }
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double seconds = now() - t0;
        const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const double cpu = secondsOf(usage);
        if (round >= 0) {
            report("start", name, round, 1, done ? 1 : 0, seconds, 0, cpu);
        }
    };
    // Round -1 warms up (the programs' pages in the page cache) and is not
    // reported.
    for (size_t v = 0; v < programs.size(); ++v) {
        run(v, -1);
    }
    rounds(rounds_wanted, programs.size(), run);
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
    return 0;
}

long number(const char* text, bool zero_ok = false)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || (value == 0 && !zero_ok)) {
        std::fprintf(stderr, "canbench: not a positive number: %s\n", text);
        exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "send" && (argc == 5 || argc == 6)) {
        return send(argv[2], number(argv[3]), static_cast<int>(number(argv[4])),
                    argc == 6 ? argv[5] : "");
    }
    if (mode == "drain" && argc == 5) {
        return drain(argv[2], number(argv[3]), static_cast<int>(number(argv[4])));
    }
    if (mode == "flood" && argc == 6) {
        return flood(argv[2], number(argv[3]), static_cast<int>(number(argv[4])), argv[5]);
    }
    if (mode == "match" && argc == 4) {
        return match(number(argv[2]), static_cast<int>(number(argv[3])));
    }
    if (mode == "sleep" && argc == 3) {
        return sleeps(static_cast<int>(number(argv[2])));
    }
    if (mode == "sets" && argc == 5) {
        return sets(argv[2], number(argv[3]), number(argv[4], true));
    }
    if (mode == "listen" && argc == 4) {
        return listen(argv[2], static_cast<double>(number(argv[3])));
    }
    if (mode == "reader" && argc == 4) {
        return reader(argv[2], number(argv[3]));
    }
    if (mode == "alone" && argc >= 6) {
        return alone(argv[2], number(argv[3]), static_cast<int>(number(argv[4])),
                     std::vector<std::string>(argv + 5, argv + argc));
    }
    if (mode == "start" && argc >= 5) {
        return start(argv[2], static_cast<int>(number(argv[3])),
                     std::vector<std::string>(argv + 4, argv + argc));
    }
    std::fprintf(stderr,
                 "usage: canbench send IFACE FRAMES ROUNDS [CANGEN]\n"
                 "       canbench drain IFACE FRAMES ROUNDS\n"
                 "       canbench flood IFACE FRAMES ROUNDS CANGEN\n"
                 "       canbench match COUNT ROUNDS\n"
                 "       canbench sleep COUNT\n"
                 "       canbench sets IFACE SETS RATE\n"
                 "       canbench listen IFACE SECONDS\n"
                 "       canbench reader IFACE COUNT\n"
                 "       canbench alone IFACE SETS ROUNDS NAME=COMMAND...\n"
                 "       canbench start IFACE ROUNDS NAME=COMMAND...\n");
    return 2;
}
