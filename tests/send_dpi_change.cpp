// Sends tirvel's window what Windows sends when the window moves to a monitor
// of another scale, which wine never sends: WM_DPICHANGED with the suggested
// rectangle. Windows hands that rectangle in the receiver's own memory, so it
// is written there (and at the same address here, should wine copy it).
// Usage: send_dpi_change DPI LEFT TOP RIGHT BOTTOM
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 6) {
        return 2;
    }
    HWND window = FindWindowW(L"tirvel", nullptr);
    DWORD process_id = 0;
    if (window == nullptr || GetWindowThreadProcessId(window, &process_id) == 0) {
        return 3;
    }
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process_id);
    const RECT suggested = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
    void* there = process == nullptr ? nullptr
                                     : VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE,
                                                      PAGE_READWRITE);
    if (there == nullptr || !WriteProcessMemory(process, there, &suggested, sizeof suggested, nullptr)) {
        return 4;
    }
    void* here = VirtualAlloc(there, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (here == there) {
        *static_cast<RECT*>(here) = suggested;
    }
    const auto dpi = static_cast<WORD>(std::atoi(argv[1]));
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(there));
    return 0;
}
