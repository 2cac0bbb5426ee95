/*
 * Points a descriptor at a temporary file while a capture lives, then puts it back and reads the
 * file; text() does this once, and the destructor calls it in case the test did not.
 */
#include "output_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace support {

std::string perrorLine(const std::string& text, int err)
{
    return text + ": " + std::strerror(err) + "\n";
}

OutputCapture::OutputCapture(int fd) : m_fd(fd)
{
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/output-capture-XXXXXX";
    m_file = mkstemp(path);
    if (m_file < 0) {
        std::perror("OutputCapture, mkstemp");
        std::abort();
    }
    // The open descriptor keeps the file usable, and nothing stays behind in /tmp.
    unlink(path);
    m_saved = dup(m_fd);
    if (m_saved < 0 || dup2(m_file, m_fd) < 0) {
        std::perror("OutputCapture, dup");
        std::abort();
    }
}

OutputCapture::~OutputCapture()
{
    text();
}

std::string OutputCapture::text()
{
    if (m_saved < 0) {
        return m_text;
    }
    // Buffered output must reach the file before the descriptor is restored.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(m_saved, m_fd);
    close(m_saved);
    m_saved = -1;
    char buffer[4096];
    lseek(m_file, 0, SEEK_SET);
    ssize_t got;
    while ((got = read(m_file, buffer, sizeof buffer)) > 0) {
        m_text.append(buffer, static_cast<size_t>(got));
    }
    close(m_file);
    m_file = -1;
    return m_text;
}

}  // namespace support
