/*
 * Draws the instrument cluster as one SVG document, returned as a string. clusterSvg writes the
 * head, the shared gradients and glow filter and the background, then has one function for each
 * instrument append its elements to the same string. These place everything by two helpers:
 * dialDeg turns a value into an angle, and polar turns an angle into a point. SVG paints in
 * document order, so within an instrument the later calls lie on top. A reading whose known bit is
 * not set is drawn as dashes, a needle at the start of its scale, or unlit lamps.
 */
#include "clusterface.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "gaugelimits.h"
#include "monitorformat.h"
#include "shownname.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 1180;
constexpr int kHeight = 600;
// The dials' centres; the middle column holds the display and the coolant gauge.
constexpr double kDialY = 265;
constexpr double kDialR = 210;
// The dials stand 320 to either side of the middle column at 590, half of kWidth. With a bezel
// radius of 222 they leave 492 to 688 free between them, which the display and the coolant gauge
// have to fit into.
constexpr double kSpeedX = 270;
constexpr double kTachX = 910;
constexpr double kMiddleX = 590;
// Dials sweep 270 degrees clockwise, from bottom left (225) to bottom right (-45).
constexpr double kStartDeg = 225.0;
constexpr double kSweepDeg = 270.0;

const char kFont[] = "DejaVu Sans, Verdana, sans-serif";

// printf-style append.
void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds 1023 bytes at most and cuts off the rest, so text of unknown length, such as a
// lamp's name or the caption, is appended with += instead.
void add(std::string& out, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) {
        // vsnprintf returns the length the whole text would have had, which can exceed the buffer;
        // the append is then limited to what was really written, without the closing zero. A
        // negative result adds nothing.
        out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                  : sizeof buffer - 1);
    }
}

// Text for XML: UTF-8 without control characters, and its markup escaped.
std::string escaped(const std::string& text)
{
    return shownXml(text);
}

struct point {
    double m_x;
    double m_y;
};

// The point at radius r and dial angle deg (0 = right, counter-clockwise).
point polar(double cx, double cy, double r, double deg)
{
    const double rad = deg * kPi / 180.0;
    // The sine is subtracted because y grows downwards in SVG: 90 degrees at radius 100 around
    // (270, 265) gives (270, 165), above the centre.
    return point{cx + r * std::cos(rad), cy - r * std::sin(rad)};
}

// Dial angle of value within [0, max], clamped to the scale.
double dialDeg(double value, double max)
{
    // The scale runs against the angle, hence the subtraction below: on a scale to 180, 0 gives
    // 225 degrees, 90 gives 90 (straight up) and 180 gives -45. max must be above 0.
    const double f = value < 0 ? 0 : (value > max ? 1 : value / max);
    return kStartDeg - kSweepDeg * f;
}

// An arc of the dial between two values, as a stroked path.
void arc(std::string& out, double cx, double cy, double r, double from, double to, double max,
         const char* style)
{
    // Expects from to be no greater than to, so that a is the larger angle and the path runs
    // clockwise, as its sweep flag of 1 says.
    const double a = dialDeg(from, max);
    const double b = dialDeg(to, max);
    const point p = polar(cx, cy, r, a);
    const point q = polar(cx, cy, r, b);
    // Two arcs of this radius and direction join the points, and SVG has to be told when the
    // longer one is meant. The full scale spans 270 degrees and gets 1; 6000 to 8000 of 8000 spans
    // 67.5 and gets 0.
    const int large = (a - b) > 180.0 ? 1 : 0;
    add(out, "<path d=\"M %.1f %.1f A %.1f %.1f 0 %d 1 %.1f %.1f\" fill=\"none\" %s/>\n", p.m_x,
        p.m_y, r, r, large, q.m_x, q.m_y, style);
}

void tick(std::string& out, double cx, double cy, double r0, double r1, double deg,
          const char* style)
{
    const point p = polar(cx, cy, r0, deg);
    const point q = polar(cx, cy, r1, deg);
    add(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" %s/>\n", p.m_x, p.m_y, q.m_x,
        q.m_y, style);
}

