/*
 * Converts text between the program's UTF-8 and the UTF-16 used by Win32, and turns Windows error
 * numbers into file-layer failures or one line of system text. Each conversion asks the API for
 * the needed length first, then converts into a string of exactly that size.
 */
#include "platform/win32/Text.h"

#include "platform/WinPath.h"

std::wstring NvWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // The first call, with no output buffer, only measures. If it returns 0 because the conversion
    // failed, the result is an empty string rather than an error.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::wstring NvWideOrLatin1(const std::string& text)
{
    if (text.empty())
        return {};
    // MB_ERR_INVALID_CHARS makes the measuring call return 0 on any invalid UTF-8 sequence. That
    // is the only test for whether the text is UTF-8.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0)
        return NvWide(text);
    std::wstring latin1;
    latin1.reserve(text.size());
    // Going through unsigned char maps byte 0xE9 to U+00E9 instead of a sign-extended value.
    for (const char c : text)
        latin1.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return latin1;
}

std::string NvUtf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string NvUtf8(const wchar_t* wide)
{
    return NvUtf8(std::wstring(wide ? wide : L""));
}

bool NvFailFileLastError()
{
    const DWORD error = GetLastError();
    // A zero from GetLastError would not report a failure, so a fixed nonzero number is passed
    // instead.
    return NvFailFile(error != 0 ? static_cast<int>(error) : 31);
}

std::string NvWindowsErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through &text. This is why the cast is needed and why LocalFree follows.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = n > 0 ? NvUtf8(text) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    // System messages end in a line break, which is stripped here along with trailing spaces.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}
