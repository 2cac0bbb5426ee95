/*
 * Assembles the monitor's page as one string, from fixed pieces of HTML, CSS and script with the
 * run's current SVG and JSON put between them. In the browser the script first shows that embedded
 * JSON, so the figures are there before any event comes. From then on it follows /events: a face
 * event replaces the drawing and its text labels, a state event goes through the same show() as
 * the embedded JSON, and an end event shows the final state and closes the stream, which the
 * browser would otherwise try to reopen.
 */
#include "webpage.h"

#include "framestale.h"
#include "webcharts.h"

namespace {

// Everything the page needs is in it: no fonts, scripts or styles from
// elsewhere, so that it works on a bench with no internet.
const char kHead[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>tovramon</title>
<style>
body { margin: 0; background: #0b0e11; color: #d8dde2; font: 15px/1.4 "DejaVu Sans", Verdana, sans-serif; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 0.3em 1em; padding: 0.6em 1em; background: #15191d; }
header h1 { font-size: 1.1em; margin: 0; }
/* A log's name can be longer than a phone is wide and have no space in it:
   it breaks anywhere, and the badge goes to the next line if need be. */
#source { min-width: 0; overflow-wrap: anywhere; }
#status { padding: 0.15em 0.7em; border-radius: 1em; font-weight: bold; background: #2f353b; }
#status.live { background: #1f6f3a; color: #fff; }
#status.stale { background: #a06800; color: #fff; }
#status.ended, #status.lost { background: #8a1c17; color: #fff; }
main { max-width: 1200px; margin: 0 auto; padding: 0.5em 1em 2em; }
#face svg { width: 100%; height: auto; display: block; }
/* Under 1080 px the face is drawn too small for the labels of its flags
   and lamps (12 of its 1180 units) to be read: there they show under it as
   text of the page's own size, in rows that wrap, and the face keeps its
   lamps without their labels. */
#face-labels { display: none; }
@media (max-width: 1079px) {
  #face text.label { display: none; }
  #face-labels { display: flex; flex-direction: column; gap: 0.4em; margin: 0.3em 0 0.6em; }
}
.labels { display: flex; align-items: baseline; gap: 0.5em; }
.labels .kind { color: #8a939c; flex: 0 0 4.5em; }
.labels .row { display: flex; flex-wrap: wrap; gap: 0.35em; }
.labels .label { padding: 0.1em 0.6em; border-radius: 1em; font-weight: bold; background: #1d2125; color: #8a939c; border: 1px solid #444b52; }
.labels .flag.lit { background: #7dff9a; color: #0d1a12; border-color: #7dff9a; }
.labels .lamp.lit { background: #ffb000; color: #15191d; border-color: #ffe08a; }
.labels .alert.lit { background: #e53935; color: #fff; border-color: #ff8a80; }
#run { font-weight: bold; min-height: 1.4em; }
#run.ended { color: #ff8a80; }
.panels { display: flex; flex-wrap: wrap; gap: 2em; }
dl { display: grid; grid-template-columns: auto auto; gap: 0.1em 1em; margin: 0; }
dt { color: #8a939c; }
dd { margin: 0; font-weight: bold; font-variant-numeric: tabular-nums; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: 0.1em 0.8em; text-align: right; }
th { color: #8a939c; font-weight: normal; }
tr.stale td { color: #ffb000; }
tr.never td { color: #5d6670; }
.anomaly { color: #ff8a80; }
</style>
</head>
<body>
<header><h1>tovramon</h1><span id="source"></span><span id="status">connecting</span></header>
<main>
<p id="run" role="status" aria-live="polite"></p>
<div id="face" role="img" aria-label="the cluster's face">
)page";

// The face's labels as the page's own text, filled by faceLabels().
const char kFaceLabels[] = R"page(<div id="face-labels">
<div class="labels"><span class="kind">display</span><span class="row" id="flag-labels"></span></div>
<div class="labels"><span class="kind">lamps</span><span class="row" id="lamp-labels"></span></div>
</div>
)page";

// The ids here are the ones show() looks up: one renamed or removed makes its lookup null, and
// show() throws there and leaves the rest of the page as it was. The frames table needs its empty
// tbody, because show() clears tBodies[0] and fills it again at each update. The piece ends inside
// an open script element whose type is JSON, so the browser keeps the text that follows as data
// and does not run it.
const char kMiddle[] = R"page(<div class="panels">
<dl id="figures">
<dt>Speed</dt><dd><span id="mph">--</span> mph, <span id="kmh">--</span> km/h</dd>
<dt>Engine</dt><dd><span id="rpm">--</span> rpm</dd>
<dt>Coolant</dt><dd><span id="coolant">--</span> &deg;C</dd>
<dt>Display</dt><dd id="display">--</dd>
<dt>Display flags</dt><dd id="display_flags">--</dd>
<dt>Lamps</dt><dd id="lamps">--</dd>
<dt>Alert</dt><dd id="alert">off</dd>
<dt>Frames</dt><dd id="total">0</dd>
<dt>Sets</dt><dd id="sets">0</dd>
<dt>Other</dt><dd id="other">0</dd>
<dt>Anomalies</dt><dd id="anomalies">none</dd>
<dt>Bus</dt><dd id="bus">no error frames</dd>
</dl>
<table id="frames"><thead><tr><th>frame</th><th>seen</th><th>rate</th><th>age</th><th></th></tr></thead><tbody></tbody></table>
</div>
</main>
<script id="initial" type="application/json">)page";

// Closes the data element and opens the one that runs, where "use strict" has to stay the first
// statement to take effect. The piece stops in the middle of a declaration, because the value of
// staleMs is written in by webPage(). The script stands after the elements it uses, so it can look
// them up at once without waiting for the page to load.
const char kTail[] = R"page(</script>
<script>
"use strict";
const staleMs = )page";

// The rest of the script, after the stale limit the page shares with the
// dashboard and the JSON.
const char kScript[] = R"page(;
const $ = (id) => document.getElementById(id);
const hex = (v) => "0x" + v.toString(16).padStart(2, "0");
let ended = false;
let updates = 0;

function show(s) {
  const text = (id, value) => { $(id).textContent = value; };
  text("source", s.source);
  text("mph", s.mph ?? "--");
  text("kmh", s.kmh ?? "--");
  text("rpm", s.rpm ?? "--");
  text("coolant", s.coolant ?? "--");
  text("display", s.display ?? "--");
  text("display_flags", s.display_flags === null ? "--" : hex(s.display_flags));
  text("lamps", s.lamps === null ? "--" : hex(s.lamps));
  text("alert", s.alert === null ? "off" : "on, flags " + hex(s.alert));
  text("total", s.total);
  text("sets", s.sets);
  text("other", s.other);
  const seen = Object.entries(s.anomalies).filter(([, n]) => n > 0);
  $("anomalies").textContent = seen.length ? seen.map(([k, n]) => k + "=" + n).join(" ") : "none";
  $("anomalies").className = seen.length ? "anomaly" : "";
  // The bus-health badge: the controller's state, its counters, the error frames.
  const bus = s.bus;
  const said = [];
  if (bus.state !== null) said.push(bus.state);
  if (bus.tx_errors !== null) said.push("tx errors " + bus.tx_errors + ", rx errors " + bus.rx_errors);
  if (bus.no_ack > 0) said.push("no ACK " + bus.no_ack);
  if (bus.error_frames > 0) said.push(bus.error_frames + " error frame" + (bus.error_frames === 1 ? "" : "s"));
  $("bus").textContent = said.length ? said.join(", ") : "no error frames";
  $("bus").className = bus.troubled || bus.no_ack > 0 ? "anomaly" : "";
  const body = $("frames").tBodies[0];
  body.textContent = "";
  let anyStale = false;
  for (const [id, f] of Object.entries(s.frames)) {
    const row = body.insertRow();
    row.id = "frame-" + id;
    const never = f.age_ms === null;
    row.className = never ? "never" : (f.stale ? "stale" : "fresh");
    anyStale = anyStale || f.stale;
    const age = never ? "never" : (f.age_ms < 1000 ? f.age_ms + " ms" : (f.age_ms / 1000).toFixed(1) + " s");
    for (const cell of [id, f.seen, f.rate ? f.rate.toFixed(1) + "/s" : "-", age, f.stale ? "stale" : ""]) {
      row.insertCell().textContent = cell;
    }
  }
  const status = $("status");
  if (s.ended) {
    status.textContent = "ended";
    status.className = "ended";
  } else if (s.total === 0) {
    status.textContent = "waiting for frames";
    status.className = "";
  } else if (s.quiet_ms !== null && s.quiet_ms > staleMs) {
    status.textContent = "nothing received for " + (s.quiet_ms / 1000).toFixed(1) + " s";
    status.className = "stale";
  } else {
    status.textContent = anyStale ? "live, some frames stale" : "live";
    status.className = anyStale ? "stale" : "live";
  }
  document.body.dataset.updates = updates;
}

// The labels of the face's flags, lamps and alert again, lit or not, as the
// page's own text (shown where the face is too small to read them): copied
// from the face at each of its updates, so that they say what it says.
function faceLabels() {
  const rows = {flag: $("flag-labels"), lamp: $("lamp-labels"), alert: $("lamp-labels")};
  for (const row of [rows.flag, rows.lamp]) {
    for (const old of row.querySelectorAll(".label")) old.remove();
  }
  for (const shown of $("face").querySelectorAll("text.label")) {
    const kind = Object.keys(rows).find((k) => shown.classList.contains(k));
    if (kind === undefined) continue;
    const label = document.createElement("span");
    label.className = shown.getAttribute("class");
    label.textContent = shown.textContent;
    rows[kind].appendChild(label);
  }
}

function end(s) {
  ended = true;
  show(s);
  const run = $("run");
  run.textContent = "The run has ended: " + s.total + " frames. This is its final state.";
  run.className = "ended";
}

show(JSON.parse($("initial").textContent));
faceLabels();
if (window.EventSource) {
  const events = new EventSource("/events");
  events.addEventListener("face", (e) => { $("face").innerHTML = e.data; faceLabels(); });
  events.addEventListener("state", (e) => { ++updates; show(JSON.parse(e.data)); });
  events.addEventListener("end", (e) => { ++updates; end(JSON.parse(e.data)); events.close(); });
  events.onerror = () => {
    if (!ended) {
      $("status").textContent = "connection lost, retrying";
      $("status").className = "lost";
    }
  };
} else {
  $("run").textContent = "This browser has no EventSource: the page does not update.";
}
</script>
</body>
</html>
)page";

}  // namespace

// The order of the pieces is fixed: several of them open an element that a later one closes, such
// as main, opened in kHead and closed in kMiddle. json has to be a whole document with the fields
// show() reads: if it does not parse, the script stops before it opens /events and the page never
// updates.
std::string webPage(const std::string& svg, const std::string& json)
{
    std::string page = kHead;
    // Goes in as markup, unescaped, inside the face's div that kHead leaves open.
    page += svg;
    // The div ends right after the drawing, because each face event replaces everything in it. The
    // labels and the charts come after it and so outlive the update.
    page += "</div>\n";
    page += kFaceLabels;
    // The charts' script shares the page's global scope with kScript, so a const or let declared
    // at the top level of both would keep the later script from running.
    page += webCharts();
    page += kMiddle;
    // In a script element nothing may look like its end tag.
    for (char c : json) {
        if (c == '<') {
            page += "\\u003c";
        } else {
            page += c;
        }
    }
    page += kTail;
    // From microseconds to the milliseconds of quiet_ms, which the script compares with it. If the
    // limit were 2500000, the page would get 2500, and a quiet_ms of 3200 would turn the badge to
    // "nothing received for 3.2 s".
    page += std::to_string(kStaleUs / 1000);
    // Starts with the semicolon that ends the staleMs declaration, so nothing else may be added
    // between the number and this piece.
    page += kScript;
    return page;
}
