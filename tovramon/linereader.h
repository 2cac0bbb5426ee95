// Lines of a file or a pipe, each at most kMaxLine bytes, read into a buffer
// of fixed size: however long a line is, the memory held stays the same, and
// the caller gets control back after every read, so that a signal is acted
// on while an endless line (/dev/zero) is skipped.
#ifndef LINEREADER_H
#define LINEREADER_H

#include <cstddef>
#include <cstdint>

class lineReader {
public:
    // Longer than any line of candump's log format (175 bytes at most).
    static constexpr size_t kMaxLine = 256;

    enum result {
        kLine,    // line and length hold the next line, without its newline
        kLong,    // a line of over kMaxLine bytes was skipped, to its newline
        kNone,    // no whole line yet: nothing within the wait, a signal, or
                  // a read that ended no line
        kEnd,     // the end of the file
        kFailed,  // poll or read failed: errno says why, call names which
    };

    // Reads fd, which stays the caller's (-1: none yet; a reader is assigned
    // once the file is open).
    explicit lineReader(int fd = -1) : m_fd(fd) {}

    // The next line. Waits at most wait_us microseconds (-1: until there is
    // something to read or a signal comes) for the descriptor to be
    // readable, and reads at most once. A last line without a newline is
    // handed out at the end of the file. The line stays valid until the
    // next call.
    result next(const char*& line, size_t& length, int64_t wait_us);

    // The system call that failed, for kFailed: "poll" or "read".
    const char* failedCall() const { return m_failed_call; }

private:
    int m_fd;
    char m_buffer[16 * kMaxLine];
    size_t m_start = 0;  // the unread bytes are m_buffer[m_start, m_end)
    size_t m_end = 0;
    bool m_skipping = false;  // within a line too long, until its newline
    bool m_at_end = false;    // read() found the end of the file
    const char* m_failed_call = "";
};

#endif
