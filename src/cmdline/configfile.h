// A setting file: a program's long options, one "key = value" a line, read
// into the same options the command line gives, so that every option works
// in the file without a second list of them.
//
//   # a comment (a line whose first non-blank is '#'), and blank lines
//   period = 50        the option --period 50: the value is the rest of the
//                      line, blanks around it taken off, no quoting
//   no-park            a switch: given; "no-park = true" too, and
//                      "no-park = false" leaves it out
//
// Every refusal is one line "PROGRAM: FILE:LINE: reason" on standard error
// and exit status 2, before the program does anything else.
#ifndef CONFIGFILE_H
#define CONFIGFILE_H

#include "cmdline.h"

#include <string>
#include <vector>

namespace cmdline {

// Reads the file at path into options (each with m_where "FILE:LINE"),
// appended to out. Returns -1, or 2 after the line saying what was wrong.
// The option at index self (the one naming the file) cannot be given in it.
int readConfigFile(const char* program, const std::string& path, const std::vector<optionDef>& defs,
                   int self, std::vector<givenOption>& out);

// If line holds the option at index self (--config FILE), reads that file
// and puts its options before the command line's, leaving out those the
// command line gives too: the command line wins. The option itself is taken
// out of the list. Returns -1, or 2 after one line saying what was wrong.
int applyConfigFile(const char* program, const std::vector<optionDef>& defs, int self,
                    commandLine& line);

}  // namespace cmdline

#endif
