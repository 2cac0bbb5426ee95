// What a terminal can do and the control strings that do it, from the
// terminal's own terminfo description; its size, and notice of a resize.
// The only unit that knows terminfo; it loads the library (libtinfo) only
// when a description is looked up.
#ifndef TERMINAL_H
#define TERMINAL_H

#include <array>
#include <functional>
#include <string>

struct terminalSize {
    int m_columns;
    int m_rows;
};

// The colours of the eight-colour palette, in terminfo's order.
enum terminalColour { kBlack, kRed, kGreen, kYellow, kBlue, kMagenta, kCyan, kWhite };

// Control strings; an attribute the terminal lacks is an empty string.
struct terminalControls {
    std::function<std::string(int row, int column)> m_move;  // row and column from 0
    std::string m_clear;        // the whole screen, cursor to the top left
    std::string m_clear_line;   // from the cursor to the end of the line
    std::string m_hide_cursor;  // may be empty
    std::string m_show_cursor;  // may be empty
    std::string m_reset;        // all attributes off; empty: no attribute is used
    std::string m_bold;
    std::string m_dim;
    std::string m_reverse;
    bool m_colours = false;                   // the eight colours below exist
    std::array<std::string, 8> m_foreground;  // by terminalColour
    std::array<std::string, 8> m_background;  // by terminalColour
    terminalSize m_default_size{80, 24};      // the description's, for when the size is unknown
};

// Looks up the terminal type name (TERM's value) in the terminfo database.
// True, with controls filled, if the terminal can move the cursor anywhere,
// clear the screen and clear to the end of a line; false for an unknown type
// and for one that cannot (dumb, a printing terminal). *unknown, when given,
// tells the first apart: true when terminfo has no entry of that name (or no
// database at all). The terminfo library is loaded on the first call; where
// it cannot be, false with *failure, when given, set to one line naming
// dlopen or dlsym and why (empty otherwise).
bool describeTerminal(const char* name, terminalControls& controls, bool* unknown = nullptr,
                      std::string* failure = nullptr);

// The Debian package that brings the terminfo entry of a terminal type that
// the base system lacks: a terminal's own -terminfo package where it has one
// (kitty-terminfo, foot-terminfo), ncurses-term for the rest.
const char* terminfoPackageFor(const char* name);

// The size of the terminal on fd, or fallback where the terminal does not say.
terminalSize terminalSizeOf(int fd, terminalSize fallback);

// From the first call on, counts the resizes of the terminal (SIGWINCH,
// caught with SA_RESTART: a read or write goes on, a wait returns early).
void watchResizes();

// How many resizes were seen since watchResizes().
unsigned int resizesSeen();

#endif
