/*
 * Cuts a descriptor's bytes into lines held in one buffer. A call first looks for a newline among
 * the bytes already buffered; if there is none, it moves the rest to the front, polls, reads once
 * and looks again. A line is handed out as a pointer into that buffer, not as a copy.
 */
#include "linereader.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

lineReader::result lineReader::next(const char*& line, size_t& length, int64_t wait_us)
{
    bool has_read = false;
    for (;;) {
        const char* begin = m_buffer + m_start;
        const char* newline = static_cast<const char*>(memchr(begin, '\n', m_end - m_start));
        if (newline != nullptr) {
            const size_t size = static_cast<size_t>(newline - begin);
            m_start += size + 1;
            if (m_skipping || size > kMaxLine) {
                m_skipping = false;
                return kLong;
            }
            line = begin;
            length = size;
            return kLine;
        }
        // No newline: a line already too long is dropped as it comes.
        if (m_skipping || m_end - m_start > kMaxLine) {
            // The bytes go but the flag stays, so the line's tail is dropped over later calls and
            // kLong is returned once, at its newline or the end of the file.
            m_skipping = true;
            m_start = m_end = 0;
        }
        if (m_at_end) {
            if (m_skipping) {
                m_skipping = false;
                return kLong;
            }
            if (m_start == m_end) {
                return kEnd;
            }
            line = begin;
            length = m_end - m_start;
            m_start = m_end;
            return kLine;
        }
        if (has_read) {
            return kNone;  // back to the caller after each read
        }
        // At most kMaxLine bytes are left here, so after the move read() has room; a read of size
        // 0 would return 0 and pass for the end of the file.
        std::memmove(m_buffer, m_buffer + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
        pollfd readable{m_fd, POLLIN, 0};
        // Rounded up to whole milliseconds: a wait of 1 us becomes 1 ms, not a poll that returns
        // at once, while 0 stays 0.
        const int timeout = wait_us < 0 ? -1 : static_cast<int>((wait_us + 999) / 1000);
        const int events = poll(&readable, 1, timeout);
        if (events < 0) {
            if (errno == EINTR) {
                return kNone;
            }
            m_failed_call = "poll";
            return kFailed;
        }
        if (events == 0) {
            return kNone;
        }
        const ssize_t got = read(m_fd, m_buffer + m_end, sizeof m_buffer - m_end);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                return kNone;
            }
            m_failed_call = "read";
            return kFailed;
        }
        has_read = true;
        m_end += static_cast<size_t>(got);
        m_at_end = got == 0;
    }
}
