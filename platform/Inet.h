// The IPv4 address types and helpers (sockaddr_in, htonl, inet_ntop,
// getaddrinfo ...) from wherever the system keeps them. Other layers include
// this instead of the system's own headers.
//
// On Windows that is Winsock, which brings <windows.h>. Its A/W macros for
// names this program uses for its own members (CNVServer::SendMessage,
// CSocketNV::GetMessage, the dialogs' MessageBox and window texts) are taken
// back here, so a member is called by its own name whatever was included
// first; Win32 code calls the ...W functions by their full names.
#pragma once

#include "platform/SocketHandle.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#undef SendMessage
#undef GetMessage
#undef PostMessage
#undef MessageBox
#undef SetWindowText
#undef GetWindowText
#undef CopyFile
#undef DeleteFile
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif
