// Values from a drive script (scriptline.h), a file or standard input,
// applied line by line as they are read; "wait" pauses the reading.
#ifndef SCRIPTSOURCE_H
#define SCRIPTSOURCE_H

#include "drivesource.h"

#include <string>

class scriptSource : public driveSource {
public:
    ~scriptSource() override;

    // Opens the file ("-": standard input). False, with errno, if it cannot.
    bool open(const std::string& path);

    const char* itemName() const override { return "lines"; }

private:
    void run() override;
    // Applies one line; false when the run is to stop (during a wait).
    bool take(const std::string& line);

    int m_fd = -1;
    bool m_owned = false;  // the descriptor is ours to close
    std::string m_label;   // in the lines about refused lines: the path, or "stdin"
    unsigned long m_line = 0;
};

#endif
