// Writing a file whole, so that a reader never sees half of it and nothing
// but the named file is touched.
#ifndef WHOLEFILE_H
#define WHOLEFILE_H

#include <string>

// Writes text to path. A symbolic link is followed to its target. A regular
// file (or a missing one) is replaced by renaming a temporary file, created
// exclusively with a unique name in the same directory; a replaced file
// keeps its permissions. A character device or a FIFO with a reader is
// written in place; anything else is refused. Returns true, or false with
// failure set to one line such as "rename: Permission denied".
bool writeWholeFile(const std::string& path, const std::string& text, std::string& failure);

#endif
