#!/usr/bin/env python3
"""The readers-alone or start-up figures of several VM boots (tools/bench/boots).

usage: boots_report.py DIR

Each DIR/boot-K/alone.tsv (or start.tsv) is summed up as report.py does for
one boot (the median of the per-round ratios); this prints, per ratio, the
median of those per-boot figures and their spread (lowest to highest boot).
Exit status 1 when a boot's results are missing or a reader missed frames
(or a program did not end well).
"""
import os
import statistics
import sys


def load_report():
    """report.py beside this script, imported as a module."""
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import report  # pylint: disable=import-outside-toplevel
    return report


def each_boot(report, top, boots, section, part, missing):
    """The summary of one part in each boot that has it, read by section;
    a problem named for each boot without it."""
    per_boot = []
    for boot in boots:
        summary = {}
        section(os.path.join(top, boot), summary)
        if part in summary:
            per_boot.append(summary[part])
        else:
            report.problem(f"{boot}: {missing}")
    return per_boot


def main(argv):
    if len(argv) != 2:
        print("usage: boots_report.py DIR", file=sys.stderr)
        return 2
    report = load_report()
    top = argv[1]
    boots = sorted((d for d in os.listdir(top) if d.startswith("boot-")),
                   key=lambda d: int(d[5:]))
    if any(os.path.exists(os.path.join(top, b, "start.tsv")) for b in boots):
        return start_boots(report, top, boots)
    per_boot = each_boot(report, top, boots, report.alone_section, "alone",
                         "no results of the readers alone")
    keys = []
    for alone in per_boot:
        keys += [k for k in alone if " / " in k and k not in keys]
    rows = []
    for key in keys:
        values = [alone[key]["median"] for alone in per_boot if key in alone]
        rounds = sum(alone[key]["rounds"] for alone in per_boot if key in alone)
        variant, base = key.split(" / ")
        what = "per frame" if base.endswith(", per frame") else "whole run"
        base = base.replace(", per frame", "")
        rows.append([f"`{report.name_of(variant)}` against `{report.name_of(base)}`", what,
                     f"{statistics.median(values):.2f}×",
                     f"{min(values):.2f}–{max(values):.2f}×", f"{len(values)}", f"{rounds}"])
    per_frame = {}
    for alone in per_boot:
        for variant, figures in alone.items():
            if " / " not in variant and "per_frame_us_median" in figures:
                per_frame.setdefault(variant, []).append(figures["per_frame_us_median"])
    machine = os.path.join(top, "machine.txt")
    if os.path.exists(machine):
        print(open(machine).read().strip() + "\n")
    print("Readers alone over several boots: each boot's figure is the median of its "
          "per-round ratios; here the median of those and their spread\n")
    print(report.table(["reader", "measure", "median of the boots", "spread", "boots",
                        "rounds in all"], rows))
    print("\nPer frame, µs (median of the boots, spread)\n")
    print(report.table(["reader", "µs per frame", "spread"],
                       [[f"`{report.name_of(v)}`", f"{statistics.median(us):.2f}",
                         f"{min(us):.2f}–{max(us):.2f}"] for v, us in per_frame.items()]))
    for text in report.problems:
        print(f"boots_report: {text}", file=sys.stderr)
    return 1 if report.problems or not per_boot else 0


def start_boots(report, top, boots):
    """The start-up part: per program, its median ms and its ratio to candump's in
    each boot; the median of the boots and their spread."""
    per_boot = each_boot(report, top, boots, report.start_section, "start",
                         "no start-up results")
    machine = os.path.join(top, "machine.txt")
    if os.path.exists(machine):
        print(open(machine).read().strip() + "\n")
    print("Start-up on one frame, exec to exit, over several boots: each boot's ratio is the "
          "median of its per-round ratios to candump's time; here the median of those and "
          "their spread\n")
    rows = []
    boot_rows = []
    for key in [k for k in per_boot[0] if " / " in k] if per_boot else []:
        values = [start[key]["median"] for start in per_boot if key in start]
        variant = key.split(" / ")[0]
        ms = [start[variant]["ms_median"] for start in per_boot if variant in start]
        rows.append([f"`{report.name_of(variant)}`", f"{statistics.median(values):.2f}×",
                     f"{min(values):.2f}–{max(values):.2f}×",
                     f"{statistics.median(ms):.1f}", f"{len(values)}"])
        boot_rows.append([f"`{report.name_of(variant)}`"] +
                         [f"{start[key]['median']:.2f}×" if key in start else "–"
                          for start in per_boot])
    print(report.table(["program against `candump -L -n 1`", "median of the boots", "spread",
                        "ms (median of the boots)", "boots"], rows))
    print("\nEach boot's ratio\n")
    print(report.table(["program"] + [f"boot {k + 1}" for k in range(len(per_boot))], boot_rows))
    for text in report.problems:
        print(f"boots_report: {text}", file=sys.stderr)
    return 1 if report.problems or not per_boot else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
