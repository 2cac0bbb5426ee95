/*
 * Draws a plotSeries as one SVG text: three gauge charts on top, lanes of bars for lamps, alert
 * and anomalies below, and a time axis at the foot. plotSvg first folds the buckets into cells, at
 * most one per pixel column, and the traces and lanes are drawn from those cells, while stretches
 * and ticks are placed by exact time through xOf. Both use the same span_us, which keeps them
 * aligned. Each helper appends to the one output string, so the order of calls is also the
 * painting order, with later elements on top.
 */
#include "plotsvg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "framestale.h"
#include "monoclock.h"
#include "shownname.h"

namespace {

// The picture's geometry, in pixels: one column of the time axis each.
constexpr int kWidth = 1160;
constexpr int kLeft = 90;
constexpr int kColumns = 1000;
constexpr int kRight = kLeft + kColumns;
constexpr int kChartTop = 50;
constexpr int kChartHeight = 150;
constexpr int kChartGap = 30;
constexpr int kLaneHeight = 16;
constexpr int kLampLanes = 7;  // the flags 0x01 to 0x40 of setLamps

struct chart {
    const char* m_name;   // the data-gauge attribute
    const char* m_label;  // the axis' label, with its unit
    const char* m_colour;
    unsigned int m_known;  // tovradec::kKnow* bit
    int m_top;
    // Both ends of the scale are 0 until valueRange sets them; yOf divides by their difference, so
    // valueRange has to run first.
    double m_low;
    double m_high;
};

// One column's worth of buckets merged.
struct cell {
    int m_column;
    plotBucket m_bucket;
};

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...)
{
    // One call adds at most 511 bytes and cuts the rest. Text of unbounded length, such as a
    // trace's points or the heading, is therefore appended to the string directly.
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) {
        out.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
    }
}

// A round step (1, 2 or 5 times a power of ten) that cuts range into about
// parts pieces.
double niceStep(double range, int parts)
{
    // range must be above 0 for the logarithm. A range of 97 in 4 parts gives rough 24.25 and
    // power 10; 10 and 20 are too small, so the step is 50.
    const double rough = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    // Reached when rough lies above 5 times the power: 300 in 4 parts is 75, which gives 100.
    return 10 * power;
}

// Seconds between the time axis' ticks: about ten of them over span_s.
double timeStep(double span_s)
{
    for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0,
                        3600.0, 7200.0, 10800.0, 21600.0, 43200.0, 86400.0}) {
        // The first step that needs ten intervals or fewer wins: 95 s is too long for 5 s steps
        // (19) and gets 10 s steps (9.5). Spans above ten days outrun the table and fall to
        // niceStep.
        if (span_s / step <= 10) {
            return step;
        }
    }
    return niceStep(span_s, 10);
}

// Shows us in the machine's local time zone, with the fraction of a second dropped.
std::string wallClock(int64_t us, const char* format)
{
    const time_t seconds = static_cast<time_t>(us / kUsPerSecond);
    tm local;
    localtime_r(&seconds, &local);
    char text[64];
    strftime(text, sizeof text, format, &local);
    return text;
}

// The buckets by pixel column: each column gets the buckets that start in it.
std::vector<cell> cellsOf(const plotSeries& series, int64_t span_us)
{
    std::vector<cell> cells;
    const std::vector<plotBucket>& buckets = series.buckets();
    for (const plotBucket& bucket : buckets) {
        if (bucket.m_samples == 0) {
            continue;
        }
        // The column follows the bucket's first sample, not the bucket's nominal start. In a 60 s
        // span, a first sample 30 s in lands in column 500.
        const int64_t offset = bucket.m_first_us - series.startUs();
        int column =
            static_cast<int>(static_cast<double>(offset) * kColumns / static_cast<double>(span_us));
        // A sample at the very end of the span computes to column 1000, one past the last, and is
        // pulled back to 999.
        column = std::min(std::max(column, 0), kColumns - 1);
        // Buckets come in time order, so a column already in use can only be that of the last
        // cell.
        if (!cells.empty() && cells.back().m_column == column) {
            cells.back().m_bucket.merge(bucket);
        } else {
            cells.push_back({column, bucket});
        }
    }
    return cells;
}

// Uses the same scale as cellsOf, but keeps the fraction and does not clamp.
double xOf(const plotSeries& series, int64_t span_us, int64_t time_us)
{
    return kLeft + static_cast<double>(time_us - series.startUs()) * kColumns /
                       static_cast<double>(span_us);
}

// The least and the most of chart c's gauge in bucket b.
void extremes(const plotBucket& b, const chart& c, double& least, double& most)
{
    least = b.m_coolant_min;
    most = b.m_coolant_max;
    if (c.m_known == tovradec::kKnowSpeed) {
        least = b.m_mph_min;
        most = b.m_mph_max;
    } else if (c.m_known == tovradec::kKnowRpm) {
        least = b.m_rpm_min;
        most = b.m_rpm_max;
    }
}

// Sets c's scale from the columns where its gauge is known, rounded outward to whole steps. A
// gauge that was not known anywhere gets 0 to 10.
void valueRange(const std::vector<cell>& cells, chart& c)
{
    bool any = false;
    double low = 0;
    double high = 0;
    for (const cell& each : cells) {
        const plotBucket& b = each.m_bucket;
        if ((b.m_known & c.m_known) == 0) {
            continue;
        }
        double least = 0;
        double most = 0;
        extremes(b, c, least, most);
        low = any ? std::min(low, least) : least;
        high = any ? std::max(high, most) : most;
        any = true;
    }
    // Speed and engine speed from 0; coolant around what it showed.
    if (c.m_known != tovradec::kKnowCoolant || !any) {
        low = 0;
    }
    // A flat line would leave a range of 0, which neither niceStep nor yOf can take. Coolant from
    // 88 to 92 becomes 88 to 98, the step is 5, and the scale runs from 85 to 100.
    if (high - low < 10) {
        high = low + 10;
    }
    const double step = niceStep(high - low, 4);
    c.m_low = std::floor(low / step) * step;
    c.m_high = std::ceil(high / step) * step;
}

// SVG's y grows downward, so m_low falls on the chart's bottom edge and m_high on its top.
double yOf(const chart& c, double value)
{
    return c.m_top + kChartHeight - (value - c.m_low) / (c.m_high - c.m_low) * kChartHeight;
}

void drawAxes(std::string& out, const chart& c)
{
    appendf(out,
            "<rect class=\"frame\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
            "stroke=\"#999\"/>\n",
            kLeft, c.m_top, kColumns, kChartHeight);
    appendf(out,
            "<text class=\"label\" x=\"%d\" y=\"%d\" font-weight=\"bold\" fill=\"%s\">%s</text>\n",
            kLeft, c.m_top - 6, c.m_colour, c.m_label);
    const double step = niceStep(c.m_high - c.m_low, 4);
    // The added half step keeps the top tick when repeated addition leaves value slightly above
    // m_high. A scale of 85 to 100 has step 5 and ticks at 85, 90, 95 and 100.
    for (double value = c.m_low; value <= c.m_high + step / 2; value += step) {
        const double y = yOf(c, value);
        appendf(
            out,
            "<g class=\"ytick\" data-gauge=\"%s\"><line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" "
            "y2=\"%.1f\" stroke=\"#ddd\"/><text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%g</text>"
            "</g>\n",
            c.m_name, kLeft, y, kRight, y, kLeft - 6, y + 4, value);
    }
}

// The gauge's line: the least and greatest of each column, broken where a
// stretch without frames lies between two columns or the gauge is unknown.
void drawTrace(std::string& out, const std::vector<cell>& cells, const chart& c)
{
    // Collects the points of the stroke in progress; flush writes them as one polyline and empties
    // the string, so the next point starts a new stroke.
    std::string points;
    double last_y = 0;  // of the latest point
    int64_t previous_last = -1;
    const auto flush = [&]() {
        if (!points.empty()) {
            appendf(out,
                    "<polyline class=\"trace\" data-gauge=\"%s\" fill=\"none\" stroke=\"%s\" "
                    "stroke-width=\"1.5\" points=\"",
                    c.m_name, c.m_colour);
            out += points;
            out += "\"/>\n";
            points.clear();
        }
    };
    for (const cell& each : cells) {
        const plotBucket& b = each.m_bucket;
        if ((b.m_known & c.m_known) == 0 ||
            (previous_last >= 0 && isStale(previous_last, b.m_first_us))) {
            flush();
        }
        // Updated for columns where the gauge is unknown too, because the gap test asks how long
        // no frame came, not how long the value was missing.
        previous_last = b.m_last_us;
        if ((b.m_known & c.m_known) == 0) {
            continue;
        }
        double least = 0;
        double most = 0;
        extremes(b, c, least, most);
        // The end nearer the line so far first, so that a rising or falling
        // line stays one stroke instead of a saw.
        const double x = kLeft + each.m_column + 0.5;
        // The greatest value has the smaller y. With the line at y 150 and a column reaching from
        // 100 to 140, the least (140) is nearer, so the two swap and the stroke goes 150, 140,
        // 100.
        double first = yOf(c, most);
        double second = yOf(c, least);
        if (!points.empty() && std::fabs(last_y - second) < std::fabs(last_y - first)) {
            std::swap(first, second);
        }
        appendf(points, "%s%.1f,%.1f", points.empty() ? "" : " ", x, first);
        last_y = first;
        // A column with a single value needs one point only.
        if (least != most) {
            appendf(points, " %.1f,%.1f", x, second);
            last_y = second;
        }
    }
    flush();
}

// One lane of bars: on(bucket) for each column, joined where neighbours
// agree; a bar ends at a stretch without frames.
template <typename On>
void drawLane(std::string& out, const std::vector<cell>& cells, const char* name, const char* label,
              const char* colour, int top, On on)
{
    appendf(out, "<text class=\"label\" x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n",
            kLeft - 6, top + kLaneHeight - 4, label);
    // The column where the open bar began, or -1 while none is open. bar(to) draws up to but not
    // including column to, and does nothing when no bar is open.
    int from = -1;
    int64_t previous_last = -1;
    const auto bar = [&](int to) {
        if (from >= 0) {
            appendf(out,
                    "<rect class=\"bar\" data-lane=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" "
                    "height=\"%d\" fill=\"%s\"/>\n",
                    name, kLeft + from, top + 2, std::max(1, to - from), kLaneHeight - 4, colour);
            from = -1;
        }
    };
    for (size_t i = 0; i < cells.size(); ++i) {
        const cell& each = cells[i];
        if (previous_last >= 0 && isStale(previous_last, each.m_bucket.m_first_us)) {
            // The bar ends right after the last column before the gap, not at the present one, so
            // it does not stretch across time without frames. Index i - 1 exists because
            // previous_last is set only once a cell has been passed.
            bar(cells[i - 1].m_column + 1);
        }
        previous_last = each.m_bucket.m_last_us;
        if (on(each.m_bucket)) {
            if (from < 0) {
                from = each.m_column;
            }
        } else {
            // Ending at this column lets the bar cover empty columns in between, which occur when
            // frames are sparser than pixels but not far enough apart to be a gap.
            bar(each.m_column);
        }
    }
    // Closes a bar that is still open at the last cell; without cells none is open and the 0 goes
    // unused.
    bar(cells.empty() ? 0 : cells.back().m_column + 1);
}

void drawStretches(std::string& out, const plotSeries& series, int64_t span_us,
                   const std::vector<plotStretch>& stretches, const char* name, const char* fill,
                   const char* words, int bottom)
{
    for (const plotStretch& s : stretches) {
        const double x = xOf(series, span_us, s.m_from_us);
        // At least one pixel wide, so that a short stretch in a long run can still be seen.
        const double width = std::max(1.0, xOf(series, span_us, s.m_to_us) - x);
        const double seconds = static_cast<double>(s.m_to_us - s.m_from_us) / kUsPerSecond;
        appendf(out,
                "<rect class=\"%s\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" "
                "fill-opacity=\"0.3\">"
                "<title>%s for %.1f s from %.1f s</title></rect>\n",
                name, x, kChartTop, width, bottom - kChartTop, fill, words, seconds,
                static_cast<double>(s.m_from_us - series.startUs()) / kUsPerSecond);
        // A narrower stretch has no room for the words; its title element still carries them, with
        // the length and the start.
        if (width >= 70) {
            appendf(out,
                    "<text class=\"stretch\" x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" "
                    "fill=\"#555\">%s %.1f s</text>\n",
                    x + width / 2, kChartTop + 14, words, seconds);
        }
    }
}

}  // namespace

