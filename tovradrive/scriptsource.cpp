/*
 * Reads a script in chunks, cuts it into lines and acts on each as soon as it is complete, so a
 * pipe works as well as a file. run() gathers characters in pending across chunks, and take()
 * parses the line, then counts and applies it or sleeps. A refused line is reported and reading
 * goes on; a read error or an interrupted wait ends the run.
 */
#include "scriptsource.h"

#include "monoclock.h"
#include "scriptline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

scriptSource::~scriptSource()
{
    // Ends the reading before the descriptor goes; standard input is left open.
    stop();
    if (m_owned) {
        close(m_fd);
    }
}

bool scriptSource::open(const std::string& path)
{
    if (path == "-") {
        m_fd = 0;
        m_label = "stdin";
        return true;
    }
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        return false;
    }
    m_owned = true;
    m_label = path;
    return true;
}

void scriptSource::run()
{
    std::string pending;  // the line being read, at most one character over the limit
    char chunk[4096];
    for (;;) {
        if (waitFor(m_fd, -1) < 0) {
            return;
        }
        const ssize_t got = read(m_fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            fprintf(stderr, "tovradrive: %s: read: %s\n", m_label.c_str(), strerror(errno));
            fail();
            return;
        }
        if (got == 0) {
            // A last line without a newline still counts.
            if (!pending.empty()) {
                take(pending);
            }
            return;  // the last values stay
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != '\n') {
                // Stops storing at 4097 characters: enough for parseScriptLine() to refuse the
                // line, while an endless one takes no more memory.
                if (pending.size() <= kMaxScriptLine) {
                    pending += chunk[i];
                }
                continue;
            }
            const bool goOn = take(pending);
            pending.clear();
            if (!goOn) {
                return;
            }
        }
    }
}

bool scriptSource::take(const std::string& text)
{
    // Blank and comment lines count too, so the reported number matches the file.
    ++m_line;
    const scriptLine line = parseScriptLine(text);
    switch (line.m_kind) {
    case scriptLine::kSkip: return true;
    case scriptLine::kBad:
        ++m_refused;
        fprintf(stderr, "tovradrive: %s:%lu: %s\n", m_label.c_str(), m_line, line.m_reason.c_str());
        return true;
    case scriptLine::kValues:
        ++m_taken;
        m_clamped += line.m_clamped;
        m_live->apply(line.m_change);
        return true;
    case scriptLine::kWait: ++m_taken; break;
    }
    // "wait 1.5" ends 1500000000 ns from now; -1 means no descriptor is watched.
    const int64_t until = monotonicNs() + static_cast<int64_t>(line.m_wait * kNsPerSecond);
    return waitFor(-1, until) == 0;
}
