#include "terminal.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ondemand.h"

// Last: term.h defines a macro for every capability's long name.
#include <curses.h>
#include <term.h>

namespace {

#define TERMINAL_TEXT(x) #x
#define TERMINAL_SONAME(major) "libtinfo.so." TERMINAL_TEXT(major)
// The library is loaded when a description is first looked up, not at
// start-up: most runs draw on no terminal and would pay for loading it.
const char kLibrary[] = TERMINAL_SONAME(NCURSES_VERSION_MAJOR);

// The calls of terminfo this unit makes.
struct tinfoCalls {
    decltype(&setupterm) m_setupterm = nullptr;
    decltype(&tigetstr) m_tigetstr = nullptr;
    decltype(&tigetnum) m_tigetnum = nullptr;
    decltype(&tigetflag) m_tigetflag = nullptr;
    decltype(&tiparm) m_tiparm = nullptr;
    decltype(&tputs) m_tputs = nullptr;
    decltype(&del_curterm) m_del_curterm = nullptr;
    TERMINAL** m_cur_term = nullptr;  // the description setupterm made current
};

bool load(tinfoCalls& calls, std::string& failure)
{
    onDemandLibrary library;
    if (!library.open(kLibrary, "Debian's libtinfo6 reads terminfo", failure)) {
        return false;
    }
    return library.take("setupterm", calls.m_setupterm, failure) &&
           library.take("tigetstr", calls.m_tigetstr, failure) &&
           library.take("tigetnum", calls.m_tigetnum, failure) &&
           library.take("tigetflag", calls.m_tigetflag, failure) &&
           library.take("tiparm", calls.m_tiparm, failure) &&
           library.take("tputs", calls.m_tputs, failure) &&
           library.take("del_curterm", calls.m_del_curterm, failure) &&
           library.take("cur_term", calls.m_cur_term, failure);
}

// Loaded once and kept for the rest of the run; nullptr, with failure set,
// where it cannot be.
const tinfoCalls* tinfo(std::string& failure)
{
    static std::string load_failure;
    static const tinfoCalls* const loaded = [] {
        static tinfoCalls calls;
        return load(calls, load_failure) ? &calls : nullptr;
    }();
    failure = load_failure;
    return loaded;
}

const tinfoCalls* g_tinfo = nullptr;  // set by describeTerminal, for the helpers below

volatile sig_atomic_t g_resizes = 0;
std::string* g_sink = nullptr;  // where tputs puts its characters

int putIntoSink(int c)
{
    g_sink->push_back(static_cast<char>(c));
    return c;
}

// A capability as sent: the padding it asks for ($<5>) is dropped, as
// tputs drops it for an unknown line speed.
std::string asSent(const char* value)
{
    std::string sent;
    if (value != nullptr) {
        g_sink = &sent;
        g_tinfo->m_tputs(value, 1, putIntoSink);
        g_sink = nullptr;
    }
    return sent;
}

void onResize(int)
{
    g_resizes = g_resizes + 1;
}

// A string capability of the current description; empty where it has none.
std::string stringCapability(const char* name)
{
    // tigetstr takes a char* for historical reasons; it does not write to it.
    const char* value = g_tinfo->m_tigetstr(const_cast<char*>(name));
    // (char*)-1: the name is no string capability.
    if (value == nullptr || reinterpret_cast<uintptr_t>(value) == UINTPTR_MAX) {
        return std::string();
    }
    return value;
}

int numberCapability(const char* name)
{
    return g_tinfo->m_tigetnum(const_cast<char*>(name));
}

bool flagCapability(const char* name)
{
    return g_tinfo->m_tigetflag(const_cast<char*>(name)) > 0;
}

// A parameterised capability with its numbers filled in, as sent.
std::string withParameters(const std::string& pattern, int first, int second)
{
    return asSent(g_tinfo->m_tiparm(pattern.c_str(), first, second));
}

std::string withParameter(const std::string& pattern, int value)
{
    return asSent(g_tinfo->m_tiparm(pattern.c_str(), value));
}

}  // namespace

bool describeTerminal(const char* name, terminalControls& controls, bool* unknown,
                      std::string* failure)
{
    if (unknown != nullptr) {
        *unknown = false;
    }
    if (failure != nullptr) {
        failure->clear();
    }
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    std::string load_failure;
    g_tinfo = tinfo(load_failure);
    if (g_tinfo == nullptr) {
        if (failure != nullptr) {
            *failure = load_failure;
        }
        return false;
    }
    int error = 0;
    // The size comes from terminalSizeOf; no descriptor is asked here.
    if (g_tinfo->m_setupterm(name, -1, &error) != OK) {
        // 1: a hard-copy terminal, which terminfo knows; 0 and -1: no entry.
        if (unknown != nullptr) {
            *unknown = error != 1;
        }
        return false;
    }
    TERMINAL* const description = *g_tinfo->m_cur_term;
    const std::string address = stringCapability("cup");
    terminalControls found;
    found.m_clear = asSent(stringCapability("clear").c_str());
    found.m_clear_line = asSent(stringCapability("el").c_str());
    // Hard-copy and generic types (dumb, network and the like) cannot be drawn on.
    const bool drawable = !address.empty() && !found.m_clear.empty() &&
                          !found.m_clear_line.empty() && !flagCapability("hc") &&
                          !flagCapability("gn");
    found.m_hide_cursor = asSent(stringCapability("civis").c_str());
    found.m_show_cursor = asSent(stringCapability("cnorm").c_str());
    found.m_reset = asSent(stringCapability("sgr0").c_str());
    found.m_bold = asSent(stringCapability("bold").c_str());
    found.m_dim = asSent(stringCapability("dim").c_str());
    found.m_reverse = asSent(stringCapability("rev").c_str());
    const std::string foreground = stringCapability("setaf");
    const std::string background = stringCapability("setab");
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
    found.m_move = [address](int row, int column) { return withParameters(address, row, column); };
    g_tinfo->m_del_curterm(description);
    if (!drawable) {
        return false;
    }
    controls = found;
    return true;
}

const char* terminfoPackageFor(const char* name)
{
    const std::string type = name == nullptr ? "" : name;
    if (type.find("kitty") != std::string::npos) {
        return "kitty-terminfo";
    }
    if (type == "foot" || type.rfind("foot-", 0) == 0) {
        return "foot-terminfo";
    }
    return "ncurses-term";
}

terminalSize terminalSizeOf(int fd, terminalSize fallback)
{
    winsize size;
    std::memset(&size, 0, sizeof size);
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
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

unsigned int resizesSeen()
{
    return static_cast<unsigned int>(g_resizes);
}
