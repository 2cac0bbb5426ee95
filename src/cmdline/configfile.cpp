/*
 * Reads "key = value" lines into the same givenOption entries that the command line produces, then
 * merges the two lists. applyConfigFile runs on what parse filled in: it takes the file's own
 * option out, has readConfigFile check and collect the lines, and puts the surviving ones in
 * front. Keys are looked up in the program's optionDef list, so an index means the same from
 * either source. Any refusal returns 2 before the caller's commandLine is changed.
 */
#include "configfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cmdline {
namespace {

// The '\r' makes files with CRLF line ends work: getline cuts at '\n' and leaves it at the end of
// each line.
const char kBlanks[] = " \t\r";
constexpr size_t kMaxBytes = 1 << 20;

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return "";
    }
    // A non-blank character was found above, so find_last_not_of finds one too.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

int refuseLine(const char* program, const std::string& where, const std::string& why)
{
    fprintf(stderr, "%s: %s: %s\n", program, where.c_str(), why.c_str());
    return 2;
}

}  // namespace

int readConfigFile(const char* program, const std::string& path, const std::vector<optionDef>& defs,
                   int self, std::vector<givenOption>& out)
{
    std::ifstream file(path);
    if (!file) {
        fprintf(stderr, "%s: cannot open %s: %s\n", program, path.c_str(), strerror(errno));
        return 2;
    }
    // Read whole, up to a bound: a device such as /dev/zero ends the read too.
    std::string whole(kMaxBytes + 1, '\0');
    file.read(&whole[0], static_cast<std::streamsize>(whole.size()));
    // A file shorter than the buffer sets both eof and fail, which is the normal case here, so
    // fail is not tested. An empty file gives eof with a count of 0 and passes as one without
    // settings.
    if (file.bad() || (!file.eof() && file.gcount() == 0)) {  // a read error, or a folder
        fprintf(stderr, "%s: cannot read %s: %s\n", program, path.c_str(), strerror(errno));
        return 2;
    }
    if (static_cast<size_t>(file.gcount()) > kMaxBytes) {
        fprintf(stderr, "%s: %s: over %zu bytes: not a settings file\n", program, path.c_str(),
                kMaxBytes);
        return 2;
    }
    whole.resize(static_cast<size_t>(file.gcount()));
    std::istringstream lines(whole);
    std::string text;
    for (unsigned long number = 1; std::getline(lines, text); ++number) {
        const std::string where = path + ":" + std::to_string(number);
        if (text.find('\0') != std::string::npos) {
            return refuseLine(program, where, "a NUL byte: not a text file");
        }
        const std::string line = trimmed(text);
        // Only a leading '#' makes a comment; later in the line it belongs to the value.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The first '=' splits the line, so "name = a=b" gives the value "a=b". Without one,
        // equals is npos and the key is the whole line.
        const size_t equals = line.find('=');
        const std::string key = trimmed(line.substr(0, equals));
        const bool hasValue = equals != std::string::npos;
        std::string value = hasValue ? trimmed(line.substr(equals + 1)) : "";
        if (key.empty()) {
            return refuseLine(program, where, "no key before '='");
        }
        int index = -1;
        for (size_t i = 0; i < defs.size(); ++i) {
            if (key == defs[i].m_name) {
                index = static_cast<int>(i);
            }
        }
        if (index < 0) {
            std::string why = "unknown key '";
            why += key;
            why += key[0] == '-' ? "' (keys are option names without the dashes)"
                                 : "' (keys are the long options of --help)";
            return refuseLine(program, where, why);
        }
        if (index == self) {
            return refuseLine(program, where, quoted(key) + " cannot name a file from a file");
        }
        const optionDef& def = defs[static_cast<size_t>(index)];
        if (def.m_takes_value && !hasValue) {
            std::string why = quoted(key);
            why += " wants a value: ";
            why += key;
            why += " = VALUE";
            return refuseLine(program, where, why);
        }
        if (!def.m_takes_value && hasValue) {
            // Skips this line only; an entry already added by an earlier line stays in out.
            if (value == "false") {
                continue;
            }
            if (value != "true") {
                std::string why = quoted(key);
                why += " is a switch: true or false, not ";
                why += quoted(value);
                return refuseLine(program, where, why);
            }
            // A switch carries an empty value, as it does from the command line.
            value.clear();
        }
        // A key given on several lines is added once for each, in file order.
        out.push_back({index, value, where});
    }
    return -1;
}

int applyConfigFile(const char* program, const std::vector<optionDef>& defs, int self,
                    commandLine& line)
{
    std::vector<givenOption> given;
    // Points into line.m_options, which therefore must stay unchanged until the file has been
    // read.
    const std::string* path = nullptr;
    for (const givenOption& option : line.m_options) {
        if (option.m_index != self) {
            given.push_back(option);
        } else if (path != nullptr) {
            return refuse(program, std::string("--") + defs[static_cast<size_t>(self)].m_name +
                                       " given twice");
        } else {
            path = &option.m_value;
        }
    }
    // No file named: line is left as it was.
    if (path == nullptr) {
        return -1;
    }
    std::vector<givenOption> fromFile;
    const int status = readConfigFile(program, *path, defs, self, fromFile);
    if (status >= 0) {
        return status;
    }
    std::vector<givenOption> merged;
    for (const givenOption& setting : fromFile) {
        bool overridden = false;
        // One use on the command line drops all the file's entries for that option. With "period =
        // 50" and "no-park" in the file and --period 20 given, the result is no-park, then period
        // 20.
        for (const givenOption& option : given) {
            overridden = overridden || option.m_index == setting.m_index;
        }
        if (!overridden) {
            merged.push_back(setting);
        }
    }
    merged.insert(merged.end(), given.begin(), given.end());
    line.m_options = merged;
    return -1;
}

}  // namespace cmdline
