/*
 * Holds the history charts, markup, style and script, as one constant string. In the browser the
 * script fetches /history.json, merges the answer into the samples it has, drops those over five
 * minutes old and draws the whole SVG anew. A sample is an array: time in ms, the three gauges,
 * the lamp bits, the alert, then the stale and anomaly marks; the order must match what the server
 * sends. Requests are prompted by the page's update counter and by a timer, and stop once an
 * answer says that the run has ended.
 */
#include "webcharts.h"

namespace {

// A few hundred lines of the page's own instead of a charting library:
// three polylines, some bars and two axes need no more, and the page stays
// one document that works offline. The charts are drawn in CSS pixels, at
// the width the page gives them (drawn again when it changes), with as many
// time ticks as that width has room for: a drawing of fixed width scaled to
// a phone would bring its text down to 4 px.
const char kCharts[] = R"page(<section id="history" aria-label="the last minutes">
<style>
#history { margin: 0.5em 0 1em; }
#history button { background: #2f353b; color: #d8dde2; border: 1px solid #4a525a; border-radius: 0.3em; padding: 0.15em 0.7em; font: inherit; }
#history button.chosen { background: #1f6f3a; color: #fff; }
#charts { width: 100%; height: auto; display: block; background: #101418; }
#charts text { fill: #8a939c; font-size: 12px; }
</style>
<div id="windows" role="group" aria-label="time window">
<button type="button" data-seconds="10">10 s</button>
<button type="button" data-seconds="60" class="chosen">60 s</button>
<button type="button" data-seconds="300">5 min</button>
<span id="history-status"></span>
</div>
<svg id="charts" xmlns="http://www.w3.org/2000/svg" role="img" aria-label="speed, engine speed, coolant, lamps and alert over time"></svg>
</section>
<script>
"use strict";
(() => {
  const ns = "http://www.w3.org/2000/svg";
  // In CSS pixels: the left margin (tick values and lane names, 12 px text
  // ending 6 px before it), the right one, the gauges' height and the gap
  // under each, a lane's height (the text's 14 px and some air), the least
  // room for one time tick (its clock, about 60 px, and a gap).
  const L = 52, right = 12, top = 22, height = 90, gap = 30, lane = 16, tickRoom = 80;
  // [field, title, unit, colour, from zero]
  const gauges = [[1, "speed", "mph", "#4ea1ff", true], [2, "engine speed", "rpm", "#ff7b6e", true],
                  [3, "coolant", "\u00b0C", "#5fd38d", false]];
  const lanes = [0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40].map((bit) => ["0x" + bit.toString(16).padStart(2, "0"), (s) => s[4] !== null && (s[4] & bit) !== 0, "#ffb000"]);
  lanes.push(["alert", (s) => s[5] !== null, "#ff5040"]);
  let seconds = 60, samples = [], now = null, staleMs = 1000, done = false, asking = false;

  const add = (parent, name, attributes, text) => {
    const e = document.createElementNS(ns, name);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    parent.appendChild(e);
    return e;
  };
  const niceStep = (range, parts) => {
    const rough = range / parts, power = Math.pow(10, Math.floor(Math.log10(rough)));
    for (const f of [1, 2, 5]) if (f * power >= rough) return f * power;
    return 10 * power;
  };

  const svg = document.getElementById("charts");
  const bottom = top + 3 * (height + gap) + lanes.length * lane;
  const drawnHeight = bottom + 40;  // the time axis's two rows under it
  let width = 0;  // as drawn

  function draw() {
    width = Math.max(240, Math.round(svg.getBoundingClientRect().width));
    const R = width - right;
    svg.setAttribute("viewBox", "0 0 " + width + " " + drawnHeight);
    svg.textContent = "";
    if (now === null) {
      add(svg, "text", {x: L, y: 40}, "no frames yet");
      return;
    }
    const from = now - seconds * 1000;
    const x = (t) => L + (t - from) / (seconds * 1000) * (R - L);
    const shown = samples.filter((s) => s[0] >= from);
    const broken = (a, b) => b[0] - a[0] > staleMs;  // no frames between them
    gauges.forEach(([field, title, unit, colour, fromZero], g) => {
      const y0 = top + g * (height + gap);
      const values = shown.map((s) => s[field]).filter((v) => v !== null);
      let low = fromZero || !values.length ? 0 : Math.min(...values);
      let high = values.length ? Math.max(...values) : 10;
      if (high - low < 10) high = low + 10;
      const step = niceStep(high - low, 3);
      low = Math.floor(low / step) * step;
      high = Math.ceil(high / step) * step;
      const y = (v) => y0 + height - (v - low) / (high - low) * height;
      add(svg, "text", {x: L, y: y0 - 6, style: "fill:" + colour}, title + " (" + unit + ")");
      const name = ["mph", "rpm", "coolant"][g];
      for (let v = low; v <= high + step / 2; v += step) {
        const tick = add(svg, "g", {class: "ytick", "data-gauge": name});
        add(tick, "line", {x1: L, x2: R, y1: y(v), y2: y(v), stroke: "#2a3036"});
        add(tick, "text", {x: L - 6, y: y(v) + 4, "text-anchor": "end"}, String(v));
      }
      let points = [];
      const flush = () => {
        if (points.length) add(svg, "polyline", {class: "trace", "data-gauge": name, fill: "none", stroke: colour, "stroke-width": 1.5, points: points.join(" ")});
        points = [];
      };
      shown.forEach((s, i) => {
        if (s[field] === null || (i > 0 && broken(shown[i - 1], s))) flush();
        if (s[field] !== null) points.push(x(s[0]).toFixed(1) + "," + y(s[field]).toFixed(1));
      });
      flush();
    });
    const lanesTop = top + 3 * (height + gap) - 14;
    lanes.forEach(([name, on, colour], n) => {
      const y0 = lanesTop + n * lane;
      add(svg, "text", {x: L - 6, y: y0 + lane - 3, "text-anchor": "end"}, name);
      // A bar lasts until the next sample, or a slot where none follows.
      let bar = null;
      const put = () => {
        if (bar) add(svg, "rect", {class: "bar", "data-lane": name, x: x(bar[0]), y: y0 + 2, width: Math.max(1, x(bar[1]) - x(bar[0])), height: lane - 4, fill: colour});
        bar = null;
      };
      shown.forEach((s, i) => {
        const next = shown[i + 1];
        const end = next && !broken(s, next) ? next[0] : (next || done ? s[0] + 100 : now);
        if (!on(s)) {
          put();
        } else if (bar && bar[1] === s[0]) {
          bar[1] = end;
        } else {
          put();
          bar = [s[0], end];
        }
      });
      put();
    });
    // Grey where no frame came; amber where some frame was stale.
    const stretch = (a, b, fill, words) => add(svg, "rect", {class: words, x: x(Math.max(a, from)), y: top, width: Math.max(1, x(b) - x(Math.max(a, from))), height: bottom - top, fill, "fill-opacity": 0.25});
    shown.forEach((s, i) => {
      if (i > 0 && broken(shown[i - 1], s)) stretch(shown[i - 1][0], s[0], "#888", "gap");
      if (s[6]) stretch(s[0] - 100, s[0], "#ffb000", "stale");
      if (s[7]) add(svg, "line", {class: "anomaly", x1: x(s[0]), x2: x(s[0]), y1: top, y2: bottom, stroke: "#c58af9"});
    });
    if (shown.length && !done && now - shown[shown.length - 1][0] > staleMs) stretch(shown[shown.length - 1][0], now, "#888", "gap");
    const step = niceStep(seconds, Math.max(1, Math.min(6, Math.floor((R - L) / tickRoom))));
    for (let ago = 0; ago <= seconds; ago += step) {
      const at = now - ago * 1000;
      add(svg, "line", {x1: x(at), x2: x(at), y1: top, y2: bottom, stroke: "#2a3036", "stroke-dasharray": "2,3"});
      const anchor = ago ? "middle" : "end";
      const clock = new Date(at).toTimeString().slice(0, 8);  // HH:MM:SS, local
      add(svg, "text", {x: x(at), y: bottom + 16, "text-anchor": anchor}, ago ? "\u2212" + ago + " s" : "now");
      add(svg, "text", {x: x(at), y: bottom + 32, "text-anchor": anchor}, clock);
    }
  }

  let again = false;
  async function ask() {
    if (done) return;
    if (asking) {
      again = true;
      return;
    }
    asking = true;
    try {
      // From the newest sample on: its slot may have changed since.
      const since = samples.length ? samples[samples.length - 1][0] : null;
      const response = await fetch("/history.json" + (since === null ? "" : "?since=" + since), {cache: "no-store"});
      const h = await response.json();
      samples = samples.filter((s) => since === null || s[0] < since).concat(h.samples);
      const keep = (h.now_ms ?? 0) - 300000;
      samples = samples.filter((s) => s[0] >= keep);
      now = h.now_ms;
      staleMs = h.stale_ms;
      done = h.ended;
      document.getElementById("history-status").textContent = done ? " the run has ended" : "";
      document.getElementById("history").dataset.samples = samples.length;
      draw();
    } catch (e) {
      document.getElementById("history-status").textContent = " history not available";
    }
    asking = false;
    if (again) {
      again = false;
      ask();
    }
  }

  for (const button of document.querySelectorAll("#windows button")) {
    button.addEventListener("click", () => {
      seconds = Number(button.dataset.seconds);
      for (const b of document.querySelectorAll("#windows button")) b.classList.toggle("chosen", b === button);
      draw();
    });
  }
  // Every tenth of the page's own updates (it counts them on the body: about
  // twice a second while frames come) and at the run's end; once a second
  // by the clock besides, for a bus that fell quiet.
  let seen = 0;
  new MutationObserver(() => {
    const end = document.getElementById("status").className === "ended";
    if (end || ++seen % 10 === 0) ask();
  }).observe(document.body, {attributes: true, attributeFilter: ["data-updates"]});
  // A new width (a phone turned, a window resized) is drawn anew.
  new ResizeObserver(() => {
    if (Math.round(svg.getBoundingClientRect().width) !== width) draw();
  }).observe(svg);
  ask();
  setInterval(ask, 1000);
})();
</script>
)page";

}  // namespace

const char* webCharts()
{
    // Axis steps are 1, 2 or 5 times a power of ten. Speeds from 0 to 95 in three parts give 31.7,
    // rounded up to 50, so the ticks are 0, 50 and 100. At a width of 400 px the plot is 336 px
    // wide, room for four time ticks of 80 px; 60 s in four parts give 15, rounded up to 20 s. A
    // line breaks at a null value and where two samples lie more than stale_ms apart. A lamp's bar
    // before such a gap lasts 100 ms, while after the newest sample of a live run it reaches to
    // now.
    return kCharts;
}