std::string plotSvg(const plotSeries& series, const std::string& title)
{
    // At least one second, so that the divisions by the span hold for an empty series or a single
    // sample. A run of 0.2 s then fills 200 of the 1000 columns.
    const int64_t span_us = std::max<int64_t>(series.endUs() - series.startUs(), kUsPerSecond);
    const std::vector<cell> cells = cellsOf(series, span_us);
    chart charts[] = {
        {"speed", "speed (mph)", "#1f5fb4", tovradec::kKnowSpeed, kChartTop, 0, 0},
        {"rpm", "engine speed (rpm)", "#c0392b", tovradec::kKnowRpm,
         kChartTop + kChartHeight + kChartGap, 0, 0},
        {"coolant", "coolant (\u00B0C)", "#1e8449", tovradec::kKnowCoolant,
         kChartTop + 2 * (kChartHeight + kChartGap), 0, 0},
    };
    // The chart tops are 50, 230 and 410, which puts the lanes at 580. Seven lamps, the alert and
    // the anomalies take 9 lanes of 16 pixels and end at 724; the 56 below hold the axis texts and
    // the legend, for a height of 780.
    const int lanes_top = kChartTop + 3 * (kChartHeight + kChartGap) - 10;
    const int lanes_bottom = lanes_top + (kLampLanes + 2) * kLaneHeight;
    const int height = lanes_bottom + 56;

    std::string out;
    out.reserve(size_t{64} * 1024);
    appendf(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
            "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Verdana, sans-serif\" "
            "font-size=\"12\">\n"
            "<rect width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n",
            kWidth, height, kWidth, height, kWidth, height);
    std::string heading = title;
    if (!series.empty()) {
        char figures[160];
        snprintf(figures, sizeof figures,
                 " \u00B7 %s to %s \u00B7 %.1f s \u00B7 %llu frames \u00B7 %llu anomalous",
                 wallClock(series.startUs(), "%Y-%m-%d %H:%M:%S").c_str(),
                 wallClock(series.endUs(), "%H:%M:%S").c_str(),
                 static_cast<double>(series.endUs() - series.startUs()) / kUsPerSecond,
                 static_cast<unsigned long long>(series.samples()),
                 static_cast<unsigned long long>(series.anomalies()));
        heading += figures;
    } else {
        heading += " \u00B7 no frames";
    }
    // The title comes from the caller, so the heading goes through shownXml before it enters the
    // markup.
    appendf(out, "<text class=\"title\" x=\"%d\" y=\"22\" font-size=\"14\">", kLeft);
    out += shownXml(heading);
    out += "</text>\n";

    // Painted before the charts, so that the traces and bars lie over the amber.
    drawStretches(out, series, span_us, series.staleStretches(), "stale", "#ffb000",
                  "some frames stale", lanes_bottom);
    for (chart& c : charts) {
        // Has to come first: drawAxes and drawTrace both place values by the scale it sets.
        valueRange(cells, c);
        drawAxes(out, c);
        drawTrace(out, cells, c);
    }

    static const char* const kLampLabels[kLampLanes] = {
        "lamp 0x01", "lamp 0x02", "lamp 0x04", "lamp 0x08", "lamp 0x10", "lamp 0x20", "lamp 0x40"};
    for (int lamp = 0; lamp < kLampLanes; ++lamp) {
        const unsigned int bit = 1U << lamp;
        // Adding 5 skips "lamp " in the label, so that the data-lane attribute is the bare flag,
        // such as "0x01".
        drawLane(out, cells, kLampLabels[lamp] + 5, kLampLabels[lamp], "#e0a000",
                 lanes_top + lamp * kLaneHeight,
                 [bit](const plotBucket& b) { return (b.m_lamps & bit) != 0; });
    }
    drawLane(out, cells, "alert", "alert", "#c0392b", lanes_top + kLampLanes * kLaneHeight,
             [](const plotBucket& b) { return b.m_alert_on; });
    drawLane(out, cells, "anomaly", "anomalies", "#7d3c98",
             lanes_top + (kLampLanes + 1) * kLaneHeight,
             [](const plotBucket& b) { return b.m_anomalies != 0; });

    // Over everything: where no frame came at all.
    drawStretches(out, series, span_us, series.gaps(), "gap", "#888", "no frames", lanes_bottom);

    // The time axis: seconds from the start, and the wall clock under them.
    const double span_s = static_cast<double>(span_us) / kUsPerSecond;
    const double step = timeStep(span_s);
    // With ticks a day or more apart the time of day alone would not tell them apart, so the date
    // joins it.
    const char* clock = step < 60 * 60 * 24 ? "%H:%M:%S" : "%m-%d %H:%M";
    // The small allowance keeps a tick that falls on the end of the span despite rounding. A span
    // of 95 s has ticks from 0 to 90 s.
    for (double s = 0; s <= span_s + 1e-9; s += step) {
        const int64_t at = series.startUs() + static_cast<int64_t>(s * kUsPerSecond);
        const double x = xOf(series, span_us, at);
        appendf(out,
                "<g class=\"xtick\"><line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" "
                "stroke=\"#ccc\" stroke-dasharray=\"2,3\"/><text class=\"seconds\" x=\"%.1f\" "
                "y=\"%d\" text-anchor=\"middle\">%g s</text><text class=\"clock\" x=\"%.1f\" "
                "y=\"%d\" text-anchor=\"middle\" fill=\"#666\">%s</text></g>\n",
                x, kChartTop, x, lanes_bottom, x, lanes_bottom + 18, s, x, lanes_bottom + 34,
                wallClock(at, clock).c_str());
    }
    appendf(out,
            "<text x=\"%d\" y=\"%d\" fill=\"#666\">seconds from the start; wall clock below. "
            "Grey: no frames for over %g s. Amber: some frames stale.</text>\n",
            kLeft, height - 6, static_cast<double>(kStaleUs) / kUsPerSecond);
    out += "</svg>\n";
    return out;
}
