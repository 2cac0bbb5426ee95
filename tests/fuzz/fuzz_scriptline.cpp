// Fuzzes the drive script's line parser with arbitrary bytes (NUL, control
// characters, overlong lines included). Whatever the line, the result must
// keep the parser's promises:
//   - a refused line has a reason and names no value; the reason is
//     printable ASCII (what a line repeats is escaped) and short (long words
//     are cut);
//   - a line of values names only values the cluster can show (gauges
//     within their limits, flags within their masks), and counts at most one
//     clamp per word;
//   - a wait is finite and within 0 to 1,000,000 s, and its line starts
//     with the word "wait";
//   - a skipped line has no word before a comment;
//   - the same line parses the same way again (no hidden state).
#include "fuzz_check.h"
#include "scriptline.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The first word of a line, by the documented blanks and comment rule.
std::string firstWord(const std::string& line, size_t& words)
{
    std::string first;
    words = 0;
    size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
        if (i == line.size() || line[i] == '#') {
            break;
        }
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) {
            ++i;
        }
        if (words++ == 0) {
            first = line.substr(start, i - start);
        }
    }
    return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const scriptLine line = parseScriptLine(text);
    size_t words = 0;
    const std::string first = firstWord(text, words);
    const bool overlong = text.size() > kMaxScriptLine;
    switch (line.m_kind) {
    case scriptLine::kBad:
        FUZZ_CHECK(!line.m_reason.empty(), "a refusal without a reason");
        FUZZ_CHECK(line.m_change.m_given == 0, "a refused line names values");
        for (const char c : line.m_reason) {
            FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a reason with the byte 0x%02X",
                       static_cast<unsigned char>(c));
        }
        // The longest repeats two words of 40 bytes, each byte shown as \xHH.
        FUZZ_CHECK(line.m_reason.size() <= 400, "a reason of %zu bytes", line.m_reason.size());
        break;
    case scriptLine::kSkip:
        FUZZ_CHECK(!overlong && words == 0, "a line with %zu words skipped", words);
        break;
    case scriptLine::kWait:
        FUZZ_CHECK(!overlong && first == "wait" && words == 2, "a wait from '%s'", first.c_str());
        FUZZ_CHECK(std::isfinite(line.m_wait) && line.m_wait >= 0 && line.m_wait <= 1e6, "wait %g",
                   line.m_wait);
        break;
    case scriptLine::kValues: {
        FUZZ_CHECK(!overlong && words > 0 && first != "wait", "values from '%s'", first.c_str());
        FUZZ_CHECK(line.m_change.m_given != 0, "a line of values names none");
        FUZZ_CHECK(line.m_clamped <= words, "%u clamps in %zu words", line.m_clamped, words);
        const driveValues& v = line.m_change.m_values;
        FUZZ_CHECK(v.m_mph <= 255 && v.m_display_mph <= 255 && v.m_rpm <= 7000 &&
                       v.m_coolant <= 136,
                   "out of range: %u mph, figure %u, %u rpm, %u C", v.m_mph, v.m_display_mph,
                   v.m_rpm, v.m_coolant);
        FUZZ_CHECK(
            (v.m_lamps & ~0x7FU) == 0 && (v.m_display & ~0x3FU) == 0 && (v.m_alert & ~0x07U) == 0,
            "unknown flags: lamps %#x display %#x alert %#x", v.m_lamps, v.m_display, v.m_alert);
        break;
    }
    }
    const scriptLine again = parseScriptLine(text);
    FUZZ_CHECK(again.m_kind == line.m_kind && again.m_reason == line.m_reason &&
                   again.m_change.m_given == line.m_change.m_given &&
                   again.m_change.m_values == line.m_change.m_values,
               "the same line parsed two ways");
    return 0;
}
