/*
 * Gathers lines in a fixed buffer and writes them out in large pieces, counting those that went
 * out whole. add copies a line in and calls flush when there is no room; flush empties the buffer
 * whether or not the write succeeds. The first error is kept, and from then on both refuse.
 */
#include "outputlines.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

bool outputLines::add(const char* line, size_t length)
{
    if (m_error != 0) {
        return false;
    }
    // m_used never exceeds kSize, so the subtraction cannot wrap.
    if (length > kSize - m_used && !flush()) {
        return false;
    }
    if (length > kSize) {
        m_error = EMSGSIZE;  // no line of ours comes near this
        return false;
    }
    std::memcpy(m_buffer + m_used, line, length);
    m_used += length;
    ++m_lines;
    return true;
}

bool outputLines::flush()
{
    if (m_error != 0) {
        return false;
    }
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from where it stopped.
    while (done < m_used) {
        const ssize_t n = write(m_fd, m_buffer + done, m_used - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            // A descriptor handed over non-blocking: wait until it takes more.
            pollfd writable{m_fd, POLLOUT, 0};
            poll(&writable, 1, -1);
            continue;
        }
        m_error = errno;
        break;
    }
    if (m_error == 0) {
        m_lines_written += m_lines;
    } else {
        // Counts the newlines that got out. If 7 bytes of "ab\ncd\nef\n" were taken, two lines
        // count and the single byte "e" is the partial one.
        const char* end = m_buffer;
        for (const char* at = m_buffer; at < m_buffer + done;) {
            const void* newline = std::memchr(at, '\n', static_cast<size_t>(m_buffer + done - at));
            if (newline == nullptr) {
                break;
            }
            at = static_cast<const char*>(newline) + 1;
            end = at;
            ++m_lines_written;
        }
        if (end != m_buffer + done) {
            dropPartialLine(static_cast<size_t>(m_buffer + done - end));
        }
    }
    m_used = 0;
    m_lines = 0;
    return m_error == 0;
}

void outputLines::dropPartialLine(size_t partial)
{
    struct stat status;
    if (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const off_t at = lseek(m_fd, 0, SEEK_CUR);
    // Cuts only when the part is the very end of the file.
    if (at >= static_cast<off_t>(partial) && at == status.st_size) {
        // Best effort: a file that cannot be cut keeps the part.
        if (ftruncate(m_fd, at - static_cast<off_t>(partial)) == 0) {
            // ftruncate leaves the file offset where it was, so it is moved back too.
            lseek(m_fd, at - static_cast<off_t>(partial), SEEK_SET);
        }
    }
}
