// Names are bytes: an interface's or a file's name may hold any byte but a
// slash (and a NUL). The JSON, the web page and the picture need text: valid
// UTF-8 without control characters. This is the one place that says how a
// name becomes such text.
#ifndef SHOWNNAME_H
#define SHOWNNAME_H

#include <string>

// bytes as text: each valid UTF-8 character is kept; each byte that is not
// part of one (a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate, a code point over U+10FFFF), and each control character
// (U+0000 to U+001F, U+007F), is written as \xNN, two upper-case hex digits.
std::string shownName(const std::string& bytes);

// bytes as shownName() gives them, with XML's markup characters escaped: for
// the text and the attributes of an SVG picture.
std::string shownXml(const std::string& bytes);

#endif
