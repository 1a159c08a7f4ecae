// Opens a file as Explorer and the Run box do, through ShellExecuteEx: the
// association of its type, or App Paths for a bare program name. Waits for
// the program started and exits with its status (99 when none was started).
// Usage: shell_open FILE [PARAMETERS]
#include <windows.h>

#include <shellapi.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        return 2;
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = argv[1];
    info.lpParameters = argc > 2 ? argv[2] : nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        return 98;
    }
    if (info.hProcess == nullptr) {
        return 99;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 97;
    GetExitCodeProcess(info.hProcess, &status);
    return static_cast<int>(status);
}
