// The framework's strings are UTF-8; text that is not valid UTF-8 (a name
// from an old system in its 8-bit code page) is shown byte for byte as
// Latin-1 rather than vanishing.
#pragma once

#include <wx/string.h>

#include <string>

inline wxString NvToWx(const std::string& text)
{
    wxString s = wxString::FromUTF8(text.data(), text.size());
    if (s.empty() && !text.empty())
        s = wxString::From8BitData(text.data(), text.size());
    return s;
}

inline std::string NvFromWx(const wxString& text)
{
    return text.utf8_string();
}
