// Fuzzes the socket layer's receive filter and frame input against a
// reference model, with the link-time fake of the system calls underneath.
//
// Each input is a sequence of operations on one connected Dralvo: addFilter
// (random rule arrays; byte sizes 0..7, non-multiples of 8, a null array,
// lists up to and past 65,535 rules, a failing allocation), clearFilter,
// enableFilter, disableFilter, reconnection, and readMsg with and without a
// time stamp over frames queued in the fake, with scripted short reads, read
// errors and time-stamp errors placed at any read.
//
// The model, written from the documented rules:
//   - the list holds the rules in call order, duplicates kept, at most
//     65,535; addFilter(filter, size) refuses a null array, size < 8 and a
//     list that would grow past 65,535 rules with -1 and EINVAL, changing
//     nothing; otherwise it appends size / 8 rules and turns state 0 into 1;
//     it allocates at most once, and a failing allocation throws
//     std::bad_alloc and changes nothing (a call whose rules fit into the
//     array as it is allocates nothing and succeeds);
//   - state 0 never configured, 1 active, -1 disabled; enableFilter gives 1,
//     disableFilter -1, clearFilter empties the list and keeps the state;
//   - matcher: rule = can_id & can_mask, input = id & can_mask; a rule whose
//     can_id has CAN_INV_FILTER matches when they differ, otherwise when they
//     are equal; the first match passes the frame; an empty list passes none;
//   - readMsg reads frame after frame into the caller's buffer, fetches the
//     time stamp of each (when asked) before the filter decides, skips frames
//     the active filter rejects (never an error frame: CAN_ERR_FLAG passes
//     without the rules), and returns 0 for the first accepted one; a
//     failing read returns its result, a short one -2, a failing SIOCGSTAMP
//     its result; the fake fails a read on an empty queue with EAGAIN;
//   - connect installs the list with one CAN_RAW_FILTER setsockopt exactly
//     when the state is not 0 (a null pointer and length 0 for no rules).
// Checked after every operation: results, errno, the number and kind of
// system calls made, the bytes left in the caller's frame and time stamp,
// the frames left in the queue, and the object's rule list and state.
//
// The matcher of the model restates the socket layer's own formula, so it
// cannot find a formula that is wrong in both; what it checks is everything
// around it (the list, the state, the reads, the stamps). The check on
// matching itself is the kernel differential test
// (tests/kernel/filter_differential_kernel_test.cpp), which holds readMsg's
// decisions against the kernel's own CAN_RAW_FILTER on the same rules.
#include "Dralvo.h"
#include "failing_new.h"
#include "fake_syscalls.h"
#include "fuzz_check.h"
#include "probe.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <new>
#include <vector>

namespace {

constexpr unsigned int kMaxRules = 65535;

using support::Probe;

struct Script {
    long ret;
    int err;
};

struct Model {
    std::vector<can_filter> rules;
    int state = 0;
    std::deque<can_frame> queue;      // frames the fake still holds
    std::deque<Script> read_scripts;  // scripted results not yet used
    std::deque<Script> ioctl_scripts;
    long frames_read = 0;  // frames the fake has handed out
    timeval stamp_base{1700000000, 0};

    bool visible(canid_t id) const
    {
        for (const can_filter& f : rules) {
            const canid_t rule = f.can_id & f.can_mask;
            const canid_t input = id & f.can_mask;
            const bool match = (f.can_id & CAN_INV_FILTER) != 0 ? rule != input : rule == input;
            if (match) {
                return true;
            }
        }
        return false;
    }

