// The indexed matcher against the plain loop that states the rule: over
// random lists of every shape (lists of identifiers under one full mask,
// arbitrary masks, inverted rules, flag bits in masks and identifiers, mask
// 0, duplicates, more than 512 rules) and identifiers near and far from the
// rules, both scans must give the loop's answer for every identifier. Then,
// through the socket layer, the index must follow the list as it changes.
#include "Dralvo.h"
#include "RuleIndex.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "frames.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The rule as documented: a frame passes when any rule matches; a rule
// matches when (id & mask) == (rule id & mask), with CAN_INV_FILTER in the
// rule id when they differ.
bool referencePasses(const std::vector<can_filter>& rules, canid_t id)
{
    for (const can_filter& f : rules) {
        const canid_t rule = f.can_id & f.can_mask;
        const canid_t input = id & f.can_mask;
        const bool inverted = (f.can_id & CAN_INV_FILTER) != 0;
        if (inverted ? rule != input : rule == input) {
            return true;
        }
    }
    return false;
}

// A rule list in the matcher's own allocation, as the socket layer keeps it.
class Allocated {
public:
    explicit Allocated(const std::vector<can_filter>& rules)
        : m_count(static_cast<uint32_t>(rules.size()))
    {
        if (m_count != 0) {
            m_rules = dralvo_rules::allocate(m_count);
            std::memcpy(m_rules, rules.data(), rules.size() * sizeof(can_filter));
        }
    }
    ~Allocated() { dralvo_rules::release(m_rules); }
    Allocated(const Allocated&) = delete;
    Allocated& operator=(const Allocated&) = delete;

    bool plain(canid_t id)
    {
        return dralvo_rules::matchesWith<dralvo_rules::blockPlain>(m_rules, m_count, id);
    }
    bool scalar(canid_t id)
    {
        return dralvo_rules::matchesWith<dralvo_rules::blockScalar>(m_rules, m_count, id);
    }
#if defined(__SSE2__)
    bool vector(canid_t id)
    {
        return dralvo_rules::matchesWith<dralvo_rules::blockSse2>(m_rules, m_count, id);
    }
#endif
    bool library(canid_t id)
    {
        return dralvo_rules::matches(m_rules, m_count, id);
    }

private:
    can_filter* m_rules = nullptr;
    uint32_t m_count;
};

class Random {
public:
    explicit Random(uint32_t seed) : m_random(seed) {}
    uint32_t below(uint32_t n)
    {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random);
    }
    uint32_t word() { return static_cast<uint32_t>(m_random()); }
    bool chance(unsigned percent) { return below(100) < percent; }

    // An identifier word: standard or extended, sometimes remote, sometimes
    // an error frame, sometimes any 32 bits.
    canid_t id()
    {
        if (chance(10)) {
            return word();
        }
        canid_t id =
            chance(40) ? (CAN_EFF_FLAG | below(CAN_EFF_MASK + 1)) : below(CAN_SFF_MASK + 1);
        if (chance(15)) {
            id |= CAN_RTR_FLAG;
        }
        if (chance(10)) {
            id |= CAN_ERR_FLAG;
        }
        return id;
    }

    canid_t mask(int shape)
    {
        switch (shape) {
        case 0: return CAN_SFF_MASK;
        case 1: return CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_EFF_MASK;
        case 2: {  // a few masks shared by many rules
            const canid_t few[] = {CAN_SFF_MASK, 0x7F0, CAN_EFF_FLAG | CAN_SFF_MASK, 0xFFFFFFFF, 0};
            return few[below(5)];
        }
        default:  // arbitrary, flag bits (the inversion bit too) included
            return chance(5) ? 0 : word();
        }
    }

    // count rules of one shape: 0 standard full mask, 1 extended full mask,
    // 2 few shared masks, 3 arbitrary; inverted with the given percentage.
    std::vector<can_filter> rules(uint32_t count, int shape, unsigned inverted)
    {
        std::vector<can_filter> list(count);
        for (can_filter& rule : list) {
            rule.can_mask = mask(shape);
            rule.can_id = shape == 1 ? (CAN_EFF_FLAG | below(CAN_EFF_MASK + 1)) : id();
            if (chance(inverted)) {
                rule.can_id |= CAN_INV_FILTER;
            } else if (shape < 3) {
                rule.can_id &= ~CAN_INV_FILTER;
            }
            if (count > 1 && chance(3)) {
                rule = list[below(count)];  // a duplicate (or an untouched rule)
            }
        }
        return list;
    }

    // Near a rule (its identifier, one bit flipped) half of the time.
    canid_t probe(const std::vector<can_filter>& rules)
    {
        if (rules.empty() || chance(50)) {
            return id();
        }
        canid_t id = rules[below(static_cast<uint32_t>(rules.size()))].can_id & ~CAN_INV_FILTER;
        if (chance(50)) {
            id ^= 1U << below(32);
        }
        return id;
    }

private:
    std::mt19937 m_random;
};

std::string describe(const std::vector<can_filter>& rules)
{
    std::string text;
    char one[32];
    for (size_t i = 0; i < rules.size() && i < 12; ++i) {
        snprintf(one, sizeof one, "{%08X,%08X} ", rules[i].can_id, rules[i].can_mask);
        text += one;
    }
    return rules.size() > 12 ? text + "..." : text;
}

