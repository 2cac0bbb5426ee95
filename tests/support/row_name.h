// Names of the rows of a gtest table, made from a row's text.
#ifndef ROW_NAME_H
#define ROW_NAME_H

#include <cctype>
#include <string>

namespace support {

// The text with every character that may not stand in a test name made '_',
// and "_Reported" or "_Silent" after it for the diagnostics switch.
inline std::string rowName(std::string text, bool diagnostics)
{
    for (char& c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return text + (diagnostics ? "_Reported" : "_Silent");
}

}  // namespace support

#endif
