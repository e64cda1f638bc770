// Text at the Win32 boundary: the framework's strings are UTF-8, the W
// functions take UTF-16. Text that is not valid UTF-8 (a name from an old
// system in its 8-bit code page) is shown byte for byte as Latin-1 rather
// than vanishing, as on the other back ends.
#pragma once

#include <string>

std::wstring NvToWide(const std::string& text);
std::string NvFromWide(const std::wstring& text);