// classes, if given, mark the text for a page that shows the face (class="...").
void text(std::string& out, double x, double y, int size, const char* fill, const char* weight,
          const std::string& content, const char* classes = nullptr)
{
    // The two anchor attributes make x and y the middle of the text, so callers pass centres. The
    // tag stays open here for the class that may follow.
    add(out,
        "<text x=\"%.1f\" y=\"%.1f\" font-family=\"%s\" font-size=\"%d\" font-weight=\"%s\" "
        "fill=\"%s\" text-anchor=\"middle\" dominant-baseline=\"central\"",
        x, y, kFont, size, weight, fill);
    if (classes != nullptr) {
        add(out, " class=\"%s\"", classes);
    }
    out += ">";
    out += escaped(content);
    out += "</text>\n";
}

// The label of a flag, lamp or the alert (kind): marked "label KIND", and
// "lit" while lit, so that the page can show the labels again as text of its
// own where the face is drawn too small to read them.
void label(std::string& out, double x, double y, const char* fill, const char* kind, bool lit,
           const std::string& content)
{
    // A lit lamp gets "label lamp lit", an unlit one "label lamp". The page selects by these
    // words, so they have to change together with it.
    const std::string classes = std::string("label ") + kind + (lit ? " lit" : "");
    text(out, x, y, 12, fill, "bold", content, classes.c_str());
}

void needle(std::string& out, double cx, double cy, double r, double deg)
{
    // A slim kite: the tip at r, a tail 28 behind the centre and a corner 7 to each side. The
    // corners are listed in order around the shape; with left and tail swapped the outline would
    // cross itself. The hub is drawn afterwards to cover the pivot.
    const point tip = polar(cx, cy, r, deg);
    const point tail = polar(cx, cy, 28, deg + 180.0);
    const point left = polar(cx, cy, 7, deg + 90.0);
    const point right = polar(cx, cy, 7, deg - 90.0);
    add(out,
        "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"#ff5a1f\" "
        "stroke=\"#ffb08a\" stroke-width=\"1\" filter=\"url(#glow)\"/>\n",
        tip.m_x, tip.m_y, left.m_x, left.m_y, tail.m_x, tail.m_y, right.m_x, right.m_y);
    add(out,
        "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"15\" fill=\"#2b3036\" stroke=\"#8a939c\" "
        "stroke-width=\"2\"/>\n",
        cx, cy);
}

std::string number(unsigned int value)
{
    return std::to_string(value);
}

