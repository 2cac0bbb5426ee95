#include "scriptline.h"

#include "cmdline.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool isBlank(char c)
{
    // '\r' so that files with CRLF line ends read like any other.
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of a line up to a word that starts a comment.
std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        if (i == line.size() || line[i] == '#') {
            break;
        }
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A whole number, decimal or 0x hex. A number too long for 64 bits reads as
// the largest, so that it is clamped like any other large value.
bool readWhole(const std::string& text, unsigned long long& value)
{
    if (cmdline::readUnsigned(text, 0, ~0ULL, value)) {
        return true;
    }
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
    const size_t first = hex ? 2 : 0;
    if (text.size() > first && text.find_first_not_of(digits, first) == std::string::npos) {
        value = ~0ULL;
        return true;
    }
    return false;
}

// The most of a word a refusal repeats.
constexpr size_t kMaxShown = 40;

// A word of the line as a refusal repeats it on a terminal: bytes outside
// printable ASCII as \xHH (a NUL would cut the line, an escape sequence
// would reach the terminal), a backslash and a quote escaped so that neither
// poses as one, and cut after kMaxShown bytes with "...".
std::string shown(const std::string& word)
{
    std::string out;
    const size_t length = word.size() < kMaxShown ? word.size() : kMaxShown;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char code[5];
            snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
    }
    if (word.size() > kMaxShown) {
        out += "...";
    }
    return out;
}

std::string quoted(const std::string& word)
{
    return "'" + shown(word) + "'";
}

scriptLine refuse(const std::string& reason)
{
    scriptLine line;
    line.m_kind = scriptLine::kBad;
    line.m_reason = reason;
    return line;
}

std::string keyList()
{
    std::string list;
    for (int i = 0; i < kKeyCount; ++i) {
        list += (i == 0 ? "" : " ");
        list += ruleOf(static_cast<valueKey>(i)).m_key;
    }
    return list;
}

std::string hex(unsigned long long value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%02llX", value);
    return text;
}

}  // namespace

scriptLine parseScriptLine(const std::string& text)
{
    if (text.size() > kMaxScriptLine) {
        return refuse("line longer than " + std::to_string(kMaxScriptLine) + " characters");
    }
    const std::vector<std::string> words = wordsOf(text);
    if (words.empty()) {
        return scriptLine();
    }
    if (words[0] == "wait") {
        if (words.size() < 2) {
            return refuse("wait wants a number of seconds");
        }
        if (words.size() > 2) {
            return refuse("junk after wait " + shown(words[1]) + ": " + quoted(words[2]));
        }
        scriptLine line;
        if (!cmdline::readNumber(words[1], 0, kMaxWaitSeconds, line.m_wait)) {
            return refuse("wait wants seconds from 0 to 1000000, not " + quoted(words[1]));
        }
        line.m_kind = scriptLine::kWait;
        return line;
    }
    scriptLine line;
    line.m_kind = scriptLine::kValues;
    for (const std::string& word : words) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) {
            return refuse(quoted(word) + " is no key=value pair");
        }
        const std::string name = word.substr(0, equals);
        const std::string number = word.substr(equals + 1);
        valueKey key;
        if (!findKey(name, key)) {
            return refuse("unknown key " + quoted(name) + " (keys: " + keyList() + ")");
        }
        unsigned long long value = 0;
        double decimal = 0;
        setResult result = setResult::kNotWhole;
        if (readWhole(number, value)) {
            result = setValue(line.m_change, key, value);
        } else if (cmdline::readNumber(number, 0, 1e300, decimal)) {
            result = setDecimalValue(line.m_change, key, decimal);
        }
        switch (result) {
        case setResult::kNotWhole: {
            std::string reason = name;
            reason += " wants ";
            reason += numberWanted(key);
            reason += ", not ";
            reason += quoted(number);
            return refuse(reason);
        }
        case setResult::kTaken: break;
        case setResult::kClamped: ++line.m_clamped; break;
        case setResult::kNoSuchFlag: {
            std::string reason = shown(word);
            reason += " has flags the cluster does not know (at most ";
            reason += hex(ruleOf(key).m_max);
            reason += ")";
            return refuse(reason);
        }
        }
    }
    return line;
}
