// The storage of Dralvo's receive rules and the matcher over them.
//
// One allocation holds the rules, room for more, and a lookup index:
//
//   can_filter rules[capacity]      m_filter points here: connect hands the
//                                   kernel these bytes unchanged
//   Header                          for which rule count the index was built
//   Group groups[capacity / 4]      masks that many rules share (the usual
//                                   list of identifiers under one full mask)
//   uint32_t tables[4 * capacity]   each group's values in a hash table
//   uint32_t scan_mask[capacity]    rules scanned one by one: masks that few
//   uint32_t scan_value[capacity]   rules share
//   uint32_t inverted_mask[capacity]   inverted rules, scanned one by one
//   uint32_t inverted_value[capacity]
//   uint64_t scratch[capacity]      for building
//
// The parts a frame needs first lie together (header, groups, tables): few
// pages are touched per frame.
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

// A mask shared by at least this many rules gets a group with a hash table;
// below, its rules are cheaper to scan.
constexpr uint32_t kGroupMin = 4;
// The linear scan checks for a hit after every block of this many rules.
constexpr uint32_t kScanBlock = 32;
constexpr uint32_t kNotBuilt = 0xFFFFFFFF;

// Rules that share one mask: a frame matches one of them when id & mask is
// in the group's hash table (open addressing, linear probing, at most half
// full, empty slots hold empty, which is none of the group's values).
struct Group {
    uint32_t mask;
    uint32_t empty;
    uint32_t table;  // index of the group's first slot in tables
    uint32_t bits;   // the table has 1 << bits slots
};

struct Header {
    uint32_t built;     // rule count the index describes, or kNotBuilt
    uint32_t scanned;   // entries in the scan arrays
    uint32_t inverted;  // entries in the inverted arrays
    uint32_t groups;    // entries in the group arrays
};

// Room for count rules: count rounded up to a power of two (0 for 0).
// Computed for every frame matched, so without a loop.
inline uint32_t capacityFor(uint32_t count)
{
    if (count <= 1) {
        return count;
    }
    return uint32_t{1} << (32 - __builtin_clz(count - 1));
}

// Bytes of the allocation for this capacity.
inline size_t bytesFor(uint32_t slots)
{
    const size_t capacity = slots;
    return capacity * sizeof(can_filter) + sizeof(Header) + 4 * capacity * sizeof(uint32_t) +
           (capacity / kGroupMin) * sizeof(Group) + 4 * capacity * sizeof(uint32_t) +
           capacity * sizeof(uint64_t);
}

// The parts of one allocation.
struct View {
    Header* header;
    uint32_t* scan_mask;
    uint32_t* scan_value;
    uint32_t* inverted_mask;
    uint32_t* inverted_value;
    Group* groups;
    uint32_t* tables;
    uint64_t* scratch;
};

inline View viewOf(can_filter* rules, uint32_t count)
{
    const size_t capacity = capacityFor(count);
    unsigned char* at = reinterpret_cast<unsigned char*>(rules) + capacity * sizeof(can_filter);
    View v;
    v.header = reinterpret_cast<Header*>(at);
    v.groups = reinterpret_cast<Group*>(at + sizeof(Header));
    v.tables = reinterpret_cast<uint32_t*>(v.groups + capacity / kGroupMin);
    v.scan_mask = v.tables + 4 * capacity;
    v.scan_value = v.scan_mask + capacity;
    v.inverted_mask = v.scan_value + capacity;
    v.inverted_value = v.inverted_mask + capacity;
    // 8-byte aligned: the block is, and everything before is a multiple of 8.
    v.scratch = reinterpret_cast<uint64_t*>(v.inverted_value + capacity);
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

// The home slot of a value in a table of 1 << bits slots (Fibonacci hashing:
// the high bits of the product spread neighbouring identifiers).
inline uint32_t slotOf(uint32_t value, uint32_t bits)
{
    return (value * 0x9E3779B1U) >> (32 - bits);
}

inline void build(const can_filter* rules, uint32_t count, const View& v)
{
    uint32_t inverted = 0;
    uint32_t pairs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const canid_t mask = rules[i].can_mask;
        const canid_t value = rules[i].can_id & mask;
        if ((rules[i].can_id & CAN_INV_FILTER) == 0) {
            v.scratch[pairs++] = (uint64_t{mask} << 32) | value;
        } else if (mask != 0) {  // an inverted rule of mask 0 matches nothing
            v.inverted_mask[inverted] = mask;
            v.inverted_value[inverted] = value;
            ++inverted;
        }
    }
    std::sort(v.scratch, v.scratch + pairs);
    uint32_t scanned = 0;
    uint32_t groups = 0;
    uint32_t slots = 0;
    for (uint32_t first = 0; first < pairs;) {
        const auto mask = static_cast<uint32_t>(v.scratch[first] >> 32);
        uint32_t end = first;
        while (end < pairs && static_cast<uint32_t>(v.scratch[end] >> 32) == mask) {
            ++end;
        }
        if (end - first < kGroupMin) {
            for (uint32_t i = first; i < end; ++i) {
                v.scan_mask[scanned] = mask;
                v.scan_value[scanned] = static_cast<uint32_t>(v.scratch[i]);
                ++scanned;
            }
            first = end;
            continue;
        }
        Group& group = v.groups[groups++];
        group.mask = mask;
        // The smallest value that none of the (sorted) values is.
        group.empty = 0;
        for (uint32_t i = first; i < end && static_cast<uint32_t>(v.scratch[i]) <= group.empty;
             ++i) {
            if (static_cast<uint32_t>(v.scratch[i]) == group.empty) {
                ++group.empty;
            }
        }
        // At least twice as many slots as values: at most 4 slots a rule.
        group.bits = 1;
        while ((uint32_t{1} << group.bits) < 2 * (end - first)) {
            ++group.bits;
        }
        group.table = slots;
        uint32_t* table = v.tables + slots;
        const uint32_t size = uint32_t{1} << group.bits;
        slots += size;
        for (uint32_t i = 0; i < size; ++i) {
            table[i] = group.empty;
        }
        for (uint32_t i = first; i < end; ++i) {
            const auto value = static_cast<uint32_t>(v.scratch[i]);
            uint32_t slot = slotOf(value, group.bits);
            while (table[slot] != group.empty && table[slot] != value) {
                slot = (slot + 1) & (size - 1);
            }
            table[slot] = value;
        }
        first = end;
    }
    v.header->scanned = scanned;
    v.header->inverted = inverted;
    v.header->groups = groups;
    v.header->built = count;
}

