/*
 * Turns one view of the decoder's state into at most the given number of rows of inked text, none
 * wider than the given columns by displayWidth's count. dashboardLayout first has the helpers
 * build blocks of lines in screen order, then picks blocks by priority until the rows run out, and
 * last emits the picked ones in screen order again. The row builders adapt to the width
 * themselves, with shorter labels, compact values or dropped bars and chips, and fitted makes the
 * final cut. Nothing is remembered between calls, so the same view and size give the same lines.
 */
#include "dashboardlayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "monitorformat.h"

namespace {

// The gauge rows: a label, the value, a bar, the bar's scale. Wide rows keep
// the bar at one column for every gauge; narrow ones drop the scale, then
// the bar.
constexpr int kWideLabel = 9;
// Exactly as wide as "%5u mph %5u km/h" in gaugesOf: 5 + 5 + 5 + 5 = 20. A longer value would push
// its bar out of line with the others.
constexpr int kWideValue = 20;
constexpr int kCompactLabel = 8;
// The width of "%4u mph %3u km/h": 4 + 5 + 3 + 5 = 17.
constexpr int kCompactValue = 17;
constexpr int kGap = 2;         // between value and bar
constexpr int kScaleWidth = 7;  // " 40-140", the widest scale
constexpr int kMaxBar = 36;
constexpr int kMinWideBar = 12;
constexpr int kMinBar = 4;
// Adds up from the row format in frameTable: 5 + 2 + 8 + 2 + 7 + 2 + 9 + 2 = 37, and 5 more for
// "stale". Change both together.
constexpr int kTableWidth = 42;  // a frame table row with its "stale"

// Lower comes first when rows are few.
enum priority {
    // The order of these names is the rule itself, since dashboardLayout sorts by their values. It
    // decides only what survives on a small screen; where a block stands comes from the order in
    // which blocks are pushed.
    kSpeedFirst,
    kEngine,
    kCoolant,
    kLamps,
    kAlert,
    // With five rows even this message gives way to the five above; the sixth row shows it.
    kTrouble,  // silence, nothing received yet
    kTitleRow,
    kAnomalies,
    kDisplayRow,
    kFlags,
    kFrameTable,
    kFrameSummary,
    kHint,
    kBlank
};

// The unit of choice: its lines are shown all together or not at all, so the frame table never
// appears in part.
struct block {
    int m_priority;
    std::vector<dashboardLine> m_lines;
    bool m_summary = false;  // stands in for the frame table
};

// Bytes of the UTF-8 sequence that starts with lead.
size_t sequenceLength(unsigned char lead)
{
    // Tested from the highest lead downwards, because each range also satisfies the tests below
    // it. ASCII and stray continuation bytes both give 1, so cut moves on even in malformed text.
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// The first columns of text.
std::string cut(const std::string& text, int columns)
{
    // A byte offset that moves by whole sequences, so a character is never split: "70 °C" cut to 4
    // columns gives "70 °", which is 5 bytes. A sequence broken off at the end of the text can
    // carry it past the size, hence the min below.
    size_t at = 0;
    for (int taken = 0; at < text.size() && taken < columns; ++taken) {
        at += sequenceLength(static_cast<unsigned char>(text[at]));
    }
    return text.substr(0, std::min(at, text.size()));
}

// Pads by columns, not bytes: "  90 °C" is 8 bytes but 7 columns, so a width of 17 adds 10 spaces.
// Text already too long comes back whole; cutting is left to fitted.
std::string padded(const std::string& text, int width)
{
    const int length = displayWidth(text);
    return length >= width ? text : text + std::string(static_cast<size_t>(width - length), ' ');
}

int widthOf(const dashboardLine& line)
{
    int width = 0;
    for (const inkedText& piece : line) {
        width += displayWidth(piece.m_text);
    }
    return width;
}

// The line cut to columns.
dashboardLine fitted(const dashboardLine& line, int columns)
{
    // Pieces keep their ink and only the last one taken is shortened. A line without pieces stays
    // without any, which dashboardLayout relies on to recognise blanks.
    dashboardLine out;
    int left = columns;
    for (const inkedText& piece : line) {
        if (left <= 0) {
            break;
        }
        const std::string text = cut(piece.m_text, left);
        left -= displayWidth(text);
        out.push_back({piece.m_ink, text});
    }
    return out;
}

// The format must hold exactly one conversion for an unsigned int, and the result is cut at 31
// characters.
std::string formatted(const char* format, unsigned int value)
{
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

// A bar of width cells for value in [0, max], with eighth-cell steps.
void addBar(dashboardLine& line, double value, double max, int width, const dashboardStyle& style)
{
    static const char* const eighths[] = {"",       "\u258F", "\u258E", "\u258D",
                                          "\u258C", "\u258B", "\u258A", "\u2589"};
    // Clamped at both ends, so a value off the scale gives an empty or a full bar and never one
    // longer than width.
    const double f = value <= 0 ? 0 : (value >= max ? 1 : value / max);
    // The length in eighths of a cell. For 70 of 180 on 12 cells: 0.389 * 96 = 37.3, rounded to
    // 37, which is 4 full cells and 5 eighths.
    const int total = static_cast<int>(std::lround(f * width * 8));
    std::string filled;
    int cells = 0;
    for (; cells < total / 8; ++cells) {
        filled += style.m_utf8 ? "\u2588" : "#";
    }
    // Without UTF-8 the part cell is rounded: 4 eighths or more show "+", fewer show nothing. In
    // the second case cells must not advance, or the bar would come out one cell short, as the
    // dots below fill up to width.
    if (cells < width && total % 8 != 0) {
        filled += style.m_utf8 ? eighths[total % 8] : (total % 8 >= 4 ? "+" : "");
        if (style.m_utf8 || total % 8 >= 4) {
            ++cells;
        }
    }
    std::string rest;
    for (; cells < width; ++cells) {
        rest += style.m_utf8 ? "\u00B7" : ".";
    }
    line.push_back({ink::kBar, filled});
    line.push_back({ink::kDim, rest});
}

// One row in both of its forms; gaugeLine picks the form when it knows the columns. The labels and
// scales are bare pointers, so they have to be string literals or otherwise outlive the gauge.
struct gauge {
    const char* m_label;
    std::string m_wide;     // the value for the wide row
    std::string m_compact;  // ... and for the narrow one
    double m_value;         // on the bar, 0 when unknown
    // The bar's full length; its left end is always 0, so a scale that starts elsewhere is shifted
    // in m_value.
    double m_max;
    const char* m_scale;
};

constexpr int kWideText = kWideLabel + kWideValue + kGap;

// Wide: the gauges with their scales, and the longer labels on every row.
bool isWide(int columns)
{
    // 31 + 12 + 7 = 50 columns at least. The other rows ask this too, through labelWidth, so that
    // all labels switch width together.
    return columns >= kWideText + kMinWideBar + kScaleWidth;
}

int labelWidth(int columns)
{
    return isWide(columns) ? kWideLabel : kCompactLabel;
}

// At 50 columns the wide bar gets 50 - 31 - 7 = 12 cells, and from 74 columns on it stays at 36.
// At 49 the compact row takes over, and having no scale it leaves 49 - 26 = 23 cells for the bar.
dashboardLine gaugeLine(const gauge& g, int columns, const dashboardStyle& style)
{
    dashboardLine line;
    if (isWide(columns)) {
        line.push_back({ink::kPlain, padded(g.m_label, kWideLabel) + padded(g.m_wide, kWideValue) +
                                         std::string(kGap, ' ')});
        addBar(line, g.m_value, g.m_max, std::min(kMaxBar, columns - kWideText - kScaleWidth),
               style);
        line.push_back({ink::kDim, std::string(" ") + g.m_scale});
        return line;
    }
    // The 1 is the single space before the bar. The bar needs 26 + 4 = 30 columns; below that the
    // row is label and value alone.
    const int compactText = kCompactLabel + kCompactValue + 1;
    line.push_back(
        {ink::kPlain, padded(g.m_label, kCompactLabel) + padded(g.m_compact, kCompactValue)});
    if (columns - compactText >= kMinBar) {
        line.push_back({ink::kPlain, " "});
        addBar(line, g.m_value, g.m_max, std::min(kMaxBar, columns - compactText), style);
    }
    return line;
}

// A row of flags after the flags' value, each shown lit or dim: as wide
// chips where they fit, else as short ones, else not at all.
dashboardLine flagLine(const char* label, unsigned int flags, int count, bool known, int columns)
{
    dashboardLine line;
    line.push_back({ink::kPlain, padded(label, labelWidth(columns))});
    // The dashes carry two spaces to fill the same 4 columns as a value like 0x05, so the chips
    // don't shift when the flags become known.
    line.push_back(known ? inkedText{ink::kPlain, formatted("0x%02X", flags)}
                         : inkedText{ink::kDim, "--  "});
    const int before = widthOf(line);
    // A wide chip is 6 columns and a short one 2, each with a space between neighbours but none
    // after the last, hence the - 1. Seven lamps behind a 9 column label and the value need 13 + 3
    // + 49 - 1 = 64 columns for wide chips.
    const bool wideChips = before + 3 + 7 * count - 1 <= columns;
    if (!wideChips && before + 1 + 3 * count - 1 > columns) {
        return line;
    }
    line.push_back({ink::kPlain, wideChips ? "   " : " "});
    for (int i = 0; i < count; ++i) {
        const unsigned int flag = 1U << i;
        if (i > 0) {
            line.push_back({ink::kPlain, " "});
        }
        // Unknown flags are all dim, whatever bits the gauges happen to hold. The chip's text is
        // the mask of its bit, so i = 4 shows 10 or 0x10.
        line.push_back({known && (flags & flag) != 0 ? ink::kLit : ink::kDim,
                        formatted(wideChips ? " 0x%02X " : "%02X", flag)});
    }
    return line;
}

// A negative age, from a time later than now, counts as 0. Milliseconds are cut, not rounded: 1999
// us reads "1 ms".
std::string ageText(int64_t age_us)
{
    char text[32];
    if (age_us < 0) {
        age_us = 0;
    }
    if (age_us < kUsPerSecond) {
        snprintf(text, sizeof text, "%lld ms", static_cast<long long>(age_us / 1000));
    } else {
        snprintf(text, sizeof text, "%.1f s", static_cast<double>(age_us) / kUsPerSecond);
    }
    return text;
}

// Pieces added while they fit, the first one cut if it must be.
dashboardLine piecesThatFit(const std::vector<inkedText>& pieces, int columns)
{
    // Stops at the first piece that doesn't fit rather than trying later, shorter ones, so pieces
    // vanish from the end only. The first is taken at any width and is cut later by fitted.
    dashboardLine line;
    for (const inkedText& piece : pieces) {
        if (!line.empty() && widthOf(line) + displayWidth(piece.m_text) > columns) {
            break;
        }
        line.push_back(piece);
    }
    return line;
}

dashboardLine titleLine(const dashboardView& view, int columns)
{
    const tovradec& decoder = view.m_decoder;
    char frames[48];
    char sets[32];
    char up[32];
    snprintf(frames, sizeof frames, "   frames %llu",
             static_cast<unsigned long long>(decoder.totalCount()));
    snprintf(sets, sizeof sets, "   sets %u", decoder.setCount());
    snprintf(up, sizeof up, "   up %.0f s", static_cast<double>(view.m_up_us) / kUsPerSecond);
    return piecesThatFit({{ink::kTitle, "tovramon"},
                          {ink::kPlain, std::string("  ") + view.m_interface},
                          {ink::kPlain, frames},
                          {ink::kPlain, sets},
                          {ink::kPlain, up}},
                         columns);
}

// dashboardLayout picks the gauges by index, so their order here, speed, engine, coolant, display,
// must match the blocks there. The two buffers are reused for each gauge because the strings in it
// take copies.
std::vector<gauge> gaugesOf(const tovraGauges& g, const dashboardStyle& style)
{
    const char* const degrees = style.m_utf8 ? "\u00B0C" : " C";
    const bool speed = (g.m_known & tovradec::kKnowSpeed) != 0;
    const bool rpm = (g.m_known & tovradec::kKnowRpm) != 0;
    const bool coolant = (g.m_known & tovradec::kKnowCoolant) != 0;
    const bool display = (g.m_known & tovradec::kKnowDisplay) != 0;
    char wide[64];
    char compact[64];
    std::vector<gauge> gauges;
    if (speed) {
        snprintf(wide, sizeof wide, "%5u mph %5u km/h", g.m_mph, kmhOf(g.m_mph));
        snprintf(compact, sizeof compact, "%4u mph %3u km/h", g.m_mph, kmhOf(g.m_mph));
    } else {
        snprintf(wide, sizeof wide, "   -- mph    -- km/h");
        snprintf(compact, sizeof compact, "  -- mph  -- km/h");
    }
    gauges.push_back({"Speed", wide, compact, speed ? g.m_mph : 0.0, 180, "180"});
    if (rpm) {
        snprintf(wide, sizeof wide, "%5u rpm", g.m_rpm);
        snprintf(compact, sizeof compact, "%4u rpm", g.m_rpm);
    } else {
        snprintf(wide, sizeof wide, "   -- rpm");
        snprintf(compact, sizeof compact, "  -- rpm");
    }
    gauges.push_back({"Engine", wide, compact, rpm ? g.m_rpm : 0.0, 8000, "8000"});
    if (coolant) {
        snprintf(wide, sizeof wide, "%5d %s", g.m_coolant, degrees);
        snprintf(compact, sizeof compact, "%4d %s", g.m_coolant, degrees);
    } else {
        snprintf(wide, sizeof wide, "   -- %s", degrees);
        snprintf(compact, sizeof compact, "  -- %s", degrees);
    }
    // The scale starts at 40, so 90 degrees gives 50 of 100, half a bar. Below 40 the value is
    // negative and addBar draws it as empty.
    gauges.push_back({"Coolant", wide, compact, coolant ? g.m_coolant - 40.0 : 0.0, 100, "40-140"});
    if (display) {
        snprintf(wide, sizeof wide, "%5u", g.m_display_mph);
        snprintf(compact, sizeof compact, "%4u", g.m_display_mph);
    } else {
        snprintf(wide, sizeof wide, "   --");
        snprintf(compact, sizeof compact, "  --");
    }
    gauges.push_back({"Display", wide, compact, display ? g.m_display_mph : 0.0, 180, "180"});
    return gauges;
}

dashboardLine alertLine(const tovraGauges& g, int columns)
{
    dashboardLine line{{ink::kPlain, padded("Alert", labelWidth(columns))}};
    if (g.m_alert_on) {
        line.push_back({ink::kAlert, " ON "});
        line.push_back({ink::kPlain, formatted("  flags 0x%02X", g.m_alert)});
    } else {
        line.push_back({ink::kDim, "off"});
    }
    return line;
}

bool isStale(const dashboardView& view, int index)
{
    // The :: is needed: this overload hides the global one inside the namespace, and a plain call
    // would look no further than here.
    return ::isStale(view.m_decoder.lastSeenUs(index), view.m_now_us);
}

// Has a heading, a row for each known id, the "other" row and, where the drop count is known, one
// more. dashboardLayout weighs this height against the rows left.
std::vector<dashboardLine> frameTable(const dashboardView& view)
{
    const tovradec& decoder = view.m_decoder;
    std::vector<dashboardLine> lines;
    lines.push_back({{ink::kTitle, "Frame     count     rate        age"}});
    char line[96];
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        const int64_t last = decoder.lastSeenUs(i);
        const std::string age = last < 0 ? "never" : ageText(view.m_now_us - last);
        char rate[32] = "-";
        // The shown rate also depends on when the frame was last seen, not just on the decoder's
        // figure. It is in thousandths, so 12345 reads "12.3/s"; zero leaves the "-".
        const uint32_t shown = shownRateMilliHz(decoder.rateMilliHz(i), last, view.m_now_us);
        if (shown != 0) {
            snprintf(rate, sizeof rate, "%.1f/s", shown / 1000.0);
        }
        snprintf(line, sizeof line, "0x%03X  %8u  %7s  %9s  ",
                 static_cast<unsigned int>(tovradec::kIds[i]), decoder.frameCount(i), rate,
                 age.c_str());
        dashboardLine row{{ink::kPlain, line}};
        if (isStale(view, i)) {
            row.push_back({ink::kWarning, "stale"});
        }
        lines.push_back(row);
    }
    // The widths differ so that the counts end in the same column: 7 + 8 here, 8 + 7 for "dropped"
    // and 5 + 2 + 8 in the rows above all make 15.
    snprintf(line, sizeof line, "other  %8u", decoder.unknownCount());
    lines.push_back({{ink::kPlain, line}});
    // A negative count means not known and gives no row; zero is shown, but without the warning.
    if (view.m_dropped >= 0) {
        snprintf(line, sizeof line, "dropped %7lld", static_cast<long long>(view.m_dropped));
        dashboardLine row{{ink::kPlain, line}};
        if (view.m_dropped != 0) {
            row.push_back({ink::kWarning, "  by the kernel"});
        }
        lines.push_back(row);
    }
    return lines;
}

// The frame table in one line: the count, and which frames are stale or
// were never seen.
dashboardLine frameSummary(const dashboardView& view, int columns)
{
    const tovradec& decoder = view.m_decoder;
    std::string stale;
    std::string never;
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        const std::string id = formatted(" 0x%03X", static_cast<unsigned int>(tovradec::kIds[i]));
        // Tested before staleness, so an id lands in one list only and one never seen isn't called
        // stale.
        if (decoder.lastSeenUs(i) < 0) {
            never += id;
        } else if (isStale(view, i)) {
            stale += id;
        }
    }
    char count[32];
    snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(decoder.totalCount()));
    dashboardLine line{{ink::kPlain, padded("Frames", labelWidth(columns))}, {ink::kPlain, count}};
    // Stale ids go before the never seen ones, so on a narrow screen the cut takes the latter
    // first.
    if (!stale.empty()) {
        line.push_back({ink::kWarning, "  stale" + stale});
    }
    if (!never.empty()) {
        line.push_back({ink::kDim, "  never" + never});
    }
    if (stale.empty() && never.empty()) {
        line.push_back({ink::kDim, "  none stale"});
    }
    return line;
}

