// What a program prints: the output written to a descriptor while a capture
// lives, and the line perror prints, to compare it with.
#ifndef OUTPUT_CAPTURE_H
#define OUTPUT_CAPTURE_H

#include <string>

namespace support {

// "T: <description of err>\n", the line perror(T) prints for errno err.
std::string perrorLine(const std::string& text, int err);

// Captures what is written to a descriptor (1 or 2, with the stdio stream
// on it) between construction and text().
class OutputCapture {
public:
    explicit OutputCapture(int fd = 2);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    // Ends the capture (once) and returns what was written.
    std::string text();

private:
    int m_fd;
    int m_saved = -1;
    int m_file = -1;
    std::string m_text;
};

}  // namespace support

#endif
