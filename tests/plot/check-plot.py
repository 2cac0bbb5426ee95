#!/usr/bin/env python3
"""The monitor's plot of a log (tovramon --replay LOG --fast --plot FILE.svg),
read back with an independent SVG reader (xml.etree) the way a person reads
the chart: each gauge's line against its axis' labelled grid lines, the time
axis by its labelled ticks. The logs are written by hand from the wire format
(plotlog.py).

usage: check-plot.py TOVRAMON   Exit 0 when every case passed, 1 otherwise.
"""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

import plotlog

SVG = "{http://www.w3.org/2000/svg}"
T0 = 1700000000000000  # the logs' first time stamp, in us
tovramon = sys.argv[1]
# In a cross build the program runs through the build's emulator (qemu-user).
monitor = ([os.environ["TOVRA_TEST_EMULATOR"]] if os.environ.get("TOVRA_TEST_EMULATOR") else []) + [tovramon]
failures = []
passed = 0


def check(case, condition, what):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(f"{case}: {what}")
        print(f"FAILED {case}: {what}")


def plot(folder, name, sets):
    log = os.path.join(folder, name + ".log")
    plotlog.write(log, sets, T0)
    svg = os.path.join(folder, name + ".svg")
    run = subprocess.run([*monitor, "--replay", log, "--fast", "--plot", svg],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300)
    if run.returncode != 0:
        raise SystemExit(f"tovramon exited {run.returncode}: {run.stderr}")
    return svg


class chart:
    """What the SVG shows: lines by gauge, value axes, the time axis."""

    def __init__(self, path):
        self.size = os.path.getsize(path)
        root = ET.parse(path).getroot()
        self.lines = {}
        self.yticks = {}
        self.xticks = []
        self.rects = {}
        self.bars = {}
        for element in root.iter():
            cls = element.get("class")
            if element.tag == SVG + "polyline" and cls == "trace":
                points = [tuple(map(float, p.split(","))) for p in element.get("points").split()]
                self.lines.setdefault(element.get("data-gauge"), []).append(points)
            elif element.tag == SVG + "g" and cls == "ytick":
                line = element.find(SVG + "line")
                text = element.find(SVG + "text").text
                self.yticks.setdefault(element.get("data-gauge"), []).append(
                    (float(text), float(line.get("y1"))))
            elif element.tag == SVG + "g" and cls == "xtick":
                line = element.find(SVG + "line")
                seconds = element.find(SVG + "text[@class='seconds']").text
                self.xticks.append((float(seconds.rstrip(" s")), float(line.get("x1"))))
            elif element.tag == SVG + "rect" and cls in ("gap", "stale"):
                x = float(element.get("x"))
                self.rects.setdefault(cls, []).append((x, x + float(element.get("width"))))
            elif element.tag == SVG + "rect" and cls == "bar":
                x = float(element.get("x"))
                self.bars.setdefault(element.get("data-lane"), []).append(
                    (x, x + float(element.get("width"))))

    def value(self, gauge, y):
        """y as a value, from two of the gauge's labelled grid lines."""
        (v0, y0), (v1, y1) = self.yticks[gauge][0], self.yticks[gauge][-1]
        return v0 + (y - y0) * (v1 - v0) / (y1 - y0)

    def seconds(self, x):
        (s0, x0), (s1, x1) = self.xticks[0], self.xticks[-1]
        return s0 + (x - x0) * (s1 - s0) / (x1 - x0)

    def extremes(self, gauge):
        ys = [y for line in self.lines.get(gauge, []) for _, y in line]
        # The highest value is the smallest y.
        return (self.value(gauge, min(ys)), self.value(gauge, max(ys))) if ys else (None, None)

    def points(self, gauge):
        return [p for line in self.lines.get(gauge, []) for p in line]


