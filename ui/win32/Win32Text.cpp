/*
 * Converts between the framework's UTF-8 strings and the UTF-16 of the W functions with
 * MultiByteToWideChar and WideCharToMultiByte, each in two passes: one to measure, then one to
 * fill a buffer of that length.
 */
#include "ui/win32/Win32Text.h"

#include "ui/win32/Win32Api.h"

#include <climits>

std::wstring NvToWide(const std::string& text)
{
    // Empty input, or input longer than INT_MAX, returns an empty string, as the API takes int
    // lengths.
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return std::wstring();
    const int inLength = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), inLength, nullptr, 0);
    // Invalid UTF-8 fails under MB_ERR_INVALID_CHARS; each byte then becomes the code point of
    // equal value, so byte 0xE9 becomes U+00E9.
    if (length <= 0) {
        std::wstring latin1;
        latin1.reserve(text.size());
        for (char c : text)
            latin1.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        return latin1;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), inLength, wide.data(), length);
    return wide;
}

std::string NvFromWide(const std::wstring& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return std::string();
    const int inLength = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), inLength, nullptr, 0, nullptr, nullptr);
    // In this direction a failure gives an empty string; there is no byte-for-byte fallback.
    if (length <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), inLength, narrow.data(), length, nullptr, nullptr);
    return narrow;
}
