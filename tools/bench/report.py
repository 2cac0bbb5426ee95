#!/usr/bin/env python3
"""Turns the raw results of tools/bench/run into the table of ratios.

usage: report.py RESULTS_DIR [--png FILE] [--quick]

Reads what the VM run left in RESULTS_DIR/guest (canbench's tab-separated
lines, candump's log of the demo, the monitor's summary) and the Google
Benchmark JSON files in RESULTS_DIR, prints the tables (Markdown), writes
RESULTS_DIR/summary.json and, with --png, a histogram of the demo's set
period. Exit status 1 if a result is missing or malformed.

Every ratio compares runs made side by side in the same boot or the same
benchmark process: in the VM each round runs every variant once, in an order
that rotates with the round; a ratio is given as the ratio of the best
(shortest) times and, beside it, as the median of the per-round ratios.
"""
import argparse
import json
import math
import os
import re
import statistics
import sys
from collections import defaultdict

IMPLIED_PERIOD_MS = 106.0   # 6 x 1 ms after the frames + 100 ms after the set
BUS_FRAMES_PER_S = 9000.0   # 1 Mbit/s, 11-bit identifiers, 8 data bytes
SET_IDS = ["200", "208", "210", "308", "312", "608"]

problems = []


def problem(text):
    problems.append(text)


def load_tsv(path):
    """canbench lines: kind variant round frames received seconds drops extra."""
    rows = []
    if not os.path.exists(path):
        problem(f"missing {path}")
        return rows
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 8:
                problem(f"{path}: malformed line {line!r}")
                continue
            kind, variant, rnd, frames, received, seconds, drops, extra = parts
            rows.append(dict(kind=kind, variant=variant, round=int(rnd), frames=int(frames),
                             received=int(received), seconds=float(seconds), drops=int(drops),
                             extra=float(extra)))
    return rows


def quantile(values, q):
    values = sorted(values)
    if not values:
        return float("nan")
    pos = (len(values) - 1) * q
    lo = math.floor(pos)
    hi = math.ceil(pos)
    return values[lo] + (values[hi] - values[lo]) * (pos - lo)


def side_by_side(rows, cost):
    """Per variant: best cost, median cost, and per round costs.

    cost(row) is a time per frame (smaller is better)."""
    per = defaultdict(dict)
    for r in rows:
        c = cost(r)
        if c is not None and c > 0:
            per[r["variant"]][r["round"]] = c
    return per


def ratio(per, variant, base):
    """Rate of variant / rate of base = cost(base) / cost(variant)."""
    if variant not in per or base not in per:
        return None
    a = per[variant]
    b = per[base]
    best = min(b.values()) / min(a.values())
    paired = [b[r] / a[r] for r in a if r in b]
    return dict(best=best, median=statistics.median(paired) if paired else float("nan"),
                rounds=len(paired))


def fmt_rate(x):
    if x is None or (isinstance(x, float) and math.isnan(x)):
        return "-"
    if x >= 1e6:
        return f"{x / 1e6:.2f} M"
    if x >= 1e4:
        return f"{x / 1e3:.0f} k"
    if x >= 1e3:
        return f"{x / 1e3:.1f} k"
    return f"{x:.0f}"


def verdict(value, goal):
    if value is None or goal is None:
        return ""
    return "meets" if value >= goal else "**below**"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    for r in rows:
        out.append("| " + " | ".join(str(c) for c in r) + " |")
    return "\n".join(out)


# ------------------------------------------------------------------ VM: send

def send_section(guest, summary, label=""):
    rows = [r for r in load_tsv(os.path.join(guest, "send.tsv")) if r["kind"] == "send"]
    # Time per frame from the passive socket's kernel stamps.
    per = side_by_side(rows, lambda r: r["seconds"] / (r["received"] - 1)
                       if r["received"] > 1 else None)
    lost = sum(r["frames"] - r["received"] for r in rows)
    failed = [r for r in rows if r["received"] != r["frames"]]
    if failed:
        problem(f"send: {len(failed)} blocks where the passive socket missed frames")
    out = []
    res = {}
    for variant, base, goal in [("writeMsg", "write", 0.97), ("writeMsg", "cangen", None),
                                ("cangen", "write", None)]:
        r = ratio(per, variant, base)
        if r is None:
            continue
        rate = 1 / min(per[variant].values())
        res[f"{variant}/{base}"] = r
        out.append([f"`{variant}` vs `{base}`", fmt_rate(rate), fmt_rate(1 / min(per[base].values())),
                    f"{r['best']:.3f}", f"{r['median']:.3f}", r["rounds"],
                    f"≥ {goal}" if goal else "-", verdict(r["median"], goal)])
    summary["send" + label] = res
    summary["send_lost" + label] = lost
    return (f"Send{label}: frames/s on vcan0 (kernel receive stamps of a passive socket, the "
            "only other socket on the bus while each sender writes)\n\n" +
            table(["compared", "frames/s", "against", "ratio (best)", "ratio (median)",
                   "rounds", "goal", ""], out))


# ------------------------------------------------------------------ VM: receive

DRAIN_PAIRS = [
    ("readMsg", "read", "no filter", None),
    ("readMsg+stamp", "read+stamp", "no filter, time stamps", None),
    ("readMsg+stamp", "read", "no filter, stamps vs none", None),
    ("readMsg/u1", "read", "1 rule, user space", None),
    ("readMsg/u16", "read", "16 rules, user space", None),
    ("readMsg/u512", "read", "512 rules, full 11-bit mask, user space", 0.95),
    ("readMsg/u512x", "read", "512 rules, full 29-bit mask, user space", 0.95),
    ("readMsg/u512a", "read", "512 rules, arbitrary masks, user space", None),
    ("readMsg/uk1", "read/k512", "1 rule, user + kernel", None),
    ("readMsg/uk16", "read/k512", "16 rules, user + kernel", None),
    ("readMsg/uk512", "read/k512", "512 rules, user + kernel", 0.95),
    ("readMsg/k512", "read/k512", "512 rules, kernel only (filter disabled)", None),
    ("readMsg/u512+stamp", "read+stamp", "512 rules, user space, stamps", None),
    ("read/k512", "read", "plain read, 512 kernel rules vs none", None),
    ("readMsgs", "read+stamp", "readMsgs (batches, stamps) vs read + SIOCGSTAMP", None),
    ("readMsgs", "read", "readMsgs (batches, stamps) vs read without stamps", None),
    ("readMsgs/u512", "read+stamp", "readMsgs, 512 rules, user space", None),
    ("readMsgs/uk512", "read+stamp", "readMsgs, 512 rules, user + kernel", None),
]


def drain_section(guest, summary):
    rows = [r for r in load_tsv(os.path.join(guest, "drain.tsv")) if r["kind"] == "drain"]
    short = [r for r in rows if r["received"] != r["frames"]]
    if short:
        problem(f"drain: {len(short)} rounds where a reader got fewer frames than were queued")
    per = side_by_side(rows, lambda r: r["seconds"] / r["received"] if r["received"] else None)
    out = []
    res = {}
    for variant, base, what, goal in DRAIN_PAIRS:
        r = ratio(per, variant, base)
        if r is None:
            problem(f"drain: no results for {variant} or {base}")
            continue
        res[f"{variant}/{base}"] = r
        out.append([what, f"`{variant}`", fmt_rate(1 / min(per[variant].values())), f"`{base}`",
                    fmt_rate(1 / min(per[base].values())), f"{r['best']:.3f}",
                    f"{r['median']:.3f}", f"≥ {goal}" if goal else "-",
                    verdict(r["median"], goal)])
    summary["drain"] = res
    return ("Receive, reader alone: every reader on the bus at once, each round queues "
            "the frames, then each reader reads its copies as fast as it can\n\n" +
            table(["case", "reader", "frames/s", "against", "frames/s", "ratio (best)",
                   "ratio (median)", "goal", ""], out))


