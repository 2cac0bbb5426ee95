/*
 * Turns the dashboard's inked lines into the bytes that show them on one terminal, and keeps track
 * of what is on the screen. begin() must follow a successful open() and come before draw(), since
 * it takes the first size and starts the watch for resizes. draw() lays the view out for the
 * current size and overwrites the old lines in place, and end() uses the count of drawn lines to
 * place the cursor. The methods return strings and leave the writing to the caller.
 */
#include "dashboardscreen.h"

#include <unistd.h>

namespace {

// What turns an ink on, on this terminal; empty for plain text.
std::string inkOn(ink what, const terminalControls& c)
{
    if (c.m_reset.empty()) {
        return std::string();  // no way back to plain text
    }
    switch (what) {
    case ink::kPlain: return std::string();
    case ink::kTitle: return c.m_bold;
    case ink::kDim: return c.m_dim;
    case ink::kBar: return c.m_colours ? c.m_foreground[kCyan] : std::string();
    case ink::kLit:
        return c.m_colours ? c.m_bold + c.m_foreground[kBlack] + c.m_background[kYellow]
                           : c.m_reverse;
    // Without colours a lamp is only reversed, so the added bold is what sets the alert apart.
    case ink::kAlert:
        return c.m_colours ? c.m_bold + c.m_foreground[kWhite] + c.m_background[kRed]
                           : c.m_bold + c.m_reverse;
    case ink::kWarning: return c.m_colours ? c.m_bold + c.m_foreground[kYellow] : c.m_bold;
    case ink::kError: return c.m_colours ? c.m_bold + c.m_foreground[kRed] : c.m_bold;
    }
    return std::string();
}

}  // namespace

std::string drawnScreen(const std::vector<dashboardLine>& screen, const terminalControls& controls,
                        terminalSize size, size_t drawn_before)
{
    std::string out;
    // A negative row count becomes 0 here, as the cast alone would make it a huge number.
    const size_t rows = static_cast<size_t>(size.m_rows > 0 ? size.m_rows : 0);
    size_t row = 0;
    for (; row < screen.size() && row < rows; ++row) {
        out += controls.m_move(static_cast<int>(row), 0);
        int width = 0;
        for (const inkedText& piece : screen[row]) {
            const std::string on = inkOn(piece.m_ink, controls);
            out += on;
            out += piece.m_text;
            if (!on.empty()) {
                out += controls.m_reset;
            }
            width += displayWidth(piece.m_text);
        }
        // A full line leaves the cursor in the last column: clearing there
        // would take the last character.
        if (width < size.m_columns) {
            out += controls.m_clear_line;
        }
    }
    // If 20 lines were drawn before and 15 now, rows 15 to 19 still hold old text and are cleared
    // here.
    for (; row < drawn_before && row < rows; ++row) {
        out += controls.m_move(static_cast<int>(row), 0);
        out += controls.m_clear_line;
    }
    return out;
}

bool dashboardScreen::open(int fd, const char* term)
{
    if (isatty(fd) == 0 || !describeTerminal(term, m_controls, &m_unknown_type, &m_load_failure)) {
        return false;
    }
    m_fd = fd;
    return true;
}

std::string dashboardScreen::begin()
{
    watchResizes();
    // The count is read before the size: a resize between the two leaves resized() true, and the
    // next draw measures again.
    m_resizes = resizesSeen();
    m_size = terminalSizeOf(m_fd, m_controls.m_default_size);
    m_drawn = 0;
    return m_controls.m_clear + m_controls.m_hide_cursor;
}

bool dashboardScreen::resized() const
{
    return resizesSeen() != m_resizes;
}

std::string dashboardScreen::draw(const dashboardView& view, const dashboardStyle& style)
{
    std::string out;
    if (resized()) {
        m_resizes = resizesSeen();
        const terminalSize size = terminalSizeOf(m_fd, m_controls.m_default_size);
        if (size.m_columns != m_size.m_columns || size.m_rows != m_size.m_rows) {
            // What the terminal kept of the old screen is where it chose.
            out += m_controls.m_clear;
            // The cleared screen holds no old lines, so drawnScreen() has none to wipe.
            m_drawn = 0;
            m_size = size;
        }
    }
    const std::vector<dashboardLine> screen =
        dashboardLayout(view, m_size.m_columns, m_size.m_rows, style);
    out += drawnScreen(screen, m_controls, m_size, m_drawn);
    m_drawn = screen.size();
    return out;
}

std::string dashboardScreen::end() const
{
    std::string out;
    // Rows count from 0: after 10 lines on 24 rows the cursor goes to row 10, just below them.
    // With all 24 in use, the newline on the last row scrolls the screen up to make a free line.
    if (m_drawn < static_cast<size_t>(m_size.m_rows)) {
        out = m_controls.m_move(static_cast<int>(m_drawn), 0);
    } else {
        out = m_controls.m_move(m_size.m_rows - 1, 0) + "\n";
    }
    return out + m_controls.m_show_cursor;
}
