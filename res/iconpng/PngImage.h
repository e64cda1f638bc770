// PNG files from RGBA pixels, for the program icon in the desktop's icon
// theme. Written by hand (stored deflate blocks, no compression): the icon
// is small, and the program needs no image library for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CIconImage;

// The icon scaled to size x size pixels by taking the nearest source pixel
// (the icon is pixel art: no blending). RGBA, row by row.
std::vector<uint8_t> ScaleIconNearest(const CIconImage& icon, int size);

// A whole PNG file (8-bit RGBA, not interlaced) of width x height pixels.
std::string EncodePngRgba(int width, int height, const uint8_t* rgba);
