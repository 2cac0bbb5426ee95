// The user-space receive filter and the rule list's growth, on the host.
//
// readMsg over frames that match only the last rule, with 0 to 65,535 rules:
// once through the fake system calls (queued frames, no kernel), once through real read(2) calls on
// /dev/zero, whose 16 zero bytes are a frame with identifier 0. Each has a
// plain loop of the same system call beside it, so that the cost of the
// socket layer itself is the difference.
//
// The matcher alone: the plain loop the library used before its index (kept
// here as the baseline), against the index with its plain scan and with an
// SSE2 scan, over lists of identifiers under one full mask and over lists of
// arbitrary masks.
//
// addFilter one rule at a time up to N rules, against one call with N rules.
#include "Dralvo.h"
#include "RuleIndex.h"
#include "fake_syscalls.h"
#include "frames.h"
#include "matcher_baseline.h"
#include "probe.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr canid_t kTarget = 0x7F0;
// Frames read per timed batch of the fake benchmarks.
constexpr int kBatch = 1024;

using support::Probe;

// n rules over the whole 29-bit identifier; only the last accepts target.
std::vector<can_filter> rulesEndingWith(unsigned int n, canid_t target)
{
    std::vector<can_filter> rules;
    rules.reserve(n);
    const canid_t mask = CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_EFF_MASK;
    for (unsigned int i = 0; i + 1 < n; ++i) {
        rules.push_back(can_filter{(i + 0x1000) | CAN_EFF_FLAG, mask});
    }
    rules.push_back(can_filter{target, mask});
    return rules;
}

// n == 0: the filter is never configured and readMsg passes everything.
void installRules(Dralvo& can, unsigned int n, canid_t target)
{
    if (n == 0) {
        return;
    }
    const std::vector<can_filter> rules = rulesEndingWith(n, target);
    can.addFilter(rules.data(), static_cast<unsigned int>(rules.size() * sizeof(can_filter)));
}

void ruleArgs(benchmark::internal::Benchmark* b)
{
    for (int n : {1, 16, 64, 512, 4096, 16384, 65535}) {
        b->Arg(n);
    }
}

// ------------------------------------------------------------ through the fake

// A fresh fake with kBatch frames queued and a descriptor it owns.
int prepareFake(const can_frame& frame)
{
    fake::reset();
    for (int i = 0; i < kBatch; ++i) {
        fake::queueFrame(frame);
    }
    return socket(PF_CAN, SOCK_RAW, CAN_RAW);  // the fake's descriptor
}

void BM_FakeRead(benchmark::State& state)
{
    const can_frame frame = support::makeFrame(kTarget, {0, 0, 0, 0, 0, 0, 0, 0});
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = prepareFake(frame);
        state.ResumeTiming();
        can_frame got;
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(read(fd, &got, sizeof got));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    fake::reset();
}
BENCHMARK(BM_FakeRead);

void fakeReadMsg(benchmark::State& state, unsigned int n)
{
    const can_frame frame = support::makeFrame(kTarget, {0, 0, 0, 0, 0, 0, 0, 0});
    Probe can;
    installRules(can, n, kTarget);
    long accepted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        can.m_socket = prepareFake(frame);
        state.ResumeTiming();
        can_frame got;
        for (int i = 0; i < kBatch; ++i) {
            accepted += can.readMsg(&got, nullptr) == 0;
        }
    }
    if (accepted != state.iterations() * kBatch) {
        state.SkipWithError("a frame that matches the last rule was not accepted");
    }
    can.m_socket = 0;
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["rules"] = n;
    fake::reset();
}

void BM_FakeReadMsgNoFilter(benchmark::State& state)
{
    fakeReadMsg(state, 0);
}
BENCHMARK(BM_FakeReadMsgNoFilter);

void BM_FakeReadMsg(benchmark::State& state)
{
    fakeReadMsg(state, static_cast<unsigned int>(state.range(0)));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FakeReadMsg)->Apply(ruleArgs)->Complexity(benchmark::oN);

// ------------------------------------------------------------ real read(2) on /dev/zero

void BM_ZeroRead(benchmark::State& state)
{
    const int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    can_frame got;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(fd, &got, sizeof got));
        benchmark::ClobberMemory();
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZeroRead);