def known_drive():
    """A minute at 10 sets a second: speed up to 60 mph by 30 s, then 120 mph
    and down to 0; rpm 800 to 3795; coolant 60 to 89. No frames from 20 s to
    25 s; lamp 0x20 from 30 s to 40 s; the alert from 45 s to 50 s; 0x608
    missing from 52 s to 55 s (stale while the others come); one 0x308 of
    the wrong length at 41 s."""
    sets = []
    for i in range(600):
        if 200 <= i < 250:
            continue
        mph = i // 5 if i < 300 else max(0, 120 - (i - 300) // 2)
        sets.append((i * 100000, mph, 800 + i * 5, 60 + i // 20, 300 <= i < 400, 450 <= i < 500))
    return sets


def without_0x608(path, from_s, to_s):
    with open(path) as f:
        lines = f.readlines()
    with open(path, "w") as f:
        for l in lines:
            t = float(l[1:l.index(")")]) - T0 / 1e6
            if not (" 608#" in l and from_s <= t < to_s):
                f.write(l)


def png_pixels(path):
    """Width, height and rows of RGB(A) bytes, read by hand from the PNG
    format: the chunks, the zlib stream and each row's filter."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert depth == 8 and colour in (2, 6), f"depth {depth}, colour type {colour}"
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    rows, previous, stride = [], bytearray(width * step), width * step
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, step, rows


def main():
    with tempfile.TemporaryDirectory() as folder:
        # The known drive, its 0x608 cut out for three seconds.
        log = os.path.join(folder, "drive.log")
        plotlog.write(log, known_drive(), T0)
        without_0x608(log, 52.0, 55.0)
        lines = open(log).readlines()
        lines.append(plotlog.line(T0 + 41050000, 0x308, [0, 1, 2]))
        lines.sort(key=lambda l: float(l[1:l.index(")")]))
        open(log, "w").writelines(lines)
        svg = os.path.join(folder, "drive.svg")
        run = subprocess.run([*monitor, "--replay", log, "--fast", "--plot", svg],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             timeout=300)
        check("run", run.returncode == 0, f"exit {run.returncode}: {run.stderr}")
        c = chart(svg)

        # The lines' extremes, as the axes read them (a pixel's worth of slack).
        for gauge, top, bottom, slack in (("speed", 120, 0, 1.5), ("rpm", 3795, 800, 30),
                                          ("coolant", 89, 60, 0.3)):
            most, least = c.extremes(gauge)
            check(f"extremes {gauge}", most is not None and abs(most - top) <= slack,
                  f"highest {most}, expected {top}")
            check(f"extremes {gauge}", least is not None and abs(least - bottom) <= slack,
                  f"lowest {least}, expected {bottom}")
        # The peak of 120 mph is right after 30 s.
        peak_x = min(c.points("speed"), key=lambda p: p[1])[0]
        check("peak time", abs(c.seconds(peak_x) - 30.0) < 0.2,
              f"120 mph at {c.seconds(peak_x):.2f} s")

        # No line crosses the gap from 19.9 s to 25 s, and it is shaded.
        for gauge in ("speed", "rpm", "coolant"):
            inside = [x for x, _ in c.points(gauge) if 20.0 < c.seconds(x) < 24.9]
            check(f"gap {gauge}", not inside, f"{len(inside)} points inside the gap")
            check(f"gap {gauge}", len(c.lines[gauge]) >= 2, "the line is not broken at the gap")
        gaps = [(c.seconds(a), c.seconds(b)) for a, b in c.rects.get("gap", [])]
        check("gap shaded", len(gaps) == 1 and abs(gaps[0][0] - 19.9) < 0.2 and
              abs(gaps[0][1] - 25.0) < 0.2, f"gaps {gaps}")
        # 0x608 stale from about 53 s (a second after its last) until 55 s.
        stale = [(c.seconds(a), c.seconds(b)) for a, b in c.rects.get("stale", [])]
        check("stale shaded", len(stale) == 1 and abs(stale[0][0] - 53.0) < 0.3 and
              abs(stale[0][1] - 55.0) < 0.3, f"stale {stale}")

        # Bars: lamp 0x20 30..40 s, the alert 45..50 s, the one anomaly at 41 s.
        for lane, start, stop in (("0x20", 30.0, 40.0), ("alert", 45.0, 50.0),
                                  ("anomaly", 41.0, 41.1)):
            bars = [(c.seconds(a), c.seconds(b)) for a, b in c.bars.get(lane, [])]
            check(f"bar {lane}", len(bars) == 1 and abs(bars[0][0] - start) < 0.2 and
                  abs(bars[0][1] - stop) < 0.2, f"bars {bars}")
        for lane in ("0x01", "0x02", "0x04", "0x08", "0x10", "0x40"):
            check(f"bar {lane}", lane not in c.bars, f"lamp {lane} drawn, never lit")

        # An hour at 10 Hz: the file stays small, a line has at most two
        # points per pixel column, and the extremes survive the reduction
        # (one set at 200 mph among the hour's 30).
        hour = []
        for i in range(36000):
            mph = 200 if i == 20000 else 30 + (i // 600) % 30
            hour.append((i * 100000, mph, 2000 + (i % 100), 80, False, False))
        svg = plot(folder, "hour", hour)
        c = chart(svg)
        check("hour size", c.size < 150 * 1024, f"{c.size} bytes")
        for gauge in ("speed", "rpm", "coolant"):
            n = len(c.points(gauge))
            check(f"hour points {gauge}", 0 < n <= 2 * 1000, f"{n} points")
        most, least = c.extremes("speed")
        check("hour extremes", most is not None and abs(most - 200) <= 2 and abs(least - 30) <= 2,
              f"speed {least}..{most}")
        spike_x = min(c.points("speed"), key=lambda p: p[1])[0]
        check("hour spike time", abs(c.seconds(spike_x) - 2000) < 8,
              f"200 mph at {c.seconds(spike_x):.1f} s")
        check("hour no gap", "gap" not in c.rects, f"gaps {c.rects.get('gap')}")

        # The PNG beside it: librsvg's drawing of the same picture, its size
        # the SVG's, white where nothing is drawn, the speed line blue.
        png = os.path.join(folder, "drive.png")
        run = subprocess.run([*monitor, "--replay", log, "--fast", "--plot", png],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             timeout=300)
        check("png run", run.returncode == 0, f"exit {run.returncode}: {run.stderr}")
        root = ET.parse(os.path.join(folder, "drive.svg")).getroot()
        width, height, step, rows = png_pixels(png)
        check("png size", (width, height) == (int(root.get("width")), int(root.get("height"))),
              f"{width} x {height}")
        check("png white", rows[5][5 * step:5 * step + 3] == b"\xff\xff\xff", "corner not white")
        blue = sum(1 for row in rows for i in range(0, len(row), step)
                   if row[i] < 0x50 and 0x40 < row[i + 1] < 0x80 and row[i + 2] > 0x90)
        check("png speed line", blue > 500, f"{blue} blue pixels")

        # A plot that cannot be written fails the run, naming the call.
        for target, call in ((os.path.join(folder, "missing", "x.svg"), "open"),
                             (folder, "a directory")):
            run = subprocess.run([*monitor, "--replay", log, "--fast", "--plot", target],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 timeout=300)
            check(f"unwritable {call}", run.returncode == 1 and
                  f"tovramon: {target}: {call}" in run.stderr,
                  f"exit {run.returncode}: {run.stderr.strip().splitlines()[-1:]}")

    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


sys.exit(main())