MATCH_ROWS = [("full512", "512 rules, full 11-bit mask"),
              ("arbitrary512", "512 rules, arbitrary masks")]


def match_section(guest, summary):
    rows = [r for r in load_tsv(os.path.join(guest, "match.tsv")) if r["kind"] == "match"]
    per = side_by_side(rows, lambda r: r["seconds"] / r["frames"] if r["frames"] else None)
    bad = [r for r in rows if r["received"] != r["frames"]]
    if bad:
        problem(f"match: {len(bad)} blocks where a frame that the last rule passes was dropped")
    out = []
    res = {}
    for suffix, what in MATCH_ROWS:
        base = f"loop/{suffix}"
        for variant in ("index", "scalar", "sse2"):
            name = f"{variant}/{suffix}"
            r = ratio(per, name, base)
            if r is None:
                continue
            res[name] = dict(ns=min(per[name].values()) * 1e9, loop_ns=min(per[base].values()) * 1e9,
                             ratio=r)
            out.append([what, f"`{variant}`" + (" (the library's)" if variant == "index" else ""),
                        f"{min(per[name].values()) * 1e9:,.0f}",
                        f"{min(per[base].values()) * 1e9:,.0f}", f"{r['best']:.2f}",
                        f"{r['median']:.2f}"])
    summary["match_vm"] = res
    if not out:
        problem("match: no results")
        return "Matcher in the VM: no results"
    return ("The user-space matcher alone in the VM (one frame that only the last rule passes; "
            "ns per frame; against the loop the library had before its index)\n\n" +
            table(["rules", "matcher", "ns per frame", "loop ns", "faster (best)",
                   "faster (median)"], out))


FLOOD_BASE = {"read": "read", "read+stamp": "read", "read/k512": "read", "readMsg": "read",
              "readMsg+stamp": "read+stamp", "readMsg/u512": "read", "readMsg/uk512": "read/k512",
              "readMsg/u512+stamp": "read+stamp", "readMsgs": "read+stamp"}


def flood_section(guest, summary, label="", cpus="one emulated CPU for both"):
    rows = [r for r in load_tsv(os.path.join(guest, "flood.tsv")) if r["kind"] == "flood"]
    per_cpu = side_by_side(rows, lambda r: r["extra"] / r["received"] if r["received"] else None)
    agg = defaultdict(lambda: dict(sent=0, received=0, drops=0, seconds=0.0))
    for r in rows:
        a = agg[r["variant"]]
        a["sent"] += r["frames"]
        a["received"] += r["received"]
        a["drops"] += max(r["drops"], 0)
        a["seconds"] += r["seconds"]
    out = []
    res = {}
    for variant in ["read", "read+stamp", "read/k512", "readMsg", "readMsg+stamp",
                    "readMsg/u512", "readMsg/uk512", "readMsg/u512+stamp", "readMsgs"]:
        if variant not in agg:
            continue
        a = agg[variant]
        base = FLOOD_BASE[variant]
        r = ratio(per_cpu, variant, base)
        cpu = statistics.median(per_cpu[variant].values()) if variant in per_cpu else float("nan")
        res[variant] = dict(sent=a["sent"], received=a["received"], lost=a["sent"] - a["received"],
                            kernel_drops=a["drops"], cpu_us_per_frame=cpu * 1e6,
                            rate=a["received"] / a["seconds"] if a["seconds"] else 0,
                            cpu_ratio=r)
        out.append([f"`{variant}`", a["sent"], a["received"], a["sent"] - a["received"], a["drops"],
                    fmt_rate(a["received"] / a["seconds"]) if a["seconds"] else "-",
                    f"{cpu * 1e6:.0f}", f"`{base}`", f"{r['median']:.2f}" if r else "-"])
    summary["flood" + label] = res
    lossy = sum(1 for r in rows if r["received"] < r["frames"])
    return (f"Receive under a live flood{label} (`cangen -g 0` in a second process, default "
            f"receive buffer, {cpus}; {lossy} of {len(rows)} rounds lost frames)\n\n" +
            table(["reader", "sent", "received", "lost", "kernel drop count", "frames/s",
                   "reader CPU µs/frame (median)", "against", "CPU ratio (median)"], out))


# ------------------------------------------------------------------ VM: demo timing

def demo_section(guest, summary, png, quick):
    path = os.path.join(guest, "demo.log")
    line_re = re.compile(r"^\((\d+)\.(\d{6})\) \S+ ([0-9A-F]{3})#")
    frames = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                m = line_re.match(line)
                if m:
                    frames.append((int(m.group(1)) + int(m.group(2)) * 1e-6, m.group(3)))
    else:
        problem(f"missing {path}")
    # Whole sets only: six frames in the order of sendData.
    sets = []
    i = 0
    while i + 6 <= len(frames):
        ids = [frames[i + k][1] for k in range(6)]
        if ids == SET_IDS:
            sets.append([frames[i + k][0] for k in range(6)])
            i += 6
        else:
            i += 1
    if len(sets) < 3:
        problem(f"demo: only {len(sets)} whole sets in {path}")
        return "Demo timing: no data", None
    # The first set pays for the program's start (page faults, the emulator's
    # first translation): left out.
    sets = sets[1:]
    gaps = [(s[k + 1] - s[k]) * 1e3 for s in sets for k in range(5)]
    starts = [s[0] for s in sets]
    periods = [(b - a) * 1e3 for a, b in zip(starts, starts[1:])]
    n = min(300, len(starts) - 1)
    drift = ((starts[n] - starts[0]) * 1e3 - n * IMPLIED_PERIOD_MS)
    res = dict(sets=len(sets), gaps=len(gaps), gap_min=min(gaps), gap_median=statistics.median(gaps),
               gap_p99=quantile(gaps, 0.99), gap_max=max(gaps), gaps_below_1ms=sum(g < 1.0 for g in gaps),
               period_median=statistics.median(periods), period_p99=quantile(periods, 0.99),
               period_max=max(periods), period_min=min(periods), drift_sets=n, drift_ms=drift,
               implied_ms=IMPLIED_PERIOD_MS)
    summary["demo"] = res
    if not quick and len(sets) < 301:
        problem(f"demo: {len(sets)} sets, fewer than the 300 wanted")
    rows = [
        ["gap between frames of a set", f"{res['gap_min']:.2f}", f"{res['gap_median']:.2f}",
         f"{res['gap_p99']:.2f}", f"{res['gap_max']:.2f}", "≥ 1 ms",
         "meets" if res["gaps_below_1ms"] == 0 else f"**{res['gaps_below_1ms']} below**"],
        ["set period", f"{res['period_min']:.1f}", f"{res['period_median']:.1f}",
         f"{res['period_p99']:.1f}", f"{res['period_max']:.1f}", f"{IMPLIED_PERIOD_MS:.0f} ms implied",
         f"median {res['period_median'] / IMPLIED_PERIOD_MS:.3f}×"],
    ]
    text = (f"Demo on the wire (candump's receive stamps, {len(sets)} sets, {len(gaps)} gaps; "
            "the first set, which pays for the start, left out)\n\n" +
            table(["ms", "min", "median", "p99", "max", "promise", ""], rows) +
            f"\n\nDrift after {n} sets: {drift:+.0f} ms against {n} × {IMPLIED_PERIOD_MS:.0f} ms "
            f"({drift / n:+.2f} ms per set).")
    sleep_rows = load_tsv(os.path.join(guest, "sleep.tsv"))
    if sleep_rows:
        s1 = [r["seconds"] * 1e3 for r in sleep_rows if r["variant"] == "usleep(1000)"]
        s100 = [r["seconds"] * 1e3 for r in sleep_rows if r["variant"] == "usleep(100000)"]
        if s1 and s100:
            res["usleep_1ms_median"] = statistics.median(s1)
            res["usleep_100ms_median"] = statistics.median(s100)
            expected = 6 * statistics.median(s1) + statistics.median(s100)
            res["period_from_sleeps"] = expected
            text += (f" The same VM's usleep(1000) takes {statistics.median(s1):.2f} ms "
                     f"(median of {len(s1)}) and usleep(100000) {statistics.median(s100):.2f} ms: "
                     f"6 × {statistics.median(s1):.2f} + {statistics.median(s100):.2f} = "
                     f"{expected:.1f} ms, the sleeps alone.")
    if png:
        plot(png, periods, gaps, res)
    return text, res


