// Whole lines for one descriptor, gathered and written with write(2), so
// that the monitor knows exactly how many reached it when writing fails.
#ifndef OUTPUTLINES_H
#define OUTPUTLINES_H

#include <cstddef>
#include <cstdint>

class outputLines {
public:
    explicit outputLines(int fd) : m_fd(fd) {}

    // Takes one line with its newline, writing out what is gathered first if
    // it does not fit. False once writing has failed: the line is dropped.
    bool add(const char* line, size_t length);

    // Writes out everything gathered. False once writing has failed.
    bool flush();

    bool failed() const { return m_error != 0; }
    // The errno of the write that failed.
    int error() const { return m_error; }
    // The lines the descriptor took whole.
    uint64_t linesWritten() const { return m_lines_written; }

private:
    static constexpr size_t kSize = size_t{64} * 1024;

    // After a failed write has left part of a line in a regular file, cuts
    // the file back to its last whole line.
    void dropPartialLine(size_t partial);

    int m_fd;
    int m_error = 0;
    size_t m_used = 0;
    uint64_t m_lines = 0;  // lines gathered, not yet written
    uint64_t m_lines_written = 0;
    char m_buffer[kSize];
};

#endif