void zeroReadMsg(benchmark::State& state, unsigned int n)
{
    Probe can;
    installRules(can, n, 0);  // /dev/zero's frames have identifier 0
    can.m_socket = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    can_frame got;
    long accepted = 0;
    for (auto _ : state) {
        accepted += can.readMsg(&got, nullptr) == 0;
    }
    if (accepted != static_cast<long>(state.iterations())) {
        state.SkipWithError("a frame that matches the last rule was not accepted");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["rules"] = n;
}

void BM_ZeroReadMsgNoFilter(benchmark::State& state)
{
    zeroReadMsg(state, 0);
}
BENCHMARK(BM_ZeroReadMsgNoFilter);

void BM_ZeroReadMsg(benchmark::State& state)
{
    zeroReadMsg(state, static_cast<unsigned int>(state.range(0)));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ZeroReadMsg)->Apply(ruleArgs)->Complexity(benchmark::oN);

// ------------------------------------------------------------ the matcher alone

// n rules; arbitrary: see bench::arbitraryRules; else 29-bit identifiers
// under the full mask. Only the last rule passes target.
std::vector<can_filter> matcherRules(unsigned int n, bool arbitrary, canid_t target)
{
    if (arbitrary) {
        return bench::arbitraryRules(n, target);
    }
    std::vector<can_filter> rules;
    const canid_t full = CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_EFF_MASK;
    for (unsigned int i = 0; i + 1 < n; ++i) {
        rules.push_back(can_filter{(i + 0x1000) | CAN_EFF_FLAG, full});
    }
    rules.push_back(can_filter{target, full});
    return rules;
}

void matcherArgs(benchmark::internal::Benchmark* b)
{
    for (int arbitrary : {0, 1}) {
        for (int n : {16, 64, 512, 4096}) {
            b->Args({n, arbitrary});
        }
    }
    b->ArgNames({"rules", "arbitrary"});
}

constexpr canid_t kMatcherTarget = 0x7F0;

void BM_MatcherLoop(benchmark::State& state)
{
    const auto n = static_cast<unsigned int>(state.range(0));
    const std::vector<can_filter> rules = matcherRules(n, state.range(1) != 0, kMatcherTarget);
    long passed = 0;
    for (auto _ : state) {
        canid_t id = kMatcherTarget;
        benchmark::DoNotOptimize(id);
        passed += bench::loopMatches(rules.data(), n, id);
    }
    if (passed != static_cast<long>(state.iterations())) {
        state.SkipWithError("the last rule did not pass the frame");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatcherLoop)->Apply(matcherArgs);

template <dralvo_rules::Block scan>
void matcherIndex(benchmark::State& state)
{
    const auto n = static_cast<unsigned int>(state.range(0));
    const std::vector<can_filter> rules = matcherRules(n, state.range(1) != 0, kMatcherTarget);
    can_filter* block = dralvo_rules::allocate(n);
    std::memcpy(block, rules.data(), n * sizeof(can_filter));
    long passed = 0;
    for (auto _ : state) {
        canid_t id = kMatcherTarget;
        benchmark::DoNotOptimize(id);
        passed += dralvo_rules::matchesWith<scan>(block, n, id) ? 1 : 0;
    }
    if (passed != static_cast<long>(state.iterations())) {
        state.SkipWithError("the last rule did not pass the frame");
    }
    state.SetItemsProcessed(state.iterations());
    dralvo_rules::release(block);
}

void BM_MatcherIndexPlain(benchmark::State& state)
{
    matcherIndex<dralvo_rules::blockPlain>(state);
}
BENCHMARK(BM_MatcherIndexPlain)->Apply(matcherArgs);

void BM_MatcherIndexScalar(benchmark::State& state)
{
    matcherIndex<dralvo_rules::blockScalar>(state);
}
BENCHMARK(BM_MatcherIndexScalar)->Apply(matcherArgs);

#if defined(__SSE2__)
void BM_MatcherIndexSse2(benchmark::State& state)
{
    matcherIndex<dralvo_rules::blockSse2>(state);
}
BENCHMARK(BM_MatcherIndexSse2)->Apply(matcherArgs);
#endif

// ------------------------------------------------------------ addFilter growth

void growthArgs(benchmark::internal::Benchmark* b)
{
    for (int n : {512, 4096, 16384, 65535}) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond);
}

void BM_AddFilterOneAtATime(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const can_filter rule{0x123, CAN_SFF_MASK};
    for (auto _ : state) {
        Dralvo can;
        for (int i = 0; i < n; ++i) {
            can.addFilter(&rule, sizeof rule);
        }
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
    state.counters["rules"] = n;
}
BENCHMARK(BM_AddFilterOneAtATime)->Apply(growthArgs)->Complexity(benchmark::oN);

void BM_AddFilterOneCall(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<can_filter> rules(static_cast<size_t>(n), can_filter{0x123, CAN_SFF_MASK});
    for (auto _ : state) {
        Dralvo can;
        can.addFilter(rules.data(), static_cast<unsigned int>(rules.size() * sizeof(can_filter)));
        benchmark::ClobberMemory();
    }
    state.counters["rules"] = n;
}
BENCHMARK(BM_AddFilterOneCall)->Apply(growthArgs);

}  // namespace

BENCHMARK_MAIN();
