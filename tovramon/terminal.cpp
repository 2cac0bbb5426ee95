/*
 * Looks up what a terminal type can do, asks for a terminal's size and counts its resizes.
 * describeTerminal() loads the terminfo description, copies what it needs into terminalControls
 * and frees the description again, so the result does not depend on the library's current terminal
 * entry. The size and the resizes are independent of that: terminalSizeOf() asks the descriptor,
 * and the handler that watchResizes() installs does no more than raise a counter, which
 * resizesSeen() reads.
 */
#include "terminal.h"

#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

// Last: term.h defines a macro for every capability's long name.
#include <curses.h>
#include <term.h>

namespace {

// A count and not a flag: a reader compares it with the value it saw last, and nothing has to be
// cleared while a signal may arrive. The type is one that a handler may write.
volatile sig_atomic_t g_resizes = 0;

void onResize(int)
{
    g_resizes = g_resizes + 1;
}

// A string capability of the current description; empty where it has none.
std::string stringCapability(const char* name)
{
    // tigetstr takes a char* for historical reasons; it does not write to it.
    const char* value = tigetstr(const_cast<char*>(name));
    // Terminfo has two failures: null for a capability the terminal lacks, and -1 cast to a
    // pointer for a name that is not a string capability. The second must not be read as text.
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {
        return std::string();
    }
    return value;
}

int numberCapability(const char* name)
{
    // Negative when the number is absent or the name is wrong, so callers test for the least value
    // they can use.
    return tigetnum(const_cast<char*>(name));
}

bool flagCapability(const char* name)
{
    return tigetflag(const_cast<char*>(name)) > 0;
}

// A parameterised capability with two numbers filled in.
std::string withParameters(const std::string& pattern, int first, int second)
{
    const char* value = tiparm(pattern.c_str(), first, second);
    // Copied at once, because the library may reuse its buffer at the next expansion.
    return value != nullptr ? value : std::string();
}

std::string withParameter(const std::string& pattern, int value)
{
    const char* filled = tiparm(pattern.c_str(), value);
    return filled != nullptr ? filled : std::string();
}

}  // namespace

// controls is written only on success; a caller's fallback values survive a false return.
bool describeTerminal(const char* name, terminalControls& controls)
{
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    int error = 0;
    // The size comes from terminalSizeOf; no descriptor is asked here.
    if (setupterm(name, -1, &error) != OK) {
        return false;
    }
    TERMINAL* const description = cur_term;
    const std::string address = stringCapability("cup");
    terminalControls found;
    found.m_clear = stringCapability("clear");
    found.m_clear_line = stringCapability("el");
    // Hard-copy and generic types (dumb, network and the like) cannot be drawn on.
    const bool drawable = !address.empty() && !found.m_clear.empty() && !found.m_clear_line.empty() &&
                          !flagCapability("hc") && !flagCapability("gn");
    found.m_hide_cursor = stringCapability("civis");
    found.m_show_cursor = stringCapability("cnorm");
    found.m_reset = stringCapability("sgr0");
    found.m_bold = stringCapability("bold");
    found.m_dim = stringCapability("dim");
    found.m_reverse = stringCapability("rev");
    const std::string foreground = stringCapability("setaf");
    const std::string background = stringCapability("setab");
    // Both colour strings are needed as well as the count, so that the table below is either
    // filled for both foreground and background or left alone.
    found.m_colours = numberCapability("colors") >= 8 && !foreground.empty() && !background.empty();
    if (found.m_colours) {
        for (int colour = kBlack; colour <= kWhite; ++colour) {
            found.m_foreground[colour] = withParameter(foreground, colour);
            found.m_background[colour] = withParameter(background, colour);
        }
    }
    const int columns_known = numberCapability("cols");
    const int rows_known = numberCapability("lines");
    if (columns_known > 0 && rows_known > 0) {
        found.m_default_size = terminalSize{columns_known, rows_known};
    }
    // The lambda holds its own copy of the pattern, since it is called after the description has
    // been freed.
    found.m_move = [address](int row, int column) { return withParameters(address, row, column); };
    // Must come after the last capability is read, and before the return below, so that a type
    // that cannot be drawn on is freed too.
    del_curterm(description);
    if (!drawable) {
        return false;
    }
    controls = found;
    return true;
}

terminalSize terminalSizeOf(int fd, terminalSize fallback)
{
    winsize size;
    std::memset(&size, 0, sizeof size);
    // The call can succeed and still report 0 by 0, as on a serial line whose size was not set, so
    // both numbers must be positive before they are used.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        return terminalSize{size.ws_col, size.ws_row};
    }
    return fallback;
}

void watchResizes()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onResize;
    // Reads and writes that a resize interrupts are resumed. Waits such as poll() and nanosleep()
    // still end early with EINTR, whatever this flag says.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

unsigned int resizesSeen()
{
    return static_cast<unsigned int>(g_resizes);
}