    timeval stampOf(long n) const  // of the n-th frame handed out, from 0
    {
        timeval stamp = stamp_base;
        const long usec = stamp.tv_usec + n * 1000;
        stamp.tv_sec += usec / 1000000;
        stamp.tv_usec = usec % 1000000;
        return stamp;
    }
};

bool sameRules(const Probe& probe, const Model& model)
{
    if (probe.m_filter_size != model.rules.size()) {
        return false;
    }
    if (model.rules.empty()) {
        return true;
    }
    return probe.m_filter != nullptr && std::memcmp(probe.m_filter, model.rules.data(),
                                                    model.rules.size() * sizeof(can_filter)) == 0;
}

void checkObject(const Probe& probe, const Model& model, const char* after)
{
    FUZZ_CHECK(probe.m_filter_active == model.state, "after %s: state %d, model %d", after,
               probe.m_filter_active, model.state);
    FUZZ_CHECK(sameRules(probe, model), "after %s: %u rules, model %zu (or other content)", after,
               static_cast<unsigned>(probe.m_filter_size), model.rules.size());
    FUZZ_CHECK(probe.m_socket != 0 && fake::owns(probe.m_socket), "after %s: socket %d lost", after,
               probe.m_socket);
}

// System calls recorded since `from`, by name.
size_t callsSince(size_t from, const char* name)
{
    size_t count = 0;
    const std::vector<fake::Call>& calls = fake::calls();
    for (size_t i = from; i < calls.size(); ++i) {
        count += calls[i].name == name ? 1 : 0;
    }
    return count;
}

can_filter consumeRule(FuzzedDataProvider& in)
{
    can_filter rule;
    rule.can_id = in.ConsumeIntegral<uint32_t>();
    rule.can_mask = in.ConsumeIntegral<uint32_t>();
    return rule;
}

void doAdd(Probe& probe, Model& model, const unsigned char* bytes, unsigned int size,
           bool null_array, bool fail_alloc)
{
    const size_t before = fake::calls().size();
    const can_filter* filter = null_array ? nullptr : reinterpret_cast<const can_filter*>(bytes);
    const unsigned int added = size / 8;
    const bool refused = null_array || size < 8 || added > kMaxRules - model.rules.size();

    fake::failNextArrayNew(fail_alloc);
    errno = 0;
    int result = 12345;
    bool threw = false;
    try {
        result = probe.addFilter(filter, size);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    const int err = errno;
    const bool allocation_left = fake::arrayNewFailurePending();
    fake::failNextArrayNew(false);

    if (refused) {
        FUZZ_CHECK(
            !threw && result == -1 && err == EINVAL,
            "addFilter(%s, %u) with %zu rules: result %d errno %d threw %d, expected -1 EINVAL",
            null_array ? "null" : "rules", size, model.rules.size(), result, err, threw);
        // A refusal is decided before anything is allocated.
        FUZZ_CHECK(!fail_alloc || allocation_left, "addFilter(%u) allocated before refusing", size);
    } else if (fail_alloc && threw) {
        // The allocation failed: nothing changed (checked below).
        FUZZ_CHECK(!allocation_left, "addFilter(%u) threw without allocating", size);
    } else {
        FUZZ_CHECK(!threw && result == 0, "addFilter(rules, %u) with %zu rules: result %d errno %d",
                   size, model.rules.size(), result, err);
        // With a failing allocation ahead, success means the rules fitted
        // into the array as it was: no allocation was made.
        FUZZ_CHECK(!fail_alloc || allocation_left,
                   "addFilter(%u) allocated, the allocation failed, and it succeeded", size);
        const size_t old = model.rules.size();
        model.rules.resize(old + added);
        std::memcpy(model.rules.data() + old, bytes, added * sizeof(can_filter));
        if (model.state == 0) {
            model.state = 1;
        }
    }
    FUZZ_CHECK(fake::calls().size() == before, "addFilter made a system call");
    checkObject(probe, model, "addFilter");
}

// addFilter with a small rule array built from the input.
void opAddSmall(FuzzedDataProvider& in, Probe& probe, Model& model)
{
    const unsigned int size = in.ConsumeIntegralInRange<unsigned int>(0, 8 * 6 + 7);
    const bool null_array = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const bool fail_alloc = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    // Exactly `size` bytes: reading the ignored tail's neighbour is caught.
    std::vector<unsigned char> storage = in.ConsumeBytes<unsigned char>(size);
    storage.resize(size, 0xA5);
    unsigned char* bytes = new unsigned char[size == 0 ? 1 : size];
    if (size != 0) {
        std::memcpy(bytes, storage.data(), size);
    }
    doAdd(probe, model, bytes, size, null_array, fail_alloc);
    delete[] bytes;
}

// addFilter with a long list, near and past the 65,535-rule limit.
void opAddBulk(FuzzedDataProvider& in, Probe& probe, Model& model)
{
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    const can_filter base = consumeRule(in);
    unsigned int count;
    if (kind == 0) {
        // Exactly up to the limit, or one past it.
        count = static_cast<unsigned int>(kMaxRules - model.rules.size()) +
                in.ConsumeIntegralInRange<unsigned int>(0, 1);
    } else if (kind == 1) {
        count = in.ConsumeIntegralInRange<unsigned int>(500, 520);  // around the kernel's 512
    } else if (kind == 2) {
        count = in.ConsumeIntegralInRange<unsigned int>(1, kMaxRules + 1);
    } else {
        // A byte count no list can reach: refused without reading the array,
        // so a small one is enough.
        const unsigned int size =
            in.ConsumeIntegralInRange<unsigned int>((kMaxRules + 1) * 8, 0xFFFFFFFFU);
        unsigned char bytes[8];
        std::memcpy(bytes, &base, sizeof base);
        doAdd(probe, model, bytes, size, false, false);
        return;
    }
    if (count == 0) {
        count = 1;
    }
    const unsigned int size = count * 8 + in.ConsumeIntegralInRange<unsigned int>(0, 7);
    unsigned char* bytes = new unsigned char[size];
    for (unsigned int i = 0; i < count; ++i) {
        // Rules that differ, so that order and duplication matter.
        can_filter rule = base;
        rule.can_id += i;
        std::memcpy(bytes + i * 8, &rule, sizeof rule);
    }
    std::memset(bytes + count * 8, 0x5A, size - count * 8);
    doAdd(probe, model, bytes, size, false, in.ConsumeIntegralInRange<int>(0, 7) == 0);
    delete[] bytes;
}

void opConnect(Probe& probe, Model& model)
{
    if (!model.ioctl_scripts.empty()) {
        return;  // a scripted ioctl would hit the interface lookup
    }
    const size_t before = fake::calls().size();
    const int result = probe.connect("vcan0");
    FUZZ_CHECK(result == 0, "connect: %d errno %d", result, errno);
    const size_t installs = callsSince(before, "setsockopt");
    FUZZ_CHECK(installs == (model.state != 0 ? 1U : 0U),
               "connect with state %d made %zu setsockopt calls", model.state, installs);
    if (installs == 1) {
        const fake::Call* found = nullptr;
        for (size_t i = before; i < fake::calls().size(); ++i) {
            if (fake::calls()[i].name == "setsockopt") {
                found = &fake::calls()[i];
            }
        }
        const fake::Call& call = *found;
        FUZZ_CHECK(call.level == SOL_CAN_RAW && call.option == CAN_RAW_FILTER, "setsockopt %d/%d",
                   call.level, call.option);
        FUZZ_CHECK(call.length == model.rules.size() * sizeof(can_filter),
                   "installed %zu bytes, model %zu rules", call.length, model.rules.size());
        FUZZ_CHECK(call.null_value == model.rules.empty(), "null value %d with %zu rules",
                   call.null_value, model.rules.size());
        FUZZ_CHECK(model.rules.empty() ||
                       std::memcmp(call.bytes.data(), model.rules.data(), call.length) == 0,
                   "installed rules differ from the model");
    }
    checkObject(probe, model, "connect");
}

void opRead(FuzzedDataProvider& in, Probe& probe, Model& model)
{
    // New frames behind whatever the queue still holds.
    const int count = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < count; ++i) {
        can_frame frame;
        std::vector<unsigned char> raw = in.ConsumeBytes<unsigned char>(sizeof frame);
        raw.resize(sizeof frame, 0);
        std::memcpy(&frame, raw.data(), sizeof frame);
        fake::queueFrame(frame);
        model.queue.push_back(frame);
    }
    // Scripts, each placed at some later read or time-stamp fetch.
    const int scripts = in.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < scripts; ++i) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 3);
        const int at = in.ConsumeIntegralInRange<int>(0, 4);
        std::deque<Script>& queue = kind == 3 ? model.ioctl_scripts : model.read_scripts;
        const char* name = kind == 3 ? "ioctl" : "read";
        if (!queue.empty()) {
            continue;  // one placed script per call name at a time
        }
        for (int k = 0; k < at; ++k) {
            // A scripted full read delivers the frame as usual; a scripted
            // successful ioctl leaves the time stamp alone.
            const Script pass{kind == 3 ? 0 : static_cast<long>(sizeof(can_frame)), 0};
            fake::next(name, pass.ret, pass.err);
            queue.push_back(pass);
        }
        Script s{};
        if (kind == 0) {
            s = {in.ConsumeIntegralInRange<long>(0, 15), 0};  // short read
        } else if (kind == 1) {
            s = {-1, in.PickValueInArray({ENETDOWN, EINTR, EBADF, ENOBUFS, EAGAIN})};
        } else if (kind == 2) {
            s = {static_cast<long>(sizeof(can_frame)), 0};
        } else {
            s = {-1, in.PickValueInArray({ENOENT, ENOTTY, EBADF})};
        }
        fake::next(name, s.ret, s.err);
        queue.push_back(s);
    }

    const int mode = in.ConsumeIntegralInRange<int>(0, 15);
    const bool null_frame = mode == 0;
    const bool with_stamp = (mode & 1) != 0;

    unsigned char sentinel = in.ConsumeIntegral<unsigned char>();
    can_frame buffer;
    std::memset(&buffer, sentinel, sizeof buffer);
    timeval stamp;
    std::memset(&stamp, static_cast<unsigned char>(~sentinel), sizeof stamp);
    can_frame model_buffer = buffer;
    timeval model_stamp = stamp;

    // The model's run of readMsg.
    ssize_t expected;
    int expected_errno = 0;
    size_t model_reads = 0, model_ioctls = 0;
    if (null_frame) {
        expected = -1;
        expected_errno = EINVAL;
    } else {
        for (;;) {
            ++model_reads;
            Script rs{static_cast<long>(sizeof(can_frame)), 0};
            bool scripted_read = false;
            if (!model.read_scripts.empty()) {
                rs = model.read_scripts.front();
                model.read_scripts.pop_front();
                scripted_read = true;
            }
            if (scripted_read && rs.ret < 0) {
                expected = rs.ret;
                expected_errno = rs.err;
                break;
            }
            if (model.queue.empty()) {
                expected = -1;
                expected_errno = EAGAIN;
                break;
            }
            const can_frame frame = model.queue.front();
            model.queue.pop_front();
            ++model.frames_read;
            const size_t n = static_cast<size_t>(rs.ret) < sizeof frame
                                 ? static_cast<size_t>(rs.ret)
                                 : sizeof frame;
            std::memcpy(&model_buffer, &frame, n);
            if (n < sizeof frame) {
                expected = -2;
                break;
            }
            if (with_stamp) {
                ++model_ioctls;
                if (!model.ioctl_scripts.empty()) {
                    const Script is = model.ioctl_scripts.front();
                    model.ioctl_scripts.pop_front();
                    if (is.ret < 0) {
                        expected = is.ret;
                        expected_errno = is.err;
                        break;
                    }
                } else {
                    model_stamp = model.stampOf(model.frames_read - 1);
                }
            }
            // Error frames pass whatever the rules say.
            if (model.state > 0 && (frame.can_id & CAN_ERR_FLAG) == 0 &&
                !model.visible(frame.can_id)) {
                continue;
            }
            expected = 0;
            break;
        }
    }

    const size_t before = fake::calls().size();
    errno = 0;
    const ssize_t result =
        probe.readMsg(null_frame ? nullptr : &buffer, with_stamp ? &stamp : nullptr);
    const int err = errno;

    FUZZ_CHECK(result == expected, "readMsg: %zd, model %zd (state %d, %zu rules)", result,
               expected, model.state, model.rules.size());
    FUZZ_CHECK(result == 0 || result == -2 || err == expected_errno,
               "readMsg %zd: errno %d, model %d", result, err, expected_errno);
    FUZZ_CHECK(callsSince(before, "read") == model_reads, "readMsg made %zu reads, model %zu",
               callsSince(before, "read"), model_reads);
    FUZZ_CHECK(callsSince(before, "ioctl") == model_ioctls, "readMsg made %zu ioctls, model %zu",
               callsSince(before, "ioctl"), model_ioctls);
    FUZZ_CHECK(fake::calls().size() - before == model_reads + model_ioctls,
               "readMsg made other calls");
    for (size_t i = before; i < fake::calls().size(); ++i) {
        const fake::Call& call = fake::calls()[i];
        FUZZ_CHECK(call.fd == probe.m_socket, "%s on descriptor %d", call.name.c_str(), call.fd);
        FUZZ_CHECK(call.name != "read" || call.length == sizeof(can_frame), "read of %zu bytes",
                   call.length);
        FUZZ_CHECK(call.name != "ioctl" || call.request == SIOCGSTAMP, "ioctl request %lx",
                   call.request);
    }
    if (!null_frame) {
        FUZZ_CHECK(std::memcmp(&buffer, &model_buffer, sizeof buffer) == 0,
                   "frame buffer after readMsg %zd: id %x, model id %x", result, buffer.can_id,
                   model_buffer.can_id);
    }
    FUZZ_CHECK(std::memcmp(&stamp, &model_stamp, sizeof stamp) == 0,
               "time stamp after readMsg %zd: %ld.%06ld, model %ld.%06ld", result,
               static_cast<long>(stamp.tv_sec), static_cast<long>(stamp.tv_usec),
               static_cast<long>(model_stamp.tv_sec), static_cast<long>(model_stamp.tv_usec));
    checkObject(probe, model, "readMsg");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    Model model;
    {
        Probe probe;
        probe.hideErrors();
        FuzzedDataProvider in(data, size);
        FUZZ_CHECK(probe.connect("vcan0") == 0, "first connect");
        checkObject(probe, model, "first connect");

        long budget = 64;  // operations per input
        bool bulk_done = false;
        while (in.remaining_bytes() > 0 && budget-- > 0) {
            switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
            case 1: opAddSmall(in, probe, model); break;
            case 2:
                // Long lists are slow to build and to match: one per input.
                if (!bulk_done && in.ConsumeIntegralInRange<int>(0, 7) == 0) {
                    bulk_done = true;
                    opAddBulk(in, probe, model);
                } else {
                    opAddSmall(in, probe, model);
                }
                break;
            case 3:
                FUZZ_CHECK(probe.clearFilter() == 0, "clearFilter");
                model.rules.clear();
                FUZZ_CHECK(probe.m_filter == nullptr, "clearFilter kept an array");
                checkObject(probe, model, "clearFilter");
                break;
            case 4:
                FUZZ_CHECK(probe.enableFilter() == 0, "enableFilter");
                model.state = 1;
                checkObject(probe, model, "enableFilter");
                break;
            case 5:
                FUZZ_CHECK(probe.disableFilter() == 0, "disableFilter");
                model.state = -1;
                checkObject(probe, model, "disableFilter");
                break;
            case 6: opConnect(probe, model); break;
            default: opRead(in, probe, model); break;
            }
        }
    }
    fake::reset();
    return 0;
}