def plot(png, periods, gaps, res):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        problem("matplotlib missing (apt-get install python3-matplotlib): no plot")
        return
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(12, 4.8), dpi=100,
                                   gridspec_kw=dict(width_ratios=[3, 2]))
    lo = min(min(periods), IMPLIED_PERIOD_MS) - 1
    hi = max(periods) + 1
    bins = [lo + 0.5 * k for k in range(int((hi - lo) / 0.5) + 2)]
    counts, _, _ = ax1.hist(periods, bins=bins, color="#4878a8", edgecolor="white")
    ax1.set_ylim(0, max(counts) * 1.5)  # room for the legend above the bars
    ax1.axvline(IMPLIED_PERIOD_MS, color="#c03030", linestyle="--", linewidth=2,
                label=f"implied by the pauses: {IMPLIED_PERIOD_MS:.0f} ms")
    if res.get("period_from_sleeps"):
        ax1.axvline(res["period_from_sleeps"], color="#8060c0", linestyle="-.", linewidth=2,
                    label=f"the sleeps alone, as measured: {res['period_from_sleeps']:.1f} ms")
    ax1.axvline(res["period_median"], color="#208020", linewidth=2,
                label=f"median: {res['period_median']:.1f} ms")
    ax1.axvline(res["period_p99"], color="#e08000", linestyle=":", linewidth=2,
                label=f"p99: {res['period_p99']:.1f} ms")
    ax1.set_xlabel("set period: start of one frame set to the next (ms)", fontsize=11)
    ax1.set_ylabel("sets", fontsize=11)
    ax1.set_title(f"tovrademo set period, {len(periods)} periods\n"
                  f"drift after {res['drift_sets']} sets: {res['drift_ms'] / 1000:+.2f} s",
                  fontsize=12)
    ax1.legend(fontsize=10)
    ax1.grid(axis="y", alpha=0.3)
    glo = min(min(gaps), 1.0) - 0.05
    ghi = quantile(gaps, 0.995) + 0.1
    gbins = [glo + 0.05 * k for k in range(int((ghi - glo) / 0.05) + 2)]
    gcounts, _, _ = ax2.hist([g for g in gaps if g <= ghi], bins=gbins, color="#7a5aa0",
                             edgecolor="white")
    ax2.set_ylim(0, max(gcounts) * 1.3)
    ax2.axvline(1.0, color="#c03030", linestyle="--", linewidth=2, label="1 ms pause")
    ax2.axvline(res["gap_median"], color="#208020", linewidth=2,
                label=f"median: {res['gap_median']:.2f} ms")
    ax2.set_xlabel("gap between frames of a set (ms)", fontsize=11)
    ax2.set_ylabel("gaps", fontsize=11)
    over = sum(g > ghi for g in gaps)
    ax2.set_title(f"{len(gaps)} gaps" + (f" ({over} above {ghi:.1f} ms not shown)" if over else ""),
                  fontsize=12)
    ax2.legend(fontsize=10)
    ax2.grid(axis="y", alpha=0.3)
    fig.text(0.01, 0.01, "candump receive time stamps on vcan0, Debian 6.1 kernel under qemu TCG, "
             "1 vCPU", fontsize=9, color="#555555")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    fig.savefig(png)
    plt.close(fig)


# ------------------------------------------------------------------ monitor

def parse_time(text):
    out = {}
    for key in ("real", "user", "sys"):
        m = re.search(rf"^{key}\s+([0-9.]+)", text, re.M)
        if m:
            out[key] = float(m.group(1))
    return out


def monitor_section(guest, results, summary):
    out = []
    res = {}
    bench = load_benchmarks(os.path.join(results, "tovradec.json"))
    for name, what in [("BM_DecodeDemoStream", "the demo's frames"),
                       ("BM_DecodeHostileStream", "a third of them strangers")]:
        b = bench.get(name)
        if b is None:
            continue
        rate = b.get("items_per_second")
        res[name] = dict(frames_per_s=rate, x_bus=rate / BUS_FRAMES_PER_S)
        out.append([f"decoder, host, one core: {what}", fmt_rate(rate), fmt_rate(BUS_FRAMES_PER_S),
                    f"{rate / BUS_FRAMES_PER_S:,.0f}×", "≥ 1×", verdict(rate / BUS_FRAMES_PER_S, 1)])
    for rate in ("9000", "0"):
        err = os.path.join(guest, f"monitor-{rate}.err")
        if not os.path.exists(err):
            continue
        text = open(err).read()
        m = re.search(r"tovramon: (\d+) frames in ([0-9.]+) s", text)
        t = parse_time(text)
        idle_path = os.path.join(guest, "monitor-idle.err")
        idle = parse_time(open(idle_path).read()) if os.path.exists(idle_path) else {}
        idle_cpu = idle.get("user", 0) + idle.get("sys", 0)
        sets = load_tsv(os.path.join(guest, f"sets-{rate}.tsv"))
        listen = load_tsv(os.path.join(guest, f"listen-{rate}.tsv"))
        if not m or not sets or not listen or "user" not in t:
            problem(f"monitor {rate}: incomplete results in {guest}")
            continue
        got = int(m.group(1))
        sent = sets[0]["received"]
        offered = sent / sets[0]["seconds"] if sets[0]["seconds"] else 0
        # Less what the monitor spends starting and waiting with an idle bus.
        mon_cpu = max(t["user"] + t["sys"] - idle_cpu, 0.01) / got if got else float("nan")
        lis_cpu = listen[0]["extra"] / listen[0]["received"] if listen[0]["received"] else float("nan")
        res[f"vm_{rate}"] = dict(sent=sent, decoded=got, plain_reader=listen[0]["received"],
                                 offered_rate=offered, monitor_cpu_us=mon_cpu * 1e6,
                                 plain_cpu_us=lis_cpu * 1e6,
                                 monitor_capacity=1 / mon_cpu if mon_cpu else 0)
        label = "paced at 9,000/s" if rate != "0" else "full speed"
        out.append([f"monitor in the VM, feed {label}: achieved {fmt_rate(offered)}/s, "
                    f"decoded {got} of {sent} (plain reader {listen[0]['received']})",
                    f"{fmt_rate(1 / mon_cpu)} per CPU-s ({mon_cpu * 1e6:.0f} µs/frame)",
                    f"plain read+stamp: {fmt_rate(1 / lis_cpu)} ({lis_cpu * 1e6:.0f} µs/frame)",
                    f"{lis_cpu / mon_cpu:.2f}× the plain reader; {1 / mon_cpu / BUS_FRAMES_PER_S:.2f}× bus",
                    "- (emulated CPU)", ""])
    summary["monitor"] = res
    if not out:
        return "Monitor: no results (decoder or monitor not built)"
    return ("Monitor decoding rate against a saturated 1 Mbit/s bus (9,000 frames/s)\n\n" +
            table(["measured", "frames/s", "against", "ratio", "goal", ""], out))


