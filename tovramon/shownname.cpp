/*
 * Turns arbitrary bytes into printable UTF-8, and further into text fit for XML. shownName() walks
 * the bytes, asks characterLength() at each position whether a valid character starts there, and
 * either copies it whole or writes one byte as an escape. shownXml() works on that result, so its
 * output follows the same rules. No state is kept between calls.
 */
#include "shownname.h"

#include <cstddef>

namespace {

// The length of the valid UTF-8 character at text[at], or 0 if none starts
// there (RFC 3629: the second byte's range depends on the first).
size_t characterLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char first = byte(0);
    if (first < 0x80) {
        return 1;
    }
    // Only the second byte's range varies with the first, so low and high describe that byte
    // alone. C0, C1 and F5 to FF can start no valid character and fall through to 0, as do stray
    // continuation bytes.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = first == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = first == 0xF4 ? 0x8F : 0xBF;  // nothing over U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first: byte(1) is read only once the whole character is known to lie
    // within the text.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string shownName(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        const size_t length = characterLength(bytes, at);
        // Only one byte is consumed on failure, so the bytes after it get their own chance: E2 82
        // 41, a sequence cut short, comes out as \xE2\x82A, with the letter kept.
        if (length == 0 || c < 0x20 || c == 0x7F) {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
            ++at;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return text;
}

// Going byte by byte cannot split a character, since the bytes of a longer UTF-8 character are all
// 0x80 or above and match none of the cases. The apostrophe passes unchanged, so an attribute
// holding the result must be in double quotes.
std::string shownXml(const std::string& bytes)
{
    std::string out;
    for (char c : shownName(bytes)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}
