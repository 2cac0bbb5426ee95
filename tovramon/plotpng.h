// The plot as a PNG image (--plot FILE.png): the SVG drawn by librsvg onto a
// cairo image. The libraries are loaded when a PNG is asked for, not at
// start-up: they bring some thirty shared libraries that every other run
// would pay for.
#ifndef PLOTPNG_H
#define PLOTPNG_H

#include <string>

// Whether path names a PNG file (ends in ".png", any case).
bool isPngPath(const std::string& path);

// Renders svg into png. Returns true, or false with failure set to one line
// naming the call that failed.
bool pngOfSvg(const std::string& svg, std::string& png, std::string& failure);

#endif
