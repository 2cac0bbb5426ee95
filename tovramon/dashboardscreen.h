// The dashboard on a terminal: whether the terminal on standard output can
// show it, and the bytes that draw it there at the terminal's size, redrawn
// in place and cleared after a resize.
#ifndef DASHBOARDSCREEN_H
#define DASHBOARDSCREEN_H

#include <string>
#include <vector>

#include "dashboardlayout.h"
#include "terminal.h"

// The bytes that put screen on a terminal of size, from the top left, each
// line's rest cleared, and the lines from drawn_before on cleared where the
// screen has fewer lines now.
std::string drawnScreen(const std::vector<dashboardLine>& screen, const terminalControls& controls,
                        terminalSize size, size_t drawn_before);

class dashboardScreen {
public:
    // True when fd is a terminal whose type (term, TERM's value) can move
    // the cursor: then the dashboard can be drawn on it.
    bool open(int fd, const char* term);

    // After an open that failed on a terminal: true when terminfo has no
    // entry for its type.
    bool unknownType() const { return m_unknown_type; }
    // After an open that failed on a terminal: the line saying why terminfo
    // could not be loaded (dlopen, dlsym), or empty.
    const std::string& loadFailure() const { return m_load_failure; }

    // Clears the screen and hides the cursor; resizes are noticed from now on.
    std::string begin();

    // True when the terminal was resized since the last draw.
    bool resized() const;

    // The dashboard at the terminal's size now.
    std::string draw(const dashboardView& view, const dashboardStyle& style);

    // The cursor on the line below the dashboard, and shown again.
    std::string end() const;

private:
    int m_fd = -1;
    terminalControls m_controls;
    terminalSize m_size{0, 0};
    unsigned int m_resizes = 0;  // resizesSeen() at the latest draw
    size_t m_drawn = 0;          // lines on the screen
    bool m_unknown_type = false;
    std::string m_load_failure;
};

#endif
