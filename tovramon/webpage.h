// The monitor's web page: one self-contained HTML document with the face
// inline, the figures as text, and the script that follows /events.
#ifndef WEBPAGE_H
#define WEBPAGE_H

#include <string>

// The page; svg (without its XML declaration) and json are the state it
// shows before its first update.
std::string webPage(const std::string& svg, const std::string& json);

#endif