// The bezel and face of a round dial.
void dialFace(std::string& out, double cx, double cy, double r)
{
    // The bezel is a full disc 12 wider than the face, and the face painted over it leaves only
    // the ring to be seen.
    add(out,
        "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"url(#bezel)\"/>\n"
        "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"url(#face)\" stroke=\"#000\" "
        "stroke-width=\"2\"/>\n",
        cx, cy, r + 12, cx, cy, r);
}

void speedometer(std::string& out, const tovraGauges& g)
{
    const double cx = kSpeedX;
    const double cy = kDialY;
    const double r = kDialR;
    const double max = 180;
    dialFace(out, cx, cy, r);
    for (int v = 0; v <= 180; v += 5) {
        const bool major = v % 20 == 0;
        // Tick lengths tell the steps apart: 22 at every 20 mph, 12 at the other tens and 6 at the
        // fives between.
        tick(out, cx, cy, r - 8, r - (major ? 30 : (v % 10 == 0 ? 20 : 14)), dialDeg(v, max),
             major ? "stroke=\"#f2f4f5\" stroke-width=\"4\""
                   : "stroke=\"#c3c9ce\" stroke-width=\"2\"");
        if (major) {
            const point p = polar(cx, cy, r - 54, dialDeg(v, max));
            text(out, p.m_x, p.m_y, 24, "#f2f4f5", "bold", number(static_cast<unsigned int>(v)));
        }
    }
    // Inner km/h scale.
    arc(out, cx, cy, r - 84, 0, max, max, "stroke=\"#5d6670\" stroke-width=\"2\"");
    for (int km = 0; km <= 280; km += 20) {
        // Both scales share one needle, so a km/h mark goes where its speed in mph lies: 160 km/h
        // stands at about 99.4 mph. The marks end at 280, about 174 mph; 300 would lie beyond 180
        // and be clamped to the end.
        const double deg = dialDeg(km / gauges::kKmPerMile, max);
        tick(out, cx, cy, r - 84, r - 92, deg, "stroke=\"#8fb8d8\" stroke-width=\"2\"");
        if (km % 40 == 0) {
            const point p = polar(cx, cy, r - 108, deg);
            text(out, p.m_x, p.m_y, 13, "#8fb8d8", "normal", number(static_cast<unsigned int>(km)));
        }
    }
    text(out, cx, cy - 48, 14, "#8fb8d8", "normal", "km/h");
    text(out, cx, cy + 44, 16, "#c3c9ce", "normal", "mph");
    const bool known = (g.m_known & tovradec::kKnowSpeed) != 0;
    text(out, cx, cy + 92, 44, "#ffffff", "bold", known ? number(g.m_mph) : "--");
    text(out, cx, cy + 128, 18, "#c3c9ce", "normal",
         known ? number(kmhOf(g.m_mph)) + " km/h" : "-- km/h");
    // The needle stops at the end of the scale, while the figure above still prints a speed over
    // 180 as it is.
    needle(out, cx, cy, r - 16, dialDeg(known ? g.m_mph : 0, max));
}

void tachometer(std::string& out, const tovraGauges& g)
{
    const double cx = kTachX;
    const double cy = kDialY;
    const double r = kDialR;
    const double max = 8000;
    dialFace(out, cx, cy, r);
    // Centred at r - 16 and 16 wide, the red band reaches from r - 24 to r - 8, where the ticks
    // begin. It comes before the loop so that the ticks are painted over it.
    arc(out, cx, cy, r - 16, 6000, 8000, max,
        "stroke=\"#d0241b\" stroke-width=\"16\" stroke-opacity=\"0.85\"");
    for (int v = 0; v <= 8000; v += 250) {
        const bool major = v % 1000 == 0;
        // The mark at 6000 itself stays white; red begins with 6250.
        const char* colour = v > 6000 ? "#ff8a80" : "#f2f4f5";
        std::string style = std::string("stroke=\"") + colour +
                            (major ? "\" stroke-width=\"4\"" : "\" stroke-width=\"2\"");
        tick(out, cx, cy, r - 8, r - (major ? 30 : (v % 500 == 0 ? 20 : 14)), dialDeg(v, max),
             style.c_str());
        if (major) {
            const point p = polar(cx, cy, r - 54, dialDeg(v, max));
            text(out, p.m_x, p.m_y, 26, v > 6000 ? "#ff8a80" : "#f2f4f5", "bold",
                 number(static_cast<unsigned int>(v / 1000)));
        }
    }
    text(out, cx, cy - 62, 17, "#c3c9ce", "normal", "x1000 rpm");
    const bool known = (g.m_known & tovradec::kKnowRpm) != 0;
    text(out, cx, cy + 92, 44, "#ffffff", "bold", known ? number(g.m_rpm) : "--");
    text(out, cx, cy + 128, 18, "#c3c9ce", "normal", "rpm");
    needle(out, cx, cy, r - 16, dialDeg(known ? g.m_rpm : 0, max));
}

// The small display: its speed figure and its six flags.
void smallDisplay(std::string& out, const tovraGauges& g)
{
    const double x = kMiddleX - 75;
    const double y = 86;
    const bool known = (g.m_known & tovradec::kKnowDisplay) != 0;
    add(out,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"150\" height=\"124\" rx=\"10\" fill=\"#0d1a12\" "
        "stroke=\"#5d6670\" stroke-width=\"3\"/>\n",
        x, y);
    text(out, x + 75, y + 44, 50, "#7dff9a", "bold", known ? number(g.m_display_mph) : "--");
    for (int i = 0; i < 6; ++i) {
        const unsigned int flag = 1U << i;
        const bool lit = known && (g.m_display_flags & flag) != 0;
        // Three flags to a row, in bit order: i = 4 is flag 0x10, in the second column of the
        // second row, at x 571 and y 186.
        const double fx = x + 12 + (i % 3) * 44;
        const int row = i / 3;
        const double fy = y + 80 + row * 20;
        add(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"38\" height=\"17\" rx=\"3\" fill=\"%s\"/>\n",
            fx, fy, lit ? "#7dff9a" : "#1d3325");
        char name[8];
        snprintf(name, sizeof name, "%02X", flag);
        label(out, fx + 19, fy + 9, lit ? "#0d1a12" : "#4f8a62", "flag", lit, name);
    }
    text(out, x + 75, y - 16, 15, "#c3c9ce", "normal", "display");
}

void coolantGauge(std::string& out, const tovraGauges& g)
{
    const double cx = kMiddleX;
    const double cy = 335;
    const double r = 64;
    // 40 (C) to 140 degrees (H), on a 270-degree arc like the big dials.
    const double lo = 40;
    const double span = 100;
    add(out,
        "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"url(#face)\" stroke=\"#5d6670\" "
        "stroke-width=\"3\"/>\n",
        cx, cy, r + 8);
    // The arcs count from the scale's start at 40, not from zero: blue covers 40 to 120 degrees C
    // and red 120 to 140.
    arc(out, cx, cy, r - 4, 0, 80, span, "stroke=\"#4d7fb0\" stroke-width=\"6\"");
    arc(out, cx, cy, r - 4, 80, span, span, "stroke=\"#d0241b\" stroke-width=\"6\"");
    for (int v = 40; v <= 140; v += 20) {
        tick(out, cx, cy, r - 8, r - 18, dialDeg(v - lo, span),
             "stroke=\"#f2f4f5\" stroke-width=\"2\"");
    }
    // Both letters sit 14 degrees beyond the ends of the scale, in the open gap at the bottom: C
    // at 239 degrees and H at -59.
    const point c = polar(cx, cy, r + 2, dialDeg(0, span) + 14);
    const point h = polar(cx, cy, r + 2, dialDeg(span, span) - 14);
    text(out, c.m_x, c.m_y, 16, "#8fb8d8", "bold", "C");
    text(out, h.m_x, h.m_y, 16, "#ff8a80", "bold", "H");
    const bool known = (g.m_known & tovradec::kKnowCoolant) != 0;
    // 90 degrees C is 50 of the span of 100 and points straight up. Readings under 40 or over 140
    // rest at the ends, and an unknown one rests at the 40 mark.
    const point tip = polar(cx, cy, r - 10, dialDeg(known ? g.m_coolant - lo : 0, span));
    add(out,
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ff5a1f\" "
        "stroke-width=\"4\" stroke-linecap=\"round\"/>\n"
        "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"6\" fill=\"#2b3036\" stroke=\"#8a939c\"/>\n",
        cx, cy, tip.m_x, tip.m_y, cx, cy);
    // The degree sign is two bytes of UTF-8, and the literal is split after it because a hex
    // escape takes in every hex digit that follows: a C directly behind \xB0 would become part of
    // the number.
    text(out, cx, cy + r + 28, 20, "#ffffff", "bold",
         known ? std::to_string(g.m_coolant) +
                     " \xC2\xB0"
                     "C"
               : "-- \xC2\xB0"
                 "C");
    text(out, cx, cy - r - 22, 15, "#c3c9ce", "normal", "coolant");
}

// Seven lamps, labelled with their name or else their flag of setLamps, and
// the alert.
void lampRow(std::string& out, const tovraGauges& g, const lampNames& names)
{
    const double y = 540;
    const bool known = (g.m_known & tovradec::kKnowLamps) != 0;
    add(out,
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"760\" height=\"64\" rx=\"14\" fill=\"#15191d\" "
        "stroke=\"#2f353b\" stroke-width=\"2\"/>\n",
        kMiddleX - 380, y - 34);
    for (int i = 0; i < 7; ++i) {
        const unsigned int flag = 1U << i;
        const bool lit = known && (g.m_lamps & flag) != 0;
        // The lamps stand 86 apart from x 270 to 786, and the alert takes the eighth place at 872,
        // within the panel's 210 to 970.
        const double x = kMiddleX - 320 + i * 86;
        add(out,
            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"15\" fill=\"%s\" stroke=\"%s\" "
            "stroke-width=\"3\"%s/>\n",
            x, y - 8, lit ? "#ffb000" : "#2a2e33", lit ? "#ffe08a" : "#444b52",
            lit ? " filter=\"url(#glow)\"" : "");
        char flag_name[16];
        snprintf(flag_name, sizeof flag_name, "0x%02X", flag);
        // Entries 0 to 6 are read, in the order of the flag bits 0x01 to 0x40, so a name's place
        // decides which lamp it labels.
        const std::string& name = names[static_cast<size_t>(i)];
        label(out, x, y + 19, lit ? "#ffe08a" : "#6f7780", "lamp", lit,
              name.empty() ? std::string(flag_name) : name);
    }
    // The alert: a warning triangle, with the flags it shows.
    const double ax = kMiddleX - 320 + 7 * 86;
    // The alert does not depend on the known bit of the lamps, so it can be lit while they are all
    // drawn dark.
    const bool alert = g.m_alert_on;
    add(out,
        "<polygon points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"%s\" stroke=\"%s\" "
        "stroke-width=\"3\" stroke-linejoin=\"round\"%s/>\n",
        ax, y - 26, ax - 17, y + 4, ax + 17, y + 4, alert ? "#e53935" : "#2a2e33",
        alert ? "#ff8a80" : "#444b52", alert ? " filter=\"url(#glow)\"" : "");
    text(out, ax, y - 8, 16, alert ? "#ffffff" : "#6f7780", "bold", "!");
    std::string said = "alert";
    // An alert that is on without flags reads just "alert"; with flags 0x05 it reads "alert 0x05".
    if (alert && g.m_alert != 0) {
        char flags[16];
        snprintf(flags, sizeof flags, " 0x%02X", g.m_alert);
        said += flags;
    }
    label(out, ax, y + 19, alert ? "#ff8a80" : "#6f7780", "alert", alert, said);
}

}  // namespace

std::string clusterSvg(const tovraGauges& gauges, const std::string& caption,
                       const lampNames& names)
{
    std::string out;
    // Room set aside to save reallocations, not a limit: the string still grows past it.
    out.reserve(32768);
    add(out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\">\n",
        kWidth, kHeight, kWidth, kHeight);
    // Appended as it is because the percent signs would be taken for conversions by add. The ids
    // face, bezel and glow are what the drawing functions name in url(#...), so a renamed one has
    // to be changed there too.
    out +=
        "<defs>\n"
        "<radialGradient id=\"face\" cx=\"50%\" cy=\"45%\" r=\"60%\">"
        "<stop offset=\"0\" stop-color=\"#2a3038\"/><stop offset=\"1\" stop-color=\"#0c0f12\"/>"
        "</radialGradient>\n"
        "<linearGradient id=\"bezel\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        "<stop offset=\"0\" stop-color=\"#9aa3ab\"/><stop offset=\"1\" stop-color=\"#30363c\"/>"
        "</linearGradient>\n"
        "<filter id=\"glow\" x=\"-50%\" y=\"-50%\" width=\"200%\" height=\"200%\">"
        "<feGaussianBlur stdDeviation=\"3\" result=\"b\"/>"
        "<feMerge><feMergeNode in=\"b\"/><feMergeNode in=\"SourceGraphic\"/></feMerge>"
        "</filter>\n"
        "</defs>\n";
    add(out, "<rect width=\"%d\" height=\"%d\" rx=\"28\" fill=\"#07090b\"/>\n", kWidth, kHeight);
    speedometer(out, gauges);
    tachometer(out, gauges);
    smallDisplay(out, gauges);
    coolantGauge(out, gauges);
    lampRow(out, gauges, names);
    add(out,
        "<text x=\"%d\" y=\"%d\" font-family=\"%s\" font-size=\"12\" fill=\"#6f7780\" "
        "text-anchor=\"middle\">",
        kWidth / 2, kHeight - 6, kFont);
    // The caption may be of any length and hold markup characters, so it is escaped and does not
    // pass through the buffer of add.
    out += escaped(caption);
    out += "</text>\n</svg>\n";
    return out;
}
