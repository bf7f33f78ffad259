/* A stand-in for Torvessa.exe in the Windows player test: writes how it was started into
 * client-started.txt in its working folder, then, when its own folder holds hold-open.txt,
 * keeps the file named there open without sharing for the seconds given on its second line. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    FILE *out = _wfopen(L"client-started.txt", L"a");
    if (out) {
        fwprintf(out, L"show=%d flags=%lu folder=%ls\n",
                 (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1,
                 (unsigned long)startup.dwFlags, folder);
        fclose(out);
    }
    (void)show;
    FILE *hold = _wfopen(L"hold-open.txt", L"r");
    if (hold) {
        wchar_t name[MAX_PATH];
        int seconds = 0;
        if (fwscanf(hold, L"%259ls %d", name, &seconds) == 2) {
            HANDLE file = CreateFileW(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
            FILE *mark = _wfopen(L"holding.txt", L"w");
            if (mark) {
                fwprintf(mark, L"%ls\n", file == INVALID_HANDLE_VALUE ? L"failed" : L"held");
                fclose(mark);
            }
            Sleep((DWORD)seconds * 1000);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
        fclose(hold);
    }
    return 0;
}