// The anomalies, then the bus's state, counters and error frames where
// anything said them: on one line, which every size that shows anomalies
// shows. A troubled bus is an anomaly: "none" never hides it.
dashboardLine anomalyLine(const tovradec& decoder, const busTally* bus)
{
    dashboardLine line{{ink::kPlain, "Anomalies"}};
    const bool troubled = bus != nullptr && (bus->troubled() || bus->m_no_ack != 0);
    if (decoder.anomaliesSeen() == 0 && !troubled) {
        line.push_back({ink::kDim, "  none"});
    }
    // One bit per kind, used as the key for the name and the count alike. Kinds not seen are left
    // out to keep the line short.
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        if ((decoder.anomaliesSeen() & bit) != 0) {
            line.push_back({ink::kPlain, "  "});
            line.push_back({ink::kError, tovradec::anomalyName(bit)});
            line.push_back({ink::kPlain, formatted(" %u", decoder.anomalyCount(bit))});
        }
    }
    // bus may be null, and then the line ends with the decoder's own anomalies.
    if (bus == nullptr || (!bus->m_has_state && bus->m_error_frames == 0)) {
        return line;
    }
    line.push_back({ink::kPlain, "  Bus "});
    if (bus->m_has_state) {
        line.push_back(
            {bus->troubled() ? ink::kError : ink::kPlain, bushealth::stateName(bus->m_state)});
    }
    char text[64];
    if (bus->m_has_counters) {
        snprintf(text, sizeof text, "  tx %u rx %u", bus->m_tx_errors, bus->m_rx_errors);
        line.push_back({ink::kPlain, text});
    }
    if (bus->m_no_ack != 0) {
        snprintf(text, sizeof text, "  no ACK %llu",
                 static_cast<unsigned long long>(bus->m_no_ack));
        line.push_back({ink::kError, text});
    }
    if (bus->m_error_frames != 0) {
        snprintf(text, sizeof text, "  %llu error frame%s",
                 static_cast<unsigned long long>(bus->m_error_frames),
                 bus->m_error_frames == 1 ? "" : "s");
        line.push_back({ink::kPlain, text});
    }
    return line;
}

