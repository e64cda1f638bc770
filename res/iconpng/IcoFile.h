// The program icon as a Windows icon file (.ico), for the icon resource of
// the Windows program: Explorer, shortcuts and the task manager show it.
// Made at build time by nvicon from the pixels of res/, scaled as the
// window's icon is (ScaleIconImage).
#pragma once

#include <string>
#include <vector>

struct CIconImage;

// The sizes the file holds: the small and large icons at the usual display
// scales, and 256 for Explorer's large views.
inline const std::vector<int> kIcoSizes = {16, 20, 24, 32, 40, 48, 64, 256};

// A whole .ico file with one image per size: 32-bit BGRA bitmaps with their
// transparency mask below 256, a PNG at 256 (as Windows' own icons keep it).
std::string EncodeIco(const CIconImage& icon, const std::vector<int>& sizes);
