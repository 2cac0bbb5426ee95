// The storage of Dralvo's receive rules and the matcher over them.
//
// One allocation holds the rules, room for more, and a lookup index:
//
//   can_filter rules[capacity]      m_filter points here: connect hands the
//                                   kernel these bytes unchanged
//   Header                          for which rule count the index was built
//   uint32_t linear_mask[capacity]  rules scanned one by one: inverted rules
//   uint32_t linear_value[capacity] and masks that few rules share
//   uint32_t linear_inverted[capacity]  all ones for an inverted rule
//   uint32_t group_mask[capacity]   masks that many rules share (the usual
//   uint32_t group_end[capacity]    list of identifiers under one full mask),
//   uint32_t group_values[capacity] each with its rules' values, sorted
//   uint64_t scratch[capacity]      for building
//
// The capacity follows from the rule count alone (the next power of two), so
// the class needs no field for it, and rules added one at a time cost
// constant time each. The index is built by the first match after the rule
// count changed; the count only grows until the list is released, so a
// header whose count equals the list's is current.
//
// A frame passes when any rule matches, the order of rules does not matter,
// so rules are regrouped freely: a rule matches id when (id & mask) equals
// (rule id & mask), or differs from it when the rule id carries
// CAN_INV_FILTER. Masks and values keep every bit, flags included.
//
// Internal to the library (header-only, so the library stays one object);
// the unit tests and benchmarks include it to check and time the matcher.
#ifndef DRALVO_RULE_INDEX_H
#define DRALVO_RULE_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/can.h>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dralvo_rules {

// A mask shared by at least this many rules gets a group with a binary
// search; below, its rules are cheaper to scan.
constexpr uint32_t kGroupMin = 4;
// The linear scan checks for a hit after every block of this many rules.
constexpr uint32_t kScanBlock = 32;
constexpr uint32_t kNotBuilt = 0xFFFFFFFF;

struct Header {
    uint32_t built;   // rule count the index describes, or kNotBuilt
    uint32_t linear;  // entries in the linear arrays
    uint32_t groups;  // entries in the group arrays
    uint32_t unused;
};

// Room for count rules: count rounded up to a power of two (0 for 0).
inline uint32_t capacityFor(uint32_t count)
{
    uint32_t capacity = 1;
    while (capacity < count) {
        capacity <<= 1;
    }
    return count == 0 ? 0 : capacity;
}

// Bytes of the allocation for this capacity.
inline size_t bytesFor(uint32_t capacity)
{
    return capacity * (sizeof(can_filter) + 6 * sizeof(uint32_t) + sizeof(uint64_t)) +
           sizeof(Header);
}

// The parts of one allocation.
struct View {
    Header* header;
    uint32_t* linear_mask;
    uint32_t* linear_value;
    uint32_t* linear_inverted;
    uint32_t* group_mask;
    uint32_t* group_end;
    uint32_t* group_values;
    uint64_t* scratch;
};

inline View viewOf(can_filter* rules, uint32_t count)
{
    const uint32_t capacity = capacityFor(count);
    unsigned char* at = reinterpret_cast<unsigned char*>(rules) + capacity * sizeof(can_filter);
    View v;
    v.header = reinterpret_cast<Header*>(at);
    auto* words = reinterpret_cast<uint32_t*>(at + sizeof(Header));
    v.linear_mask = words;
    v.linear_value = words + capacity;
    v.linear_inverted = words + 2 * capacity;
    v.group_mask = words + 3 * capacity;
    v.group_end = words + 4 * capacity;
    v.group_values = words + 5 * capacity;
    v.scratch = reinterpret_cast<uint64_t*>(words + 6 * capacity);
    return v;
}

// A new allocation for count rules (count >= 1), its index not built.
// Throws std::bad_alloc, as operator new[] does.
inline can_filter* allocate(uint32_t count)
{
    auto* rules = static_cast<can_filter*>(::operator new[](bytesFor(capacityFor(count))));
    viewOf(rules, count).header->built = kNotBuilt;
    return rules;
}

inline void release(can_filter* rules)
{
    ::operator delete[](rules);
}

// Whether more rules fit behind count rules in their allocation.
inline bool fits(uint32_t count, uint32_t more)
{
    return count != 0 && count + more <= capacityFor(count);
}

