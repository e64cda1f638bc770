// The program the Windows process tests start: a thread with a message
// queue, as the programs the update stops have.
//   nv_platform_child wait       ends on the quit message
//   nv_platform_child stubborn   takes the quit message and goes on
// Either way it ends by itself after 60 s, and first writes its arguments
// and working folder to args.txt in that folder.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Writes text as UTF-8, as the tests read it.
void Put(FILE* out, const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), out);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);   // makes the queue
    if (FILE* out = _wfopen(L"args.txt", L"wb")) {
        for (int i = 1; i < argc; ++i)
            Put(out, std::wstring(argv[i]) + L"|");
        wchar_t folder[MAX_PATH] = L"";
        GetCurrentDirectoryW(MAX_PATH, folder);
        Put(out, L"\n" + std::wstring(folder) + L"\n");
        std::fclose(out);
    }
    const bool stubborn = argc > 1 && std::wcscmp(argv[1], L"stubborn") == 0;
    const ULONGLONG end = GetTickCount64() + 60000;
    while (GetTickCount64() < end) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0)
            continue;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT && !stubborn)
                return 0;
        }
    }
    return 0;
}
