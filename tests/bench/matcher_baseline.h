// What the matcher benchmarks share: the matcher as it was before its index
// (every rule in order until one matches), the baseline of every ratio, and
// the rule lists they time.
#ifndef MATCHER_BASELINE_H
#define MATCHER_BASELINE_H

#include <linux/can.h>
#include <random>
#include <vector>

namespace bench {

inline char loopMatches(const can_filter* rules, unsigned int count, canid_t id)
{
    for (unsigned int i = 0; i < count; ++i) {
        const can_filter& f = rules[i];
        const canid_t rule = f.can_id & f.can_mask;
        const canid_t input = id & f.can_mask;
        const bool inverted = (f.can_id & CAN_INV_FILTER) != 0;
        if (inverted ? rule != input : rule == input) {
            return 1;
        }
    }
    return 0;
}

// n rules of which only the last passes target (a standard identifier):
// arbitrary masks and identifiers, no two masks alike, about one rule in
// eight inverted. The others carry CAN_EFF_FLAG in mask and identifier, so
// they never equal target; the inverted ones equal target under their mask.
// The worst case for both matchers: each tries every rule.
inline std::vector<can_filter> arbitraryRules(unsigned int n, canid_t target)
{
    std::mt19937 random(n);
    std::vector<can_filter> rules;
    for (unsigned int i = 0; i + 1 < n; ++i) {
        const canid_t mask = (static_cast<canid_t>(random()) & ~CAN_INV_FILTER) | CAN_EFF_FLAG;
        canid_t id = (static_cast<canid_t>(random()) & ~CAN_INV_FILTER) | CAN_EFF_FLAG;
        if (random() % 8 == 0) {
            id = target | CAN_INV_FILTER;
        }
        rules.push_back(can_filter{id, mask});
    }
    // Every bit but the inversion bit: the largest mask, so that the index,
    // which sorts by mask, also finds it last.
    rules.push_back(can_filter{target, ~CAN_INV_FILTER});
    return rules;
}

}  // namespace bench

#endif
