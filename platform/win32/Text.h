// UTF-8 inside the program, UTF-16 at the Win32 boundary, and the Windows
// error of the last failed call as the file layer's last error. For the
// Windows code of every layer (this one, ui/win32, app/win32).
#pragma once

#include "platform/Inet.h"   // <winsock2.h> before <windows.h>

#include <windows.h>

#include <string>

std::wstring NvWide(const std::string& utf8);
// For text shown to a person: text that is not valid UTF-8 (a name from an
// old system in its 8-bit code page) comes out byte for byte as Latin-1
// rather than as replacement characters, as on the other back ends.
std::wstring NvWideOrLatin1(const std::string& text);
std::string NvUtf8(const wchar_t* wide);
std::string NvUtf8(const std::wstring& wide);
// GetLastError() as the last file error; gives false.
bool NvFailFileLastError();
// The system's text for a Windows error number, on one line.
std::string NvWindowsErrorText(DWORD error);