// Silence, or how to end; its priority with it.
block statusBlock(const dashboardView& view, int columns)
{
    // Tested first, so that an age is worked out only once a frame has been counted.
    if (view.m_decoder.totalCount() == 0) {
        const std::string said = std::string("Nothing received on ") + view.m_interface + " yet.";
        const std::string hint = " Is the sender running and the interface up?";
        dashboardLine line{{ink::kWarning, said}};
        // The hint is shown whole or dropped, never cut in the middle.
        if (displayWidth(said) + displayWidth(hint) <= columns) {
            line.push_back({ink::kPlain, hint});
        }
        return {kTrouble, {line}};
    }
    if (::isStale(view.m_last_frame_us, view.m_now_us)) {
        return {kTrouble,
                {{{ink::kWarning, "Nothing received for " +
                                      ageText(view.m_now_us - view.m_last_frame_us) + "."}}}};
    }
    // As kHint this yields to all but blank lines, while the messages above outrank even the
    // title.
    return {kHint, {{{ink::kDim, "Ctrl-C ends"}}}};
}

}  // namespace

// Counts code points as one column each, so texts laid out here must keep to characters of single
// width.
int displayWidth(const std::string& text)
{
    int width = 0;
    for (const char c : text) {
        // Continuation bytes take no column of their own.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string plainText(const dashboardLine& line)
{
    std::string text;
    for (const inkedText& piece : line) {
        text += piece.m_text;
    }
    return text;
}

// The priorities at work, on a healthy bus: 3 rows show speed, engine and coolant. 10 rows show
// the nine blocks up to the flags, and the one row left is too little for the table, so the
// summary takes it and the hint is dropped.
std::vector<dashboardLine> dashboardLayout(const dashboardView& view, int columns, int rows,
                                           const dashboardStyle& style)
{
    if (columns <= 0 || rows <= 0) {
        return {};
    }
    const tovraGauges& g = view.m_decoder.gauges();
    const std::vector<gauge> gauges = gaugesOf(g, style);
    const bool display = (g.m_known & tovradec::kKnowDisplay) != 0;
    // One line without pieces. It costs a row like any other, but has the lowest priority, so
    // spacing only uses rows that nothing else wants.
    const block blank{kBlank, {dashboardLine()}};

    // In the order of the screen.
    std::vector<block> blocks;
    blocks.push_back({kTitleRow, {titleLine(view, columns)}});
    blocks.push_back(blank);
    blocks.push_back({kSpeedFirst, {gaugeLine(gauges[0], columns, style)}});
    blocks.push_back({kEngine, {gaugeLine(gauges[1], columns, style)}});
    blocks.push_back({kCoolant, {gaugeLine(gauges[2], columns, style)}});
    blocks.push_back({kDisplayRow, {gaugeLine(gauges[3], columns, style)}});
    blocks.push_back(blank);
    blocks.push_back(
        {kLamps,
         {flagLine("Lamps", g.m_lamps, 7, (g.m_known & tovradec::kKnowLamps) != 0, columns)}});
    blocks.push_back({kFlags, {flagLine("Flags", g.m_display_flags, 6, display, columns)}});
    blocks.push_back({kAlert, {alertLine(g, columns)}});
    blocks.push_back(blank);
    // Left out on narrow screens rather than cut, since a cut would lose the "stale" marks; the
    // summary then takes its place.
    if (columns >= kTableWidth) {
        blocks.push_back({kFrameTable, frameTable(view)});
    }
    blocks.push_back({kFrameSummary, {frameSummary(view, columns)}, true});
    blocks.push_back(blank);
    blocks.push_back({kAnomalies, {anomalyLine(view.m_decoder, view.m_bus)}});
    blocks.push_back(blank);
    blocks.push_back(statusBlock(view, columns));

    // The most important blocks that fit; the summary only without the table.
    std::vector<size_t> order(blocks.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Sorts indexes, so blocks itself stays in screen order for the last loop. Blanks share one
    // priority, and the stable sort hands spare rows to the upper ones first.
    std::stable_sort(order.begin(), order.end(), [&blocks](size_t a, size_t b) {
        return blocks[a].m_priority < blocks[b].m_priority;
    });
    std::vector<bool> chosen(blocks.size(), false);
    bool table = false;
    size_t left = static_cast<size_t>(rows);
    for (const size_t i : order) {
        const block& b = blocks[i];
        // A block too tall is passed over, not the end of the search, so smaller ones after it can
        // still use the rows. Testing table works only because kFrameTable sorts before
        // kFrameSummary; the other way round both would be shown.
        if ((b.m_summary && table) || b.m_lines.size() > left) {
            continue;
        }
        chosen[i] = true;
        left -= b.m_lines.size();
        table = table || b.m_priority == kFrameTable;
    }

    std::vector<dashboardLine> screen;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!chosen[i]) {
            continue;
        }
        // No blank at the top, and never two in a row.
        if (blocks[i].m_priority == kBlank && (screen.empty() || screen.back().empty())) {
            continue;
        }
        for (const dashboardLine& line : blocks[i].m_lines) {
            // The one place where width is enforced for all lines; the builders may return longer
            // ones.
            screen.push_back(fitted(line, columns));
        }
    }
    return screen;
}
