// UTF-8 inside the program, UTF-16 at the Win32 boundary, and the Windows
// error of the last failed call as the file layer's last error. Only for the
// Windows files of this layer.
#pragma once

#include "platform/Inet.h"   // <winsock2.h> before <windows.h>

#include <windows.h>

#include <string>

std::wstring NvWide(const std::string& utf8);
std::string NvUtf8(const wchar_t* wide);
std::string NvUtf8(const std::wstring& wide);
// GetLastError() as the last file error; gives false.
bool NvFailFileLastError();
// The system's text for a Windows error number, on one line.
std::string NvWindowsErrorText(DWORD error);