# ------------------------------------------------------------------ readers alone

ALONE_BASES = [("candump -L", 2.0), ("read+stamp", 1.0)]
# The bare recvmmsg + SO_TIMESTAMP loop (barereader): reading only, and
# writing the same candump -L lines; the monitor is to stay within 10 % of the
# latter. Each mode of the monitor against its own kind of output.
BARE_BASES = {"monitor": [("recvmmsg", None), ("recvmmsg --log", 0.9)],
              "monitor --log": [("recvmmsg", None), ("recvmmsg --log", 0.9)]}


def alone_section(guest, summary):
    """Each reader alone on the same queued frames, in rotating order per round.

    Every reader runs twice a round: for all the frames, and for the first
    frame only (variant NAME@1). The whole run is the rate a user sees for
    that many frames; the difference of the two runs is the cost per frame
    without what the reader costs once (resuming, its code's first pass,
    ending)."""
    path = os.path.join(guest, "alone.tsv")
    if not os.path.exists(path):
        return "Readers alone: no results (monitor not built)"
    rows = load_tsv(path)
    for r in rows:
        if r["received"] != r["frames"]:
            problem(f"readers alone: {r['variant']} round {r['round']} did not end after "
                    f"{r['frames']} frames")
    rows = [r for r in rows if r["received"] == r["frames"]]
    whole = side_by_side([r for r in rows if "@" not in r["variant"]],
                         lambda r: r["seconds"] / r["frames"])
    once = defaultdict(dict)  # variant -> round -> seconds of the one-frame run
    for r in rows:
        if r["variant"].endswith("@1"):
            once[r["variant"][:-2]][r["round"]] = r["seconds"]
    frames = {r["variant"]: r["frames"] for r in rows if "@" not in r["variant"]}
    marginal = defaultdict(dict)
    inverted = 0  # rounds whose one-frame run took as long as the whole run
    for variant, by_round in whole.items():
        for rnd, cost in by_round.items():
            if rnd in once.get(variant, {}) and frames[variant] > 1:
                extra = cost * frames[variant] - once[variant][rnd]
                if extra > 0:
                    marginal[variant][rnd] = extra / (frames[variant] - 1)
                else:
                    inverted += 1
    res = {}
    fixed = []
    for variant in ("monitor", "monitor --log", "candump -L", "read+stamp", "recvmmsg",
                    "recvmmsg --log"):
        if variant not in whole:
            continue
        costs = list(whole[variant].values())
        res[variant] = dict(frames_per_s_best=1 / min(costs),
                            frames_per_s_median=1 / statistics.median(costs), rounds=len(costs))
        if marginal.get(variant):
            res[variant]["per_frame_us_median"] = 1e6 * statistics.median(
                marginal[variant].values())
            res[variant]["once_ms_median"] = 1e3 * statistics.median(once[variant].values())
            fixed.append([f"`{name_of(variant)}`", f"{res[variant]['once_ms_median']:.1f}",
                          f"{res[variant]['per_frame_us_median']:.2f}",
                          f"{fmt_rate(1e6 / res[variant]['per_frame_us_median'])}/s"])
    out = []
    per_frame = []
    for variant in ("monitor", "monitor --log"):
        for base, goal in ALONE_BASES + BARE_BASES[variant]:
            q = ratio(whole, variant, base)
            if q is None:
                continue
            res[f"{variant} / {base}"] = q
            # The bare loop's goal is per frame: as whole runs the monitor's
            # start-up weighs in, which that goal does not judge.
            whole_goal = goal if (base, goal) in ALONE_BASES else None
            aim = [f"≥ {whole_goal:g}×", verdict(q["median"], whole_goal)] if whole_goal else ["–", ""]
            out.append([f"`{name_of(variant)}` against `{name_of(base)}`",
                        f"{fmt_rate(res[variant]['frames_per_s_median'])}/s",
                        f"{fmt_rate(res[base]['frames_per_s_median'])}/s",
                        f"{q['median']:.2f}× (best {q['best']:.2f}×, {q['rounds']} rounds)"] + aim)
            m = ratio(marginal, variant, base)
            if m is None:
                continue
            res[f"{variant} / {base}, per frame"] = m
            aim = [f"≥ {goal:g}×", verdict(m["median"], goal)] if goal else ["–", ""]
            per_frame.append([f"`{name_of(variant)}` against `{name_of(base)}`",
                              f"{m['median']:.2f}× ({m['rounds']} rounds)"] + aim)
    summary["alone"] = res
    text = ("Readers alone on queued frames, the whole run from being let go to the end "
            "(median frames/s; ratio: median of the per-round ratios)\n\n" +
            table(["reader", "frames/s", "against", "ratio", "goal", ""], out))
    if per_frame:
        text += ("\n\nThe same per frame: each reader also ran on the first frame alone; "
                 "that run's time, what the reader costs beside its frames, is taken off the "
                 "whole run's (medians; ratio: median of the per-round ratios)\n\n" +
                 table(["reader", "ms beside the frames", "µs per frame", "frames/s"], fixed) +
                 "\n\n" + table(["reader", "ratio per frame", "goal", ""], per_frame))
        if inverted:
            text += ("\n\nLeft out of the figures per frame: the rounds of a reader whose "
                     "one-frame run took as long as its whole run (too few frames for the "
                     f"scatter): {inverted}")
    return text


# ------------------------------------------------------------------ start-up

START_GOAL = 1.5  # the monitor's time at most this many times candump's


def start_section(guest, summary):
    """Each program from exec to exit on one frame, a frame going out every
    millisecond (canbench start), in rotating order per round: the monitor
    without --http against candump -L. Times, not rates: the ratio is the
    monitor's time over candump's, per round."""
    path = os.path.join(guest, "start.tsv")
    if not os.path.exists(path):
        return "Start-up: no results (monitor not built)"
    rows = load_tsv(path)
    for r in rows:
        if r["received"] != 1:
            problem(f"start-up: {r['variant']} round {r['round']} did not end well")
    per = side_by_side([r for r in rows if r["received"] == 1], lambda r: r["seconds"])
    if "monitor" not in per or "candump -L" not in per:
        problem("start-up: the monitor or candump has no round")
        return "Start-up: no results"
    q = ratio(per, "candump -L", "monitor")  # monitor's time / candump's
    paired = sorted(per["monitor"][r] / per["candump -L"][r]
                    for r in per["monitor"] if r in per["candump -L"])
    res = {v: dict(ms_median=1e3 * statistics.median(per[v].values()),
                   ms_best=1e3 * min(per[v].values()), rounds=len(per[v]))
           for v in ("monitor", "candump -L")}
    res["monitor / candump -L"] = dict(median=q["median"], low=paired[0], high=paired[-1],
                                      rounds=q["rounds"])
    # The floors beside them, where they ran (guest.sh says which).
    floors = [v for v in per if v not in ("monitor", "candump -L")]
    for v in floors:
        times = per[v]
        res[v] = dict(ms_median=1e3 * statistics.median(times.values()),
                      ms_best=1e3 * min(times.values()), rounds=len(times))
        against = sorted(times[r] / per["candump -L"][r] for r in times if r in per["candump -L"])
        if against:
            res[f"{v} / candump -L"] = dict(median=statistics.median(against), low=against[0],
                                            high=against[-1], rounds=len(against))
    summary["start"] = res
    met = "meets" if q["median"] <= START_GOAL else "**above**"
    rows = [["`tovramon -d=vcan0 --count 1` against `candump -L -n 1`",
             f"{q['median']:.2f}×", f"{paired[0]:.2f}–{paired[-1]:.2f}×",
             f"≤ {START_GOAL:g}×", met]]
    for v in floors:
        if f"{v} / candump -L" in res:
            r = res[f"{v} / candump -L"]
            rows.append([f"`{name_of(v)}` against `candump -L -n 1`", f"{r['median']:.2f}×",
                         f"{r['low']:.2f}–{r['high']:.2f}×", "–", "floor"])
    return ("Start-up on one frame, exec to exit (median ms; ratio: median of the per-round "
            "ratios of the times, with their spread)\n\n" +
            table(["program", "ms", "best", "rounds"],
                  [[f"`{name_of(v)}`", f"{res[v]['ms_median']:.1f}", f"{res[v]['ms_best']:.1f}",
                    res[v]["rounds"]] for v in ["monitor", "candump -L"] + floors]) +
            "\n\n" + table(["", "ratio", "spread", "goal", ""], rows))