TEST(MatcherDifferential, EveryScanAgreesWithThePlainLoop)
{
    Random random(20261222);
    const uint32_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 31, 32, 33, 64, 100, 511, 512, 513, 2000, 65535};
    long passed = 0;
    long dropped = 0;
    for (uint32_t size : sizes) {
        for (int shape = 0; shape < 4; ++shape) {
            for (unsigned inverted : {0U, 10U, 100U}) {
                const std::vector<can_filter> rules = random.rules(size, shape, inverted);
                Allocated index(rules);
                const int probes = size > 10000 ? 300 : 2000;
                for (int i = 0; i < probes; ++i) {
                    const canid_t id = random.probe(rules);
                    const bool expected = referencePasses(rules, id);
                    (expected ? passed : dropped) += 1;
                    ASSERT_EQ(index.library(id), expected)
                        << std::hex << "id " << id << std::dec << ", " << size << " rules, shape "
                        << shape << ": " << describe(rules);
                    ASSERT_EQ(index.plain(id), expected) << std::hex << "id " << id;
                    ASSERT_EQ(index.scalar(id), expected) << std::hex << "id " << id;
#if defined(__SSE2__)
                    ASSERT_EQ(index.vector(id), expected) << std::hex << "id " << id;
#endif
                }
            }
        }
    }
    // Both answers were common, or the comparison proved little.
    EXPECT_GT(passed, 50000);
    EXPECT_GT(dropped, 50000);
}

TEST(MatcherDifferential, TheCasesThatNeedEveryBit)
{
    struct Case {
        std::vector<can_filter> rules;
        canid_t id;
    };
    const canid_t INV = CAN_INV_FILTER;
    const Case cases[] = {
        // The inversion bit inside a full mask stays part of the value.
        {{{0x123 | INV, 0xFFFFFFFF}}, 0x123 | CAN_ERR_FLAG},
        {{{0x123 | INV, 0xFFFFFFFF}}, 0x123},
        {{{0x123, 0xFFFFFFFF}}, 0x123},
        // Flag bits in the mask, in the rule, in the identifier.
        {{{0x123, CAN_EFF_FLAG | CAN_SFF_MASK}}, 0x123 | CAN_EFF_FLAG},
        {{{0x123 | CAN_EFF_FLAG, CAN_EFF_FLAG | CAN_SFF_MASK}}, 0x123 | CAN_EFF_FLAG},
        {{{0x123, CAN_RTR_FLAG | CAN_SFF_MASK}}, 0x123 | CAN_RTR_FLAG},
        // Mask 0: all, or (inverted) none.
        {{{0x555, 0}}, 0x1ABCDEF | CAN_EFF_FLAG},
        {{{0x555 | INV, 0}}, 0x555},
        // Many rules under one mask, and one odd rule beside them.
        {std::vector<can_filter>(600, can_filter{0x100, CAN_SFF_MASK}), 0x100 | CAN_EFF_FLAG},
        {std::vector<can_filter>(600, can_filter{0x100 | INV, CAN_SFF_MASK}), 0x100},
    };
    for (const Case& c : cases) {
        Allocated index(c.rules);
        EXPECT_EQ(index.library(c.id), referencePasses(c.rules, c.id))
            << std::hex << "id " << c.id << ": " << describe(c.rules);
    }
}

// ---- the index follows the list, through the socket layer ---------------

class MatcherThroughReadMsg : public support::ConnectedTest {
protected:
    void SetUp() override
    {
        ConnectedTest::SetUp();
        can.hideErrors();
    }
    // Whether readMsg passes a frame with this identifier.
    bool passes(canid_t id)
    {
        fake::queueFrame(support::makeFrame(id, {0}));
        can_frame got{};
        return can.readMsg(&got, nullptr) == 0 && got.can_id == id;
    }
};

TEST_F(MatcherThroughReadMsg, RulesAddedOneAtATimeActAtOnce)
{
    // Past several growths of the array and past the group threshold.
    for (canid_t i = 0; i < 300; ++i) {
        const can_filter rule{0x100 + i, CAN_SFF_MASK};
        ASSERT_EQ(can.addFilter(&rule, sizeof rule), 0);
        ASSERT_TRUE(passes(0x100 + i)) << "rule " << i << " just added";
        ASSERT_TRUE(passes(0x100)) << "after rule " << i;
        ASSERT_FALSE(passes(0x101 + i)) << "after rule " << i;
    }
    // The kernel gets the rules themselves, in order, at the front.
    ASSERT_EQ(can.m_filter_size, 300);
    for (canid_t i = 0; i < 300; ++i) {
        ASSERT_EQ(can.m_filter[i].can_id, 0x100 + i);
        ASSERT_EQ(can.m_filter[i].can_mask, CAN_SFF_MASK);
    }
    ASSERT_EQ(can.connect("vcan0"), 0);
    const auto calls = fake::calls("setsockopt");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().length, 300U * sizeof(can_filter));
    EXPECT_EQ(std::memcmp(calls.back().bytes.data(), can.m_filter, 300 * sizeof(can_filter)), 0);
}

TEST_F(MatcherThroughReadMsg, ClearedAndRefilledListsStartAfresh)
{
    const std::vector<can_filter> first(40, can_filter{0x222, CAN_SFF_MASK});
    ASSERT_EQ(can.addFilter(first.data(), 40 * sizeof(can_filter)), 0);
    ASSERT_TRUE(passes(0x222));
    can.clearFilter();
    ASSERT_FALSE(passes(0x222)) << "an active empty list passes nothing";
    const can_filter inverted{0x333 | CAN_INV_FILTER, CAN_SFF_MASK};
    ASSERT_EQ(can.addFilter(&inverted, sizeof inverted), 0);
    EXPECT_TRUE(passes(0x222));
    EXPECT_FALSE(passes(0x333));
}

}  // namespace