// Whether key is in the group's table.
inline bool contains(const Group& group, const uint32_t* tables, uint32_t key)
{
    const uint32_t* table = tables + group.table;
    const uint32_t last = (uint32_t{1} << group.bits) - 1;
    for (uint32_t slot = slotOf(key, group.bits);; slot = (slot + 1) & last) {
        // Empty first: a key equal to empty is none of the values.
        if (table[slot] == group.empty) {
            return false;
        }
        if (table[slot] == key) {
            return true;
        }
    }
}

// One block of kScanBlock scan entries: non-zero if one matches id. A loop
// of fixed length with no early exit, which the compiler may vectorise.
inline uint32_t blockPlain(const uint32_t* mask, const uint32_t* value, canid_t id)
{
    uint32_t hit = 0;
    for (uint32_t i = 0; i < kScanBlock; ++i) {
        hit |= static_cast<uint32_t>((id & mask[i]) == value[i]);
    }
    return hit;
}

// The same loop kept scalar: the empty asm makes the compiler keep hit in one
// register from entry to entry, so it cannot turn the loop into vector
// instructions. For comparing the two where they run (docs/performance.md).
inline uint32_t blockScalar(const uint32_t* mask, const uint32_t* value, canid_t id)
{
    uint32_t hit = 0;
    for (uint32_t i = 0; i < kScanBlock; ++i) {
        hit |= static_cast<uint32_t>((id & mask[i]) == value[i]);
        __asm__("" : "+r"(hit));
    }
    return hit;
}

#if defined(__SSE2__)
// The same, four entries at a time with SSE2 by hand.
inline uint32_t blockSse2(const uint32_t* mask, const uint32_t* value, canid_t id)
{
    const __m128i ids = _mm_set1_epi32(static_cast<int>(id));
    __m128i hits = _mm_setzero_si128();
    for (uint32_t i = 0; i < kScanBlock; i += 4) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
        hits = _mm_or_si128(hits, _mm_cmpeq_epi32(_mm_and_si128(ids, m), v));
    }
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}
#endif

using Block = uint32_t (*)(const uint32_t*, const uint32_t*, canid_t);

// Whether id passes the rules [0, count) of an allocation from allocate(),
// scanning with block. Builds the index first if the count changed since it
// was built.
template <Block block>
bool matchesWith(can_filter* rules, uint32_t count, canid_t id)
{
    if (count < kGroupMin) {
        // So few rules are checked where they are, with no index to reach.
        for (uint32_t i = 0; i < count; ++i) {
            const canid_t mask = rules[i].can_mask;
            const bool equal = ((id ^ rules[i].can_id) & mask) == 0;
            if (equal != ((rules[i].can_id & CAN_INV_FILTER) != 0)) {
                return true;
            }
        }
        return false;
    }
    const View v = viewOf(rules, count);
    if (v.header->built != count) {
        build(rules, count, v);
    }
    for (uint32_t g = 0; g < v.header->groups; ++g) {
        if (contains(v.groups[g], v.tables, id & v.groups[g].mask)) {
            return true;
        }
    }
    // Whole blocks with the block scan, the rest one by one.
    const uint32_t scanned = v.header->scanned;
    uint32_t from = 0;
    for (; from + kScanBlock <= scanned; from += kScanBlock) {
        if (block(v.scan_mask + from, v.scan_value + from, id) != 0) {
            return true;
        }
    }
    for (; from < scanned; ++from) {
        if ((id & v.scan_mask[from]) == v.scan_value[from]) {
            return true;
        }
    }
    for (uint32_t i = 0; i < v.header->inverted; ++i) {
        if ((id & v.inverted_mask[i]) != v.inverted_value[i]) {
            return true;
        }
    }
    return false;
}

// The matcher the library uses: the plain scan, which the compiler may
// vectorise on its own where that pays (see docs/performance.md).
inline bool matches(can_filter* rules, uint32_t count, canid_t id)
{
    return matchesWith<blockPlain>(rules, count, id);
}

}  // namespace dralvo_rules

#endif
