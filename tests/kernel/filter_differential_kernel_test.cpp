// The receive rules against the kernel's own filter: random rule lists and
// random frames from a second socket. What readMsg returns with the rules
// checked in user space alone must equal what a plain raw socket with the
// same rules installed in the kernel receives, and what a reference model of
// the rules predicts.
//
// The masks never hold the bit CAN_INV_FILTER sits on (0x20000000, also the
// error-frame flag): with it the kernel treats a rule as an error-frame
// filter, while the rule's own word keeps the bit in user space, so the two
// sides would mean different things. Standard rules use standard
// identifiers, extended rules set CAN_EFF_FLAG, as a caller writes them.
#include "frames.h"
#include "kernel_support.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/can/raw.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using kt::KernelTest;
using kt::RawSocket;
using support::show;

// The reference model: a frame passes when any rule matches, a rule matches
// when (id & mask) equals (rule id & mask), the other way round when the
// rule's id carries CAN_INV_FILTER.
bool modelPasses(const std::vector<can_filter>& rules, canid_t id)
{
    for (const can_filter& rule : rules) {
        const bool equal = (id & rule.can_mask) == (rule.can_id & rule.can_mask);
        const bool inverted = (rule.can_id & CAN_INV_FILTER) != 0;
        if (equal != inverted) {
            return true;
        }
    }
    return false;
}

class Generator {
public:
    explicit Generator(uint32_t seed) : m_random(seed) {}

    uint32_t below(uint32_t n)
    {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random);
    }
    bool chance(unsigned percent) { return below(100) < percent; }

    can_filter rule()
    {
        const bool extended = chance(35);
        can_filter rule{};
        rule.can_id = extended ? (CAN_EFF_FLAG | below(CAN_EFF_MASK + 1)) : below(CAN_SFF_MASK + 1);
        if (chance(20)) {
            rule.can_id |= CAN_RTR_FLAG;
        }
        if (chance(12)) {
            rule.can_id |= CAN_INV_FILTER;
        }
        const canid_t masks[] = {CAN_SFF_MASK,
                                 0x700,
                                 0x7F0,
                                 below(CAN_SFF_MASK + 1),
                                 CAN_EFF_FLAG | CAN_SFF_MASK,
                                 CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_SFF_MASK,
                                 CAN_EFF_FLAG | CAN_EFF_MASK,
                                 CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_EFF_MASK,
                                 below(CAN_EFF_MASK + 1) | (chance(50) ? CAN_EFF_FLAG : 0U) |
                                     (chance(30) ? CAN_RTR_FLAG : 0U),
                                 0};
        rule.can_mask = masks[below(sizeof masks / sizeof masks[0])];
        return rule;
    }

    // Half the frames are near a rule's identifier, so that both passing
    // and dropped frames are common.
    can_frame frame(const std::vector<can_filter>& rules)
    {
        can_frame frame{};
        if (chance(50)) {
            const can_filter& near = rules[below(static_cast<uint32_t>(rules.size()))];
            frame.can_id = near.can_id & ~CAN_INV_FILTER;
            const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
            if (chance(50)) {
                frame.can_id ^= 1U << below(extended ? 29 : 11);
            }
        } else {
            const bool extended = chance(35);
            frame.can_id =
                extended ? (CAN_EFF_FLAG | below(CAN_EFF_MASK + 1)) : below(CAN_SFF_MASK + 1);
            if (chance(25)) {
                frame.can_id |= CAN_RTR_FLAG;
            }
        }
        frame.can_dlc = static_cast<__u8>(below(9));
        if ((frame.can_id & CAN_RTR_FLAG) == 0) {
            for (int i = 0; i < frame.can_dlc; ++i) {
                frame.data[i] = static_cast<__u8>(below(256));
            }
        }
        return frame;
    }

private:
    std::mt19937 m_random;
};

std::string describe(const std::vector<can_frame>& frames)
{
    std::string text;
    for (const can_frame& frame : frames) {
        text += show(frame) + " ";
    }
    return text;
}

std::string describe(const std::vector<can_filter>& rules)
{
    std::string text;
    char one[40];
    for (const can_filter& rule : rules) {
        snprintf(one, sizeof one, "{%08X,%08X} ", rule.can_id, rule.can_mask);
        text += one;
    }
    return text;
}

class FilterDifferential : public KernelTest {};

TEST_F(FilterDifferential, ReadMsgTheKernelAndTheModelAgree)
{
    const char* forced = std::getenv("KT_FILTER_SEED");
    const uint32_t seed =
        forced != nullptr ? static_cast<uint32_t>(std::strtoul(forced, nullptr, 0)) : 20261222U;
    Generator random(seed);
    const int kRounds = 12;
    const int kFramesPerRound = 100;  // well inside a socket's receive queue
    size_t passed = 0;
    size_t dropped = 0;

    for (int round = 0; round < kRounds; ++round) {
        std::vector<can_filter> rules(1 + random.below(6));
        for (can_filter& rule : rules) {
            rule = random.rule();
        }
        const unsigned bytes = static_cast<unsigned>(rules.size() * sizeof(can_filter));
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) +
                     " rules " + describe(rules));

        // Connected before the rules exist, so that the kernel passes every
        // frame to this socket and readMsg's own check decides alone.
        kt::TestSocket ours;
        ours.hideErrors();  // the final read times out on purpose
        ASSERT_EQ(ours.connectWithTimeout("vcan0"), 0);
        ASSERT_EQ(ours.addFilter(rules.data(), bytes), 0);
        RawSocket kernel("vcan0");
        ASSERT_TRUE(kernel.ok());
        ASSERT_EQ(setsockopt(kernel.fd(), SOL_CAN_RAW, CAN_RAW_FILTER, rules.data(), bytes), 0)
            << std::strerror(errno);
        RawSocket writer("vcan0");
        ASSERT_TRUE(writer.ok());

        std::vector<can_frame> sent;
        std::vector<can_frame> expected;
        for (int i = 0; i < kFramesPerRound; ++i) {
            const can_frame frame = random.frame(rules);
            sent.push_back(frame);
            if (modelPasses(rules, frame.can_id)) {
                expected.push_back(frame);
            }
            ASSERT_TRUE(writer.write(frame)) << show(frame);
        }
        passed += expected.size();
        dropped += sent.size() - expected.size();

        std::vector<can_frame> by_kernel;
        for (size_t i = 0; i < expected.size(); ++i) {
            can_frame frame{};
            if (!kernel.read(&frame)) {
                break;
            }
            by_kernel.push_back(frame);
        }
        EXPECT_TRUE(kernel.silentFor()) << "the kernel passed more than the model";

        std::vector<can_frame> by_readmsg;
        for (size_t i = 0; i < expected.size(); ++i) {
            can_frame frame{};
            if (ours.readMsg(&frame, nullptr) != 0) {
                break;
            }
            by_readmsg.push_back(frame);
        }
        ASSERT_TRUE(ours.setReadTimeout(kt::kSilenceMs));
        can_frame extra{};
        EXPECT_NE(ours.readMsg(&extra, nullptr), 0) << "readMsg passed " << show(extra);

        EXPECT_EQ(describe(by_kernel), describe(expected)) << "sent: " << describe(sent);
        EXPECT_EQ(describe(by_readmsg), describe(expected)) << "sent: " << describe(sent);
    }
    // The rounds exercised both outcomes, or they proved little.
    EXPECT_GT(passed, 100U);
    EXPECT_GT(dropped, 100U);
    std::printf("filter differential: seed %u, %d rounds, %zu frames passed, %zu dropped\n", seed,
                kRounds, passed, dropped);
}

}  // namespace
