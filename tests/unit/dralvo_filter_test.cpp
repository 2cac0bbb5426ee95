// The receive filter of the socket layer against the fake system calls: the
// rule list and its state, the rules handed to the kernel at connect, and the
// matcher as readMsg shows it.
#include "Dralvo.h"
#include "failing_new.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "frames.h"
#include "output_capture.h"
#include "probe.h"
#include "row_name.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/can/raw.h>
#include <new>
#include <string>
#include <vector>

// Rules compare by value (found by argument-dependent lookup, so global).
bool operator==(const can_filter& a, const can_filter& b)
{
    // The inversion flag is a bit of can_id, so a rule and its inverted form compare as different.
    return a.can_id == b.can_id && a.can_mask == b.can_mask;
}

namespace {

using support::makeFrame;
using support::OutputCapture;
using support::perrorLine;
using support::Probe;
using support::rowName;

// The CAN_RAW_FILTER setsockopt calls recorded, in order.
std::vector<fake::Call> filterCalls()
{
    // Other socket options are skipped, so the tests can count filter installations alone.
    std::vector<fake::Call> found;
    for (const fake::Call& call : fake::calls("setsockopt")) {
        if (call.option == CAN_RAW_FILTER) {
            found.push_back(call);
        }
    }
    return found;
}

// An allocation failure a test asked for never outlives it.
class FilterTest : public support::FakeTest {
protected:
    ~FilterTest() override { fake::failNextArrayNew(false); }
};

// ---- addFilter, clearFilter, enableFilter, disableFilter -----------------

TEST_F(FilterTest, AddFilterTakesWholeRulesOfEightBytes)
{
    // The size is in bytes and is divided by 8, the remainder being ignored: 15 gives one rule and
    // 20 gives two. Sizes 0 and 7 hold no whole rule and are refused.
    const can_filter rules[3] = {{0x100, 0x7FF}, {0x200, 0x700}, {0x300, 0x7FF}};
    const struct {
        unsigned size;
        int result;
        size_t count;
    } cases[] = {{0, -1, 0}, {7, -1, 0}, {8, 0, 1}, {15, 0, 1}, {16, 0, 2}, {20, 0, 2}, {24, 0, 3}};
    for (const auto& c : cases) {
        // A new object for each size, because addFilter appends and the counts would otherwise add
        // up.
        Probe probe;
        std::string printed;
        errno = 0;
        {
            OutputCapture err;
            EXPECT_EQ(probe.addFilter(rules, c.size), c.result) << c.size;
            printed = err.text();
        }
        EXPECT_EQ(probe.m_filter_size, c.count) << c.size;
        if (c.result < 0) {
            EXPECT_EQ(errno, EINVAL) << c.size;
            EXPECT_EQ(printed, perrorLine("Dralvo::addFilter", EINVAL)) << c.size;
            EXPECT_EQ(probe.m_filter, nullptr);
            // A refused call must not activate the filter: active with an empty list would reject
            // every frame except error frames.
            EXPECT_EQ(probe.m_filter_active, 0) << c.size;
        } else {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(probe.rules(), std::vector<can_filter>(rules, rules + c.count)) << c.size;
            EXPECT_EQ(probe.m_filter_active, 1) << c.size;
        }
    }
}

TEST_F(FilterTest, AddFilterRejectsANullArray)
{
    Probe probe;
    probe.hideErrors();
    errno = 0;
    // 16 bytes would be a valid size for two rules, so the null pointer alone causes the refusal.
    EXPECT_EQ(probe.addFilter(nullptr, 16), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(probe.m_filter_size, 0);
    EXPECT_EQ(probe.m_filter_active, 0);
}

TEST_F(FilterTest, RulesAppendInCallOrderAndDuplicatesStay)
{
    const can_filter first[2] = {{0x1, 0x7FF}, {0x2, 0x7FF}};
    const can_filter second[3] = {{0x3, 0x7FF}, {0x1, 0x7FF}, {0x1, 0x7FF}};
    Probe probe;
    ASSERT_EQ(probe.addFilter(first, sizeof first), 0);
    ASSERT_EQ(probe.addFilter(second, sizeof second), 0);
    // The list is kept exactly as given, neither sorted nor merged, although the repeated rule
    // changes nothing in what passes.
    EXPECT_EQ(probe.rules(),
              (std::vector<can_filter>{
                  {0x1, 0x7FF}, {0x2, 0x7FF}, {0x3, 0x7FF}, {0x1, 0x7FF}, {0x1, 0x7FF}}));
}

// The state is 0 until something configures the filter, 1 while active and -1 while disabled.
TEST_F(FilterTest, StateMovesOnlyAsTheOperationsSay)
{
    const can_filter rule{0x100, 0x7FF};
    Probe probe;
    // Enabling without any rule is allowed and moves the state from 0 to 1.
    EXPECT_EQ(probe.enableFilter(), 0);
    EXPECT_EQ(probe.m_filter_active, 1);
    EXPECT_EQ(probe.disableFilter(), 0);
    EXPECT_EQ(probe.m_filter_active, -1);
    EXPECT_EQ(probe.addFilter(&rule, sizeof rule), 0);
    EXPECT_EQ(probe.m_filter_active, -1);  // adding never re-enables
    EXPECT_EQ(probe.clearFilter(), 0);
    // Clearing a disabled list leaves it disabled, so rules can be exchanged without the filter
    // taking effect in between.
    EXPECT_EQ(probe.m_filter_active, -1);
    EXPECT_EQ(probe.enableFilter(), 0);
    EXPECT_EQ(probe.clearFilter(), 0);
    EXPECT_EQ(probe.m_filter_active, 1);  // clearing leaves the state alone
    EXPECT_EQ(probe.m_filter, nullptr);
    EXPECT_EQ(probe.m_filter_size, 0);
}

TEST_F(FilterTest, ClearThenAddStartsANewList)
{
    const can_filter old_rules[2] = {{0x1, 0x7FF}, {0x2, 0x7FF}};
    const can_filter new_rule{0x9, 0x7FF};
    Probe probe;
    ASSERT_EQ(probe.addFilter(old_rules, sizeof old_rules), 0);
    probe.clearFilter();
    ASSERT_EQ(probe.addFilter(&new_rule, sizeof new_rule), 0);
    // Had clearFilter kept its rules, the list would hold three here.
    EXPECT_EQ(probe.rules(), std::vector<can_filter>{new_rule});
}

TEST_F(FilterTest, TheListNeverGrowsPast65535Rules)
{
    std::vector<can_filter> many(65536, can_filter{0x123, 0x7FF});
    // Marks the last rule that still fits, so the check further down can tell that the end of the
    // list is intact.
    many[65534].can_id = 0x456;
    const unsigned bytes_65535 = 65535 * sizeof(can_filter);
    {
        Probe probe;
        probe.hideErrors();
        errno = 0;
        // 65536 rules in a single call are refused whole; the list is not filled up to the limit.
        EXPECT_EQ(probe.addFilter(many.data(), bytes_65535 + sizeof(can_filter)), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(probe.m_filter_size, 0);
        EXPECT_EQ(probe.m_filter_active, 0);
    }
    Probe probe;
    ASSERT_EQ(probe.addFilter(many.data(), bytes_65535), 0);
    ASSERT_EQ(probe.m_filter_size, 65535);
    // The address is kept to show that a refused call leaves the existing array in place.
    const can_filter* before = probe.m_filter;
    const can_filter one{0x7, 0x7FF};
    std::string printed;
    {
        OutputCapture err;
        errno = 0;
        // Now the sum counts: 65535 rules held and one more is too many, though the call itself
        // brings only one.
        EXPECT_EQ(probe.addFilter(&one, sizeof one), -1);
        EXPECT_EQ(errno, EINVAL);
        printed = err.text();
    }
    EXPECT_EQ(printed, perrorLine("Dralvo::addFilter", EINVAL));
    EXPECT_EQ(probe.m_filter_size, 65535);
    EXPECT_EQ(probe.m_filter, before);
    EXPECT_EQ(probe.m_filter[65534].can_id, 0x456U);
    // A size whose rule count does not fit in 32-bit arithmetic either.
    probe.hideErrors();
    // 0xFFFFFFF8 / 8 claims 536870911 rules while the array has one, so the refusal must come
    // before any rule is read from it.
    EXPECT_EQ(probe.addFilter(&one, 0xFFFFFFF8U), -1);
    EXPECT_EQ(probe.m_filter_size, 65535);
}

TEST_F(FilterTest, FailedAllocationChangesNothing)
{
    const can_filter rules[2] = {{0x1, 0x7FF}, {0x2, 0x7FF}};
    Probe probe;
    ASSERT_EQ(probe.addFilter(rules, sizeof(can_filter)), 0);
    // Disabled on purpose: a state of -1 afterwards cannot be mistaken for the 1 that a first
    // successful addFilter sets.
    probe.disableFilter();
    const can_filter* before = probe.m_filter;
    // Armed only after the first rule is in, so that the failure hits the growth of an existing
    // list.
    fake::failNextArrayNew();
    EXPECT_THROW(probe.addFilter(rules + 1, sizeof(can_filter)), std::bad_alloc);
    EXPECT_EQ(probe.m_filter, before);
    EXPECT_EQ(probe.m_filter_size, 1);
    EXPECT_EQ(probe.m_filter_active, -1);
    // The old rule must still be readable, which means that the new array is obtained before the
    // old one is given up.
    EXPECT_EQ(probe.rules(), std::vector<can_filter>{rules[0]});

    // The same failure on an object never configured: the state has to stay 0, or a later connect
    // would install an empty list.
    Probe fresh;
    fake::failNextArrayNew();
    EXPECT_THROW(fresh.addFilter(rules, sizeof rules), std::bad_alloc);
    EXPECT_EQ(fresh.m_filter, nullptr);
    EXPECT_EQ(fresh.m_filter_size, 0);
    EXPECT_EQ(fresh.m_filter_active, 0);
}

// ---- the rules in the kernel, at connect --------------------------------

TEST_F(FilterTest, ConnectInstallsTheRulesWheneverTheStateIsNotZero)
{
    // The second rule has the inversion bit 0x20000000 set, so the comparison of bytes below also
    // shows that the bit reaches the kernel.
    const can_filter rules[2] = {{0x100, 0x7FF}, {0x20000200, 0x1FFFFFFF}};
    {
        // With state 0 the option is not touched, and the new socket keeps the kernel's default of
        // passing all data frames.
        Dralvo can;
        ASSERT_EQ(can.connect("vcan0"), 0);
        EXPECT_TRUE(filterCalls().empty());
    }
    for (int state : {1, -1}) {
        // The reset also restarts the fake's descriptors, which is why both rounds expect 1000.
        fake::reset();
        Dralvo can;
        // Adding the rules sets the state to 1, so only the round for -1 needs a further call.
        can.addFilter(rules, sizeof rules);
        if (state < 0) {
            can.disableFilter();
        }
        ASSERT_EQ(can.connect("vcan0"), 0);
        const auto calls = filterCalls();
        ASSERT_EQ(calls.size(), 1U) << state;
        EXPECT_EQ(calls[0].fd, 1000);
        // The numeric values of SOL_CAN_RAW and CAN_RAW_FILTER from the Linux headers; the length
        // of 16 is two rules of 8 bytes.
        EXPECT_EQ(calls[0].level, 101);
        EXPECT_EQ(calls[0].option, 1);
        EXPECT_EQ(calls[0].length, 16U);
        ASSERT_EQ(calls[0].bytes.size(), 16U);
        EXPECT_EQ(std::memcmp(calls[0].bytes.data(), rules, sizeof rules), 0);
        // Installed before binding, so no unfiltered frame slips in.
        std::vector<std::string> order;
        for (const auto& call : fake::calls()) {
            order.push_back(call.name);
        }
        // The whole list of calls is compared, so an additional system call during connect would
        // fail this as well.
        EXPECT_EQ(order, (std::vector<std::string>{"socket", "ioctl", "setsockopt", "bind"}));
    }
}

TEST_F(FilterTest, AnEmptyConfiguredListIsInstalledAsNullAndZero)
{
    for (int state : {1, -1}) {
        fake::reset();
        Dralvo can;
        // Two ways to a configured list without rules: adding and clearing leaves the state at 1,
        // while disabling a new object gives -1.
        if (state > 0) {
            const can_filter rule{0x1, 0x7FF};
            can.addFilter(&rule, sizeof rule);
            can.clearFilter();
        } else {
            can.disableFilter();
        }
        ASSERT_EQ(can.connect("vcan0"), 0);
        const auto calls = filterCalls();
        ASSERT_EQ(calls.size(), 1U) << state;
        // Leaving the call out would not do the same: an empty list stops data frames in the
        // kernel, whereas an untouched socket receives them all.
        EXPECT_TRUE(calls[0].null_value) << state;
        EXPECT_EQ(calls[0].length, 0U) << state;
    }
}

TEST_F(FilterTest, RulesRefusedByTheKernelAreReportedButConnectGoesOn)
{
    const can_filter rule{0x100, 0x7FF};
    for (bool diagnostics : {true, false}) {
        fake::reset();
        Dralvo can;
        if (!diagnostics) {
            can.hideErrors();
        }
        can.addFilter(&rule, sizeof rule);
        // The only setsockopt of this connect is the one for the rules, so it is the one that
        // fails.
        fake::next("setsockopt", -1, EINVAL);
        std::string printed;
        {
            OutputCapture err;
            EXPECT_EQ(can.connect("vcan0"), 0);
            printed = err.text();
        }
        EXPECT_EQ(printed, diagnostics ? perrorLine("Dralvo::connect, setsockopt", EINVAL) : "");
        // The bind must still take place, since the check in readMsg applies the rules even if the
        // kernel has not taken them.
        EXPECT_EQ(fake::calls("bind").size(), 1U);
    }
}

TEST_F(FilterTest, RulesSurviveReconnections)
{
    const can_filter rule{0x100, 0x7FF};
    Dralvo can;
    can.addFilter(&rule, sizeof rule);
    ASSERT_EQ(can.connect("vcan0"), 0);
    ASSERT_EQ(can.connect("vcan0"), 0);
    const auto calls = filterCalls();
    ASSERT_EQ(calls.size(), 2U);
    // The second connect opens a new socket, which knows nothing of the first one's rules, so the
    // stored rule of 8 bytes has to be installed again.
    EXPECT_EQ(calls[1].fd, 1001);
    EXPECT_EQ(calls[1].length, 8U);
}

// ---- the matcher, seen through readMsg -----------------------------------

enum class State { Never, Active, Disabled };

struct MatchCase {
    const char* what;
    State state;
    std::vector<can_filter> rules;
    canid_t id;
    bool passes;
};

// The same bit as CAN_ERR_FLAG: in a rule it inverts the match, in a received identifier it marks
// an error frame.
const canid_t INV = CAN_INV_FILTER;

// A rule matches when identifier and rule agree in the bits of the mask, and inversion turns that
// round; one matching rule is enough. For example 0x12F & 0x7F0 is 0x120 and passes. With a full
// mask the inversion bit is compared too: 0x123 differs from 0x20000123, and the inverted result
// lets the frame through.
const MatchCase kMatches[] = {
    {"equal id", State::Active, {{0x123, 0x7FF}}, 0x123, true},
    {"other id", State::Active, {{0x123, 0x7FF}}, 0x124, false},
    {"inverted, other id", State::Active, {{0x123 | INV, 0x7FF}}, 0x124, true},
    {"inverted, equal id", State::Active, {{0x123 | INV, 0x7FF}}, 0x123, false},
    {"mask selects high bits", State::Active, {{0x120, 0x7F0}}, 0x12F, true},
    {"mask selects high bits, miss", State::Active, {{0x120, 0x7F0}}, 0x13F, false},
    {"flag bits outside the mask", State::Active, {{0x123, 0x7FF}}, 0x123 | CAN_EFF_FLAG, true},
    {"flag bit inside the mask",
     State::Active,
     {{0x123, CAN_EFF_FLAG | 0x7FF}},
     0x123 | CAN_EFF_FLAG,
     false},
    {"flag bit inside the mask, set in rule",
     State::Active,
     {{0x123 | CAN_EFF_FLAG, CAN_EFF_FLAG | 0x7FF}},
     0x123 | CAN_EFF_FLAG,
     true},
    {"remote flag masked in",
     State::Active,
     {{0x123, CAN_RTR_FLAG | 0x7FF}},
     0x123 | CAN_RTR_FLAG,
     false},
    {"inversion bit kept by a full mask", State::Active, {{0x123 | INV, 0xFFFFFFFF}}, 0x123, true},
    {"error frames pass whatever the rules say",
     State::Active,
     {{0x123 | INV, 0xFFFFFFFF}},
     0x123 | CAN_ERR_FLAG,
     true},
    {"mask 0 passes all", State::Active, {{0x555, 0}}, 0x1ABCDEF | CAN_EFF_FLAG, true},
    {"mask 0 inverted passes none", State::Active, {{0x555 | INV, 0}}, 0x555, false},
    {"empty active list passes none", State::Active, {}, 0x123, false},
    {"second rule matches", State::Active, {{0x100, 0x7FF}, {0x200, 0x700}}, 0x2AB, true},
    {"no rule matches", State::Active, {{0x100, 0x7FF}, {0x200, 0x700}}, 0x300, false},
    {"first match wins over a later inverted miss",
     State::Active,
     {{0x100, 0x7FF}, {0x100 | INV, 0x7FF}},
     0x100,
     true},
    {"never configured passes all", State::Never, {}, 0x7FF, true},
    {"disabled passes what the rules reject", State::Disabled, {{0x100, 0x7FF}}, 0x555, true},
    {"disabled empty list passes", State::Disabled, {}, 0x555, true},
};

class MatcherTest : public FilterTest, public ::testing::WithParamInterface<MatchCase> {};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.what;
}

TEST_P(MatcherTest, ReadMsgReturnsExactlyTheFramesTheRulesPass)
{
    const MatchCase& c = GetParam();
    Dralvo can;
    // Rows without rules skip addFilter, because it would refuse an empty array. The empty active
    // list comes from enableFilter alone.
    if (!c.rules.empty()) {
        ASSERT_EQ(can.addFilter(c.rules.data(),
                                static_cast<unsigned>(c.rules.size() * sizeof(can_filter))),
                  0);
    }
    // State Never makes neither call, which leaves the object as constructed.
    if (c.state == State::Active) {
        can.enableFilter();
    } else if (c.state == State::Disabled) {
        can.disableFilter();
    }
    ASSERT_EQ(can.connect("vcan0"), 0);
    // In the rows that reject, the last read fails for want of a frame, and its line would only
    // clutter the test's output.
    can.hideErrors();
    fake::queueFrame(makeFrame(c.id, {c.id & 0xFF}));
    can_frame got{};
    errno = 0;
    const ssize_t result = can.readMsg(&got, nullptr);
    if (c.passes) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(got.can_id, c.id);
        // One read shows that the frame was delivered at once and not taken for a later one.
        EXPECT_EQ(fake::calls("read").size(), 1U);
    } else {
        // Dropped: readMsg went back for the next frame, which the fake
        // does not have.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(fake::calls("read").size(), 2U);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, MatcherTest, ::testing::ValuesIn(kMatches), [](const auto& info) {
    // Row texts are cut to 60 characters, so the index is added to keep the names distinct.
    return rowName(info.param.what, true).substr(0, 60) + std::to_string(info.index);
});

TEST_F(FilterTest, RulesChangedWhileConnectedActAtOnceInUserSpace)
{
    const can_filter first{0x100, 0x7FF};
    const can_filter second{0x200, 0x7FF};
    Dralvo can;
    can.addFilter(&first, sizeof first);
    ASSERT_EQ(can.connect("vcan0"), 0);
    // The kernel still has the first rule from connect; from here on only the list in the object
    // changes.
    can.clearFilter();
    can.addFilter(&second, sizeof second);
    // The fake delivers whatever is queued, so it is readMsg that drops 0x100 by the new list. By
    // the old list it would have been returned first.
    fake::queueFrame(makeFrame(0x100, {0x00}));
    fake::queueFrame(makeFrame(0x200, {0x00}));
    can_frame got{};
    EXPECT_EQ(can.readMsg(&got, nullptr), 0);
    EXPECT_EQ(got.can_id, 0x200U);
    EXPECT_EQ(filterCalls().size(), 1U);  // the kernel learns at the next connect
}

}  // namespace