def name_of(variant):
    """The command a variant of the readers alone stands for."""
    if variant.startswith("monitor"):
        return "tovramon" + variant[7:]
    if variant.startswith("recvmmsg"):
        return "barereader" + variant[8:]
    return variant


# ------------------------------------------------------------------ host benchmarks

def load_benchmarks(path):
    """name -> row; the median aggregate where repetitions ran."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                rows[name] = b
            elif b.get("aggregate_name") in ("BigO", "RMS"):
                rows[b["name"]] = b
        elif name not in rows or rows[name].get("aggregate_name") != "median":
            rows[b["name"]] = b
    return rows


def seconds_of(b, key="real_time"):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b[key] * unit


def matcher_section(results, summary):
    bench = load_benchmarks(os.path.join(results, "matcher.json"))
    if not bench:
        problem("no matcher benchmark results")
        return "Matcher: no results"
    res = {}
    out = []
    for family, base, nofilter, what in [("BM_FakeReadMsg", "BM_FakeRead", "BM_FakeReadMsgNoFilter",
                                          "fake read (queued frames)"),
                                         ("BM_ZeroReadMsg", "BM_ZeroRead", "BM_ZeroReadMsgNoFilter",
                                          "real read(2) on /dev/zero")]:
        if base not in bench:
            continue
        base_t = 1 / bench[base]["items_per_second"]
        nf_t = 1 / bench[nofilter]["items_per_second"] if nofilter in bench else None
        if nf_t:
            out.append([what, "no filter", f"{nf_t * 1e9:,.0f}", f"{base_t / nf_t:.3f}", "-"])
        points = []
        for n in (1, 16, 64, 512, 4096, 16384, 65535):
            b = bench.get(f"{family}/{n}")
            if b is None:
                continue
            t = 1 / b["items_per_second"]
            points.append((n, t))
            out.append([what, n, f"{t * 1e9:,.0f}", f"{base_t / t:.3f}",
                        f"{(t - nf_t) / n * 1e9:.2f}" if nf_t and n >= 16 else "-"])
        big = bench.get(f"{family}_BigO")
        slope = None
        if len(points) >= 2:
            (n0, t0), (n1, t1) = points[0], points[-1]
            slope = (t1 - t0) / (n1 - n0)
        res[family] = dict(base_ns=base_t * 1e9, no_filter_ns=nf_t * 1e9 if nf_t else None,
                           points={n: t * 1e9 for n, t in points}, ns_per_rule=slope * 1e9 if slope else None,
                           bigo=big.get("cpu_coefficient") if big else None)
    text = ("User-space matcher on the host (Google Benchmark): readMsg over frames that match "
            "only the last rule, against the same read without the socket layer\n\n" +
            table(["read", "rules", "ns per frame", "ratio to plain read",
                   "ns per rule (over no filter)"], out))
    for family in ("BM_FakeReadMsg", "BM_ZeroReadMsg"):
        if res.get(family, {}).get("ns_per_rule"):
            text += f"\n\n{family}: slope {res[family]['ns_per_rule']:.2f} ns per rule per frame."
    alone = []
    for arbitrary, what in ((0, "full 29-bit mask"), (1, "arbitrary masks")):
        for n in (16, 64, 512, 4096):
            loop = bench.get(f"BM_MatcherLoop/rules:{n}/arbitrary:{arbitrary}")
            if loop is None:
                continue
            t_loop = 1 / loop["items_per_second"]
            row = [what, n, f"{t_loop * 1e9:,.1f}"]
            for variant in ("Plain", "Scalar", "Sse2"):
                b = bench.get(f"BM_MatcherIndex{variant}/rules:{n}/arbitrary:{arbitrary}")
                if b is None:
                    row += ["-", "-"]
                    continue
                t = 1 / b["items_per_second"]
                res[f"matcher_{variant}_{n}_{arbitrary}"] = dict(ns=t * 1e9, loop_ns=t_loop * 1e9,
                                                                 faster=t_loop / t)
                row += [f"{t * 1e9:,.1f}", f"{t_loop / t:.2f}×"]
            goal = 1.5 if arbitrary and n == 512 else None
            faster = res.get(f"matcher_Plain_{n}_{arbitrary}", {}).get("faster")
            row += [f"≥ {goal}×" if goal else "-", verdict(faster, goal)]
            alone.append(row)
    if alone:
        text += ("\n\nThe matcher alone (ns per frame that only the last rule passes; the loop is "
                 "the matcher before its index; \"index\" is the library's, its scan written "
                 "plainly and vectorised by the compiler)\n\n" +
                 table(["masks", "rules", "loop", "index", "faster", "index, scalar scan",
                        "faster", "index, SSE2 scan", "faster", "goal (index)", ""], alone))
    grow = []
    for n in (512, 4096, 16384, 65535):
        one = bench.get(f"BM_AddFilterOneAtATime/{n}")
        call = bench.get(f"BM_AddFilterOneCall/{n}")
        if one is None or call is None:
            continue
        t1 = seconds_of(one)
        t2 = seconds_of(call)
        res[f"addFilter_{n}"] = dict(one_at_a_time_s=t1, one_call_s=t2)
        goal = 10.0 if n == 65535 else None
        grow.append([n, f"{t1 * 1e3:,.3f}", f"{t2 * 1e6:.1f}", f"{t1 / t2:,.1f}×",
                     f"< {goal:.0f} ms" if goal else "-",
                     ("meets" if t1 * 1e3 < goal else "**above**") if goal else ""])
    if grow:
        text += ("\n\naddFilter: n rules added one call per rule, against one call with n rules\n\n" +
                 table(["rules", "one at a time (ms, total)", "one call (µs)", "slower", "goal",
                        ""], grow))
    summary["matcher"] = res
    return text


def alloc_section(results, summary):
    path = os.path.join(results, "alloc_test.txt")
    if not os.path.exists(path):
        return "Allocations: alloc_test not run"
    text = open(path).read()
    m = re.search(r"\[  PASSED  \] (\d+) tests?", text)
    failed = re.findall(r"^\[  FAILED  \] (\S+) \(", text, re.M)
    skipped = re.search(r"\[  SKIPPED \] (\d+) tests?", text)
    summary["alloc"] = dict(passed=int(m.group(1)) if m else 0, failed=failed,
                            skipped=int(skipped.group(1)) if skipped else 0)
    if failed:
        problem(f"alloc_test failed: {', '.join(failed)}")
    return (f"Allocations (tests/unit/alloc_test.cpp, counted): "
            f"{summary['alloc']['passed']} passed, {len(failed)} failed"
            + (f", {summary['alloc']['skipped']} skipped" if skipped else "") +
            (": " + ", ".join(failed) if failed else
             " — writeMsg, readMsg, readMsgs, sendData, the setters and the option/filter-state "
             "operations allocate nothing; addFilter allocates at most once per call."))


def web_load_text(results, probes, summary):
    """The ttfb lines of web_bench: probe seconds status open."""
    if not probes:
        err = os.path.join(results, "web.err")
        said = open(err).read().strip() if os.path.exists(err) else ""
        if "limit of open files is too low" in said:
            return f"\n\nUnder slow clients: skipped ({said})."
        problem("web_bench: no probe of /gauges.json under slow clients")
        return "\n\nUnder slow clients: not measured (see web.err)."
    answered = sorted(s for s, status, _ in probes if status == 200 and s >= 0)
    lowest_open = min(o for _, _, o in probes)
    res = dict(probes=len(probes), answered=len(answered), lowest_open=lowest_open)
    if answered:
        res.update(median_s=statistics.median(answered), max_s=answered[-1])
    summary["web_load"] = res
    if len(answered) != len(probes):
        problem(f"web_bench: {len(probes) - len(answered)} of {len(probes)} probes of "
                "/gauges.json got no 200 within 5 s under slow clients")
    return ("\n\nUnder slow clients: time to the first byte of `/gauges.json` while 1000 idle "
            "and 130 trickling connections are kept open (at least "
            f"{lowest_open} open at each probe), {len(probes)} probes 100 ms apart: "
            f"{len(answered)} answered 200" +
            (f", median {res['median_s'] * 1e3:.1f} ms, longest {res['max_s'] * 1e3:.1f} ms."
             if answered else "."))


def web_section(results, summary):
    """web_bench lines: variant round seconds frames streams; then ttfb lines."""
    path = os.path.join(results, "web.tsv")
    if not os.path.exists(path):
        return "Web page clients: web_bench not run"
    runs = defaultdict(dict)
    frames = 0
    streams = 0
    probes = []
    streams_cost = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "variant":
                continue
            if len(parts) != (6 if parts[0] == "streams" else 5):
                problem(f"{path}: malformed line {line!r}")
                continue
            if parts[0] == "ttfb":
                probes.append((float(parts[2]), int(parts[3]), int(parts[4])))
                continue
            if parts[0] == "streams":
                streams_cost.append((int(parts[1]), int(parts[2]), float(parts[3]),
                                     float(parts[4]), float(parts[5])))
                continue
            variant, rnd, seconds, n, s = parts
            runs[variant][int(rnd)] = float(seconds)
            frames = int(n)
            if variant == "clients":
                streams = max(streams, int(s))
    if "none" not in runs or "clients" not in runs:
        problem(f"{path}: a variant is missing")
        return "Web page clients: incomplete"
    paired = [runs["clients"][r] / runs["none"][r] for r in runs["clients"] if r in runs["none"]]
    best_none = min(runs["none"].values())
    best_clients = min(runs["clients"].values())
    res = dict(frames=frames, streams=streams, rounds=len(paired),
               best_none_s=best_none, best_clients_s=best_clients,
               ratio_best=best_clients / best_none,
               ratio_median=statistics.median(paired) if paired else float("nan"))
    summary["web"] = res
    if streams < 50:
        problem(f"web_bench: only {streams} event streams were open")
    return ("Web page clients (host, tests/bench/web_bench.cpp): `tovramon --replay - --fast "
            f"--http` of a log of {frames} frames, timed from its second line to the summary, "
            f"alone and with {streams} event-stream clients plus one that never reads; "
            f"{len(paired)} rounds, alternating.\n\n" +
            table(["variant", "best time", "frames/s (best)"],
                  [["no clients", f"{best_none:.3f} s", fmt_rate(frames / best_none)],
                   [f"{streams} clients + 1 stuck", f"{best_clients:.3f} s",
                    fmt_rate(frames / best_clients)]]) +
            f"\n\nTime with clients / time alone: {res['ratio_best']:.2f} (best), "
            f"{res['ratio_median']:.2f} (median of the rounds)." + web_load_text(results, probes, summary) +
            web_streams_text(streams_cost, summary))


def web_streams_text(costs, summary):
    """The streams lines of web_bench: clients open cores first_s kbytes."""
    if not costs:
        problem("web_bench: no measure of what event streams cost")
        return "\n\nWhat event streams cost: not measured."
    alone = next((cores for clients, _, cores, _, _ in costs if clients == 0), None)
    rows = []
    res = {}
    for clients, opened, cores, first, kbytes in costs:
        per50 = (cores - alone) * 50 / opened if opened and alone is not None else None
        res[str(clients)] = dict(open=opened, cores=cores, first_s=first, cores_per_50=per50,
                                 kbytes_per_s=kbytes)
        rows.append([str(clients), str(opened), f"{cores:.3f}",
                     f"{per50:.3f}" if per50 is not None else "-",
                     f"{first * 1e3:.1f} ms" if first >= 0 else "none in 5 s",
                     f"{kbytes:.0f} KB/s" if opened else "-"])
        if first < 0 or first > 0.05:
            problem(f"web_bench: /gauges.json waited {first:.3f} s after {clients} clients")
    summary["web_streams"] = res
    return ("\n\nWhat event streams cost (a paced replay, the face changing at every update, "
            "20 updates a second): the monitor's processor time per second over 2 s, and the "
            "time from connect to the first byte of `/gauges.json` asked once every client had its "
            "stream or its 503 (at most 100 streams are served; the others get 503), and what "
            "each stream received per second over the same 2 s. One thread of the benchmark "
            "reads every client: browsers on other machines would take none of the monitor's "
            "processor.\n\n" +
            table(["clients", "streams", "cores", "cores per 50 streams", "first byte",
                   "received per stream"], rows))


# ------------------------------------------------------------------ tovradrive

# The runs: the files' name, the period, the packets' gap and the latency goal (p99, ms).
DRIVE_RUNS = {"drive": (100.0, 137, 108.0), "drive20": (20.0, 37, 25.0)}


def wire_sets(log):
    """The frame sets in candump -L's log: runs of the six frames in sendData's
    order, each a list of (seconds, id, data hex)."""
    line_re = re.compile(r"^\((\d+)\.(\d{6})\) \S+ ([0-9A-F]{3})#([0-9A-F]*)$")
    frames = []
    with open(log) as f:
        for line in f:
            m = line_re.match(line.strip())
            if m:
                frames.append((int(m.group(1)) + int(m.group(2)) * 1e-6, m.group(3), m.group(4)))
    sets = []
    i = 0
    while i + 6 <= len(frames):
        if [frames[i + k][1] for k in range(6)] == SET_IDS:
            sets.append(frames[i:i + 6])
            i += 6
        else:
            i += 1
    return sets


def drive_section(guest, summary, quick, name="drive"):
    DRIVE_PERIOD_MS, gap_ms, latency_goal = DRIVE_RUNS[name]
    log = os.path.join(guest, f"{name}.log")
    if not os.path.exists(log):
        return "tovradrive: not run (not built)"
    err = open(os.path.join(guest, f"{name}.err")).read() if os.path.exists(
        os.path.join(guest, f"{name}.err")) else ""
    m = re.search(r"tovradrive: (\d+) sets sent and the park set, (\d+) frames failed, "
                  r"(\d+) deadlines skipped; (\d+) packets taken, (\d+) refused", err)
    if not m:
        problem(f"{name}: no summary line in {name}.err")
        return "tovradrive: incomplete results"
    n_sets, failed, skipped, taken, refused = (int(g) for g in m.groups())
    sets = wire_sets(log)  # the last one is the park set
    if len(sets) != n_sets + 1:
        problem(f"{name}: {len(sets)} whole sets on the wire, {n_sets} + 1 reported")
    sets = sets[:n_sets]
    if len(sets) < 3:
        problem(f"{name}: too few sets")
        return "tovradrive: no data"
    if not quick and len(sets) < 600 and name == "drive":
        problem(f"{name}: {len(sets)} sets, fewer than the 600 wanted")
    starts = [s[0][0] for s in sets]
    periods = [(b - a) * 1e3 for a, b in zip(starts, starts[1:])]
    # Skipped deadlines are whole periods without a set: counted in.
    drift = (starts[-1] - starts[0]) * 1e3 - (len(starts) - 1 + skipped) * DRIVE_PERIOD_MS
    gaps = [(s[k + 1][0] - s[k][0]) * 1e3 for s in sets for k in range(5)]

    def mph_of(data):  # 0x200 d2, d3: hbyte x 250 + lbyte = 25 x mph
        units = int(data[4:6], 16) * 250 + int(data[6:8], 16)
        return units / 25

    set_mph = [(s[0][0], mph_of(s[0][2])) for s in sets]
    packets = []
    path = os.path.join(guest, f"{name}-packets.txt")
    if os.path.exists(path):
        for line in open(path):
            parts = line.split()
            if len(parts) == 2:
                packets.append((float(parts[0]), int(parts[1])))
    latencies = []
    unseen = 0
    superseded = 0
    j = 0
    for index, (sent, mph) in enumerate(packets):
        while j < len(set_mph) and set_mph[j][0] < sent:
            j += 1
        k = j
        while k < len(set_mph) and set_mph[k][1] != mph:
            k += 1
        if k == len(set_mph):
            unseen += 1
            continue
        # A set after the next packet was sent carries that one's value: this
        # packet's own never went out (a set that came too late).
        if index + 1 < len(packets) and set_mph[k][0] > packets[index + 1][0]:
            superseded += 1
            continue
        latencies.append((set_mph[k][0] - sent) * 1e3)
    # At 100 ms every packet reaches the wire; at 20 ms on a slow host a late
    # set lets the next packet overtake one: a figure, not a failed run.
    if unseen and name == "drive":
        problem(f"{name}: {unseen} packets never reached the wire")
    if superseded and name == "drive":
        problem(f"{name}: {superseded} packets overtaken by the next before a set carried them")
    if not latencies:
        problem(f"{name}: no packet-to-wire latency measured")
        return "tovradrive: no latency data"
    res = dict(sets=len(sets), period_min=min(periods), period_median=statistics.median(periods),
               period_max=max(periods), period_p99=quantile(periods, 0.99), drift_ms=drift,
               gap_min=min(gaps), gap_median=statistics.median(gaps), gaps_below_1ms=sum(
                   g < 1.0 for g in gaps), packets=len(packets), latency_n=len(latencies),
               latency_min=min(latencies), latency_p50=quantile(latencies, 0.5),
               latency_p99=quantile(latencies, 0.99), latency_max=max(latencies),
               packets_superseded=superseded,
               frames_failed=failed, deadlines_skipped=skipped, packets_taken=taken,
               packets_refused=refused)
    summary[name] = res
    median_ok = abs(res["period_median"] - DRIVE_PERIOD_MS) <= 0.005 * DRIVE_PERIOD_MS
    rows = [
        ["set period (start to start)", f"{res['period_min']:.2f}", f"{res['period_median']:.2f}",
         f"{res['period_p99']:.2f}", f"{res['period_max']:.2f}", f"median {DRIVE_PERIOD_MS:.0f} ± {0.005 * DRIVE_PERIOD_MS:g}",
         "meets" if median_ok else "**misses**"],
        ["gap between frames of a set", f"{res['gap_min']:.2f}", f"{res['gap_median']:.2f}", "-",
         "-", "≥ 1 ms", "meets" if res["gaps_below_1ms"] == 0 else
         f"**{res['gaps_below_1ms']} below**"],
        ["packet sent → first frame of its set", f"{res['latency_min']:.1f}",
         f"{res['latency_p50']:.1f}", f"{res['latency_p99']:.1f}", f"{res['latency_max']:.1f}",
         f"p99 ≤ {latency_goal:g}", "meets" if res["latency_p99"] <= latency_goal else "**misses**"],
    ]
    drift_ok = abs(drift) <= 2
    return (f"tovradrive on the wire (candump's receive stamps; {len(sets)} sets at "
            f"{DRIVE_PERIOD_MS:.0f} ms following {len(packets)} OutGauge packets sent every {gap_ms} ms; "
            f"the park set left out)\n\n" +
            table(["ms", "min", "median", "p99", "max", "goal", ""], rows) +
            f"\n\nDrift: last set start − first − ({len(sets) - 1} + {skipped} skipped) × "
            f"{DRIVE_PERIOD_MS:.0f} ms = "
            f"{drift:+.2f} ms (goal |drift| ≤ 2 ms: {'meets' if drift_ok else '**misses**'}). "
            f"Deadlines skipped: {skipped}; frames failed: {failed}; packets taken: {taken}, "
            f"refused: {refused}; overtaken before a set: {superseded}, never on the wire: {unseen}.")


# ------------------------------------------------------------------ tovradrive: latency parts

def latency_parts_section(guest, summary, name="drive20"):
    """What the packet-to-wire latency of a run is made of, from candump's
    stamps: each set's start against the grid (first set + k x period), how
    long its six frames take on the wire (first to last), and the latencies
    of the packets whose set came after a skipped deadline apart from the
    others."""
    period = DRIVE_RUNS[name][0]
    res = summary.get(name)
    log = os.path.join(guest, f"{name}.log")
    if res is None or not os.path.exists(log):
        return f"{name}: no latency parts (no run)"
    sets = wire_sets(log)[:res["sets"]]
    starts = [s[0][0] for s in sets]
    first = starts[0]
    # Late against the grid, which the first set starts. Sets are never early:
    # one within 2 ms before a deadline is one on time whose stamp came sooner
    # after the write than the first set's did; the least late counts as on time.
    late = [((t - first) * 1e3) % period for t in starts]
    late = [x - period if x > period - 2 else x for x in late]
    base = min(late)
    late = [x - base for x in late]
    spans = [(s[5][0] - s[0][0]) * 1e3 for s in sets]
    # A set's deadline on the grid; one more than a period after the last set's: a skipped deadline.
    slot = [round(((t - first) * 1e3 - x) / period) for t, x in zip(starts, late)]
    after_skip = set(i for i in range(1, len(slot)) if slot[i] - slot[i - 1] > 1)
    mph = [int(s[0][2][4:6], 16) * 250 + int(s[0][2][6:8], 16) for s in sets]
    packets = []
    for line in open(os.path.join(guest, f"{name}-packets.txt")):
        parts = line.split()
        if len(parts) == 2:
            packets.append((float(parts[0]), int(parts[1]) * 25))
    # Each packet's set: the first after it that carries its value, before the next packet.
    plain, skipped = [], []
    j = 0
    for index, (sent, units) in enumerate(packets):
        while j < len(starts) and starts[j] < sent:
            j += 1
        k = j
        while k < len(starts) and mph[k] != units:
            k += 1
        if k == len(starts) or (index + 1 < len(packets) and starts[k] > packets[index + 1][0]):
            continue
        (skipped if k in after_skip else plain).append((starts[k] - sent) * 1e3)
    def spread(values):  # median, p99, max; "-" for none
        if not values:
            return ["-", "-", "-"]
        return [f"{quantile(values, 0.5):.1f}", f"{quantile(values, 0.99):.1f}", f"{max(values):.1f}"]

    both = plain + skipped
    over = [x for x in both if x > DRIVE_RUNS[name][2]]
    over_skip = sum(1 for x in skipped if x > DRIVE_RUNS[name][2])
    res_parts = dict(start_late_p50=quantile(late, 0.5), start_late_p99=quantile(late, 0.99),
                     start_late_max=max(late), sets_late_2ms=sum(x > 2 for x in late), span_p50=quantile(spans, 0.5),
                     span_p99=quantile(spans, 0.99), sets_after_skip=len(after_skip),
                     latency_plain_n=len(plain), latency_plain_p99=quantile(plain, 0.99),
                     latency_after_skip_n=len(skipped),
                     latency_after_skip_p50=quantile(skipped, 0.5), over_goal=len(over),
                     over_goal_after_skip=over_skip)
    summary[f"{name}_parts"] = res_parts
    rows = [
        ["set start, late against the grid", f"{res_parts['start_late_p50']:.2f}",
         f"{res_parts['start_late_p99']:.2f}", f"{res_parts['start_late_max']:.2f}"],
        ["set on the wire (first frame to sixth)", f"{res_parts['span_p50']:.2f}",
         f"{res_parts['span_p99']:.2f}", f"{max(spans):.2f}"],
        [f"latency, {len(plain)} packets whose set came after no skipped deadline"] + spread(plain),
        [f"latency, {len(skipped)} packets whose set came after a skipped deadline"] +
        spread(skipped),
    ]
    return (f"What the latency at {period:.0f} ms is made of (the speed frame, 0x200, is the first "
            "of its set and the values are taken at the deadline, so a packet waits for the next "
            "set's start)\n\n" + table(["ms", "median", "p99", "max"], rows) +
            f"\n\n{sum(x > 2 for x in late)} sets started more than 2 ms late; "
            f"{len(after_skip)} came after a skipped deadline; {len(over)} latencies "
            f"are over the goal of {DRIVE_RUNS[name][2]:g} ms, {over_skip} of them after a "
            "skipped deadline.")


# ------------------------------------------------------------------ tovradrive: steps

STEPS_PERIODS = [100, 20]


def steps_section(guest, summary, quick):
    """The needles' steps from set to set while following a drive (60 packets
    a second, speed and engine speed rising and falling smoothly), decoded
    from candump's log: speed from 0x200 d2, d3 (hbyte x 250 + lbyte = 25 x
    mph), engine speed from 0x308 d1, d2 (hbyte x 250 + lbyte = rpm)."""
    rows = []
    notes = []
    for period in STEPS_PERIODS:
        log = os.path.join(guest, f"steps-{period}.log")
        if not os.path.exists(log):
            return "tovradrive's steps: not run (not built)"
        packets = []
        for line in open(os.path.join(guest, f"steps-{period}-packets.txt")):
            parts = line.split()
            if len(parts) == 3:
                packets.append(float(parts[0]))
        if len(packets) < 2:
            problem(f"steps-{period}: no packets")
            return "tovradrive's steps: no data"
        # Sets while the drive ran: from the first after the first packet
        # (the one before it shows the gauges at rest) to the last packet.
        sets = [s for s in wire_sets(log) if packets[0] < s[0][0] <= packets[-1] + period / 1e3]
        if len(sets) < 3 or (not quick and len(sets) < 100):
            problem(f"steps-{period}: {len(sets)} sets while the drive ran")
            return "tovradrive's steps: too few sets"
        units = [int(s[0][2][4:6], 16) * 250 + int(s[0][2][6:8], 16) for s in sets]
        rpm = [int(s[3][2][2:4], 16) * 250 + int(s[3][2][4:6], 16) for s in sets]
        mph_steps = [abs(b - a) / 25 for a, b in zip(units, units[1:])]
        rpm_steps = [abs(b - a) for a, b in zip(rpm, rpm[1:])]
        # Fine speed: values between whole mph, and steps that are not a whole mph.
        between = sum(u % 25 != 0 for u in units)
        fine_steps = sum(round(d * 25) % 25 != 0 for d in mph_steps)
        smallest = min((d for d in mph_steps if d > 0), default=float("nan"))
        res = dict(sets=len(sets), mph_median=statistics.median(mph_steps),
                   mph_p99=quantile(mph_steps, 0.99), mph_max=max(mph_steps),
                   mph_unchanged=sum(d == 0 for d in mph_steps), mph_smallest=smallest,
                   values_between_whole_mph=between, steps_not_whole_mph=fine_steps,
                   rpm_median=statistics.median(rpm_steps), rpm_p99=quantile(rpm_steps, 0.99),
                   rpm_max=max(rpm_steps), rpm_unchanged=sum(d == 0 for d in rpm_steps))
        summary[f"steps{period}"] = res
        rows.append([f"{period} ms", "speed (mph)", len(mph_steps), f"{res['mph_median']:.2f}",
                     f"{res['mph_p99']:.2f}", f"{res['mph_max']:.2f}", res["mph_unchanged"]])
        rows.append([f"{period} ms", "engine speed (rpm)", len(rpm_steps), f"{res['rpm_median']:.0f}",
                     f"{res['rpm_p99']:.0f}", f"{res['rpm_max']:.0f}", res["rpm_unchanged"]])
        notes.append(f"at {period} ms, {between} of {len(units)} sets showed a speed between whole "
                     f"mph and {fine_steps} of {len(mph_steps)} steps were not a whole mph "
                     f"(the smallest {smallest:.2f} mph)")
        if between == 0:
            problem(f"steps-{period}: no set showed a speed between whole mph")
    return ("tovradrive's needles following a drive (`outgauge_sender --drive`: 60 packets a second, "
            "speed 0 → 150 → 0 mph in 20 s, engine speed 1,000 → 6,000 → 1,000 rpm in 5 s), "
            "decoded from candump's log: the step from each set to the next\n\n" +
            table(["period", "needle", "steps", "median", "p99", "max", "unchanged"], rows) +
            "\n\nFine speed: " + "; ".join(notes) + ".")


def main(argv):
    parser = argparse.ArgumentParser(prog="report.py", usage="report.py RESULTS_DIR [--png FILE] [--quick]")
    parser.add_argument("results", metavar="RESULTS_DIR")
    parser.add_argument("--png", metavar="FILE", help="also draw the demo's set period into FILE")
    parser.add_argument("--quick", action="store_true", help="the results of tools/bench/run --quick")
    options = parser.parse_args(argv[1:])  # a usage error exits 2 with one line
    results, png, quick = options.results, options.png, options.quick
    guest = os.path.join(results, "guest")
    summary = {}
    parts = []
    machine = os.path.join(results, "machine.txt")
    if os.path.exists(machine):
        parts.append("Machine\n\n" + "".join("    " + l for l in open(machine)))
    parts.append(send_section(guest, summary))
    parts.append(drain_section(guest, summary))
    parts.append(match_section(guest, summary))
    parts.append(flood_section(guest, summary))
    smp2 = os.path.join(results, "guest-smp2")
    if os.path.isdir(smp2):
        parts.append(send_section(smp2, summary, " (2 vCPUs)"))
        parts.append(flood_section(smp2, summary, " (2 vCPUs)", "two emulated CPUs"))
    demo_text, _ = demo_section(guest, summary, png, quick)
    parts.append(demo_text)
    parts.append(matcher_section(results, summary))
    parts.append(monitor_section(guest, results, summary))
    parts.append(web_section(results, summary))
    parts.append(drive_section(guest, summary, quick))
    if os.path.exists(os.path.join(guest, "drive20.log")):
        parts.append(drive_section(guest, summary, quick, "drive20"))
        parts.append(latency_parts_section(guest, summary))
    if os.path.exists(os.path.join(guest, "steps-100.log")):
        parts.append(steps_section(guest, summary, quick))
    parts.append(alone_section(guest, summary))
    parts.append(start_section(guest, summary))
    parts.append(alloc_section(results, summary))
    print("\n\n".join(parts))
    summary["problems"] = problems
    with open(os.path.join(results, "summary.json"), "w") as f:
        json.dump(summary, f, indent=2)
    if problems:
        print("\nProblems:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