inline void build(const can_filter* rules, uint32_t count, const View& v)
{
    uint32_t linear = 0;
    uint32_t pairs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const canid_t mask = rules[i].can_mask;
        const canid_t value = rules[i].can_id & mask;
        if ((rules[i].can_id & CAN_INV_FILTER) == 0) {
            v.scratch[pairs++] = (uint64_t{mask} << 32) | value;
        } else if (mask != 0) {  // an inverted rule of mask 0 matches nothing
            v.linear_mask[linear] = mask;
            v.linear_value[linear] = value;
            v.linear_inverted[linear] = 0xFFFFFFFF;
            ++linear;
        }
    }
    std::sort(v.scratch, v.scratch + pairs);
    uint32_t groups = 0;
    uint32_t values = 0;
    for (uint32_t first = 0; first < pairs;) {
        const auto mask = static_cast<uint32_t>(v.scratch[first] >> 32);
        uint32_t end = first;
        while (end < pairs && static_cast<uint32_t>(v.scratch[end] >> 32) == mask) {
            ++end;
        }
        const bool grouped = end - first >= kGroupMin;
        for (uint32_t i = first; i < end; ++i) {
            const auto value = static_cast<uint32_t>(v.scratch[i]);
            if (grouped) {
                v.group_values[values++] = value;
            } else {
                v.linear_mask[linear] = mask;
                v.linear_value[linear] = value;
                v.linear_inverted[linear] = 0;
                ++linear;
            }
        }
        if (grouped) {
            v.group_mask[groups] = mask;
            v.group_end[groups] = values;
            ++groups;
        }
        first = end;
    }
    v.header->linear = linear;
    v.header->groups = groups;
    v.header->built = count;
}

// Whether key is among the sorted values [first, first + length), length >= 1.
inline bool contains(const uint32_t* first, uint32_t length, uint32_t key)
{
    while (length > 1) {
        const uint32_t half = length / 2;
        first = first[half] <= key ? first + half : first;
        length -= half;
    }
    return *first == key;
}

// Scans entries [from, to) one by one: non-zero if one matches id.
inline uint32_t scanPlain(const View& v, uint32_t from, uint32_t to, canid_t id)
{
    uint32_t hit = 0;
    for (uint32_t i = from; i < to; ++i) {
        const auto equal = static_cast<uint32_t>((id & v.linear_mask[i]) == v.linear_value[i]);
        hit |= (0U - equal) ^ v.linear_inverted[i];
    }
    return hit;
}

#if defined(__SSE2__)
// The same, four entries at a time with SSE2.
inline uint32_t scanSse2(const View& v, uint32_t from, uint32_t to, canid_t id)
{
    const __m128i ids = _mm_set1_epi32(static_cast<int>(id));
    __m128i hits = _mm_setzero_si128();
    uint32_t i = from;
    for (; i + 4 <= to; i += 4) {
        const auto* mask = reinterpret_cast<const __m128i*>(v.linear_mask + i);
        const auto* value = reinterpret_cast<const __m128i*>(v.linear_value + i);
        const auto* inverted = reinterpret_cast<const __m128i*>(v.linear_inverted + i);
        const __m128i equal =
            _mm_cmpeq_epi32(_mm_and_si128(ids, _mm_loadu_si128(mask)), _mm_loadu_si128(value));
        hits = _mm_or_si128(hits, _mm_xor_si128(equal, _mm_loadu_si128(inverted)));
    }
    return static_cast<uint32_t>(_mm_movemask_epi8(hits)) | scanPlain(v, i, to, id);
}
#endif

// Whether id passes the rules [0, count) of an allocation from allocate().
// Builds the index first if the count changed since it was built.
template <uint32_t (*scan)(const View&, uint32_t, uint32_t, canid_t)>
bool matchesWith(can_filter* rules, uint32_t count, canid_t id)
{
    if (count == 0) {
        return false;
    }
    const View v = viewOf(rules, count);
    if (v.header->built != count) {
        build(rules, count, v);
    }
    uint32_t begin = 0;
    for (uint32_t g = 0; g < v.header->groups; ++g) {
        const uint32_t end = v.group_end[g];
        if (contains(v.group_values + begin, end - begin, id & v.group_mask[g])) {
            return true;
        }
        begin = end;
    }
    const uint32_t linear = v.header->linear;
    for (uint32_t from = 0; from < linear; from += kScanBlock) {
        if (scan(v, from, std::min(from + kScanBlock, linear), id) != 0) {
            return true;
        }
    }
    return false;
}

// The matcher the library uses: the plain scan, which the compiler may
// vectorise on its own where that pays (see docs/performance.md).
inline bool matches(can_filter* rules, uint32_t count, canid_t id)
{
    return matchesWith<scanPlain>(rules, count, id);
}

}  // namespace dralvo_rules

#endif
