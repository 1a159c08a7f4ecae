// The Windows viewer's platform and back end: the emulated screen in a
// resizable window, drawn by GDI at 4:3 with every line kept; keys from the
// window, else from the console or from standard input; text on the console
// when there is one. Started from Explorer, where Windows makes a console
// for us alone, that console is let go, and the usage text and the messages
// are shown in the window, in the start-up "text mode", until the key.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display/platform.h"
#include "display/screen/scale.h"
#include "display/screen/window_size.h"
#include "display/screen/screen.h"
#include "display/windows/keys.h"
#include "display/windows/read.h"

namespace {

const wchar_t window_class[] = L"tirvel";

bool noted;
bool console_shown;     // text written to stdout reaches a person
HANDLE key_input;       // the console's input, or a file or pipe of keys
bool keys_from_console;  // key_input is a console: key records, not bytes
HWND window;
bool window_closed;
bool graphics_on;
bool text_in_window;  // no console: text is shown in the window, text mode
HBITMAP frame;
uint32_t* frame_pixels;
int frame_width;
int frame_height;
uint32_t shown_version;
bool frame_stale = true;
// Keys that came while a page was being drawn, for the waits after it.
key_codes queued[64];
int queued_first;
int queued_count;
windows_key_state key_state;

windows_modifiers modifiers_now()
{
    return {(GetKeyState(VK_SHIFT) & 0x8000) != 0, (GetKeyState(VK_CONTROL) & 0x8000) != 0};
}

unsigned scan_of(LPARAM lparam)
{
    return static_cast<unsigned>((lparam >> 16) & 0xff);
}

// The screen into the frame: the 4:3 box as the screen scales it, black
// around it. The frame is the window's client area, made anew at each size.
void render()
{
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0) {
        return;
    }
    if (frame == nullptr || width != frame_width || height != frame_height) {
        if (frame != nullptr) {
            DeleteObject(frame);
            frame = nullptr;
        }
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        frame = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (frame == nullptr) {
            return;
        }
        frame_pixels = static_cast<uint32_t*>(bits);
        frame_width = width;
        frame_height = height;
    }
    const size_t pitch = static_cast<size_t>(width);
    const pixel_box box = box_4_3_px(width, height);
    // Black only where the box is not: the box itself is written whole.
    for (int y = 0; y < height; ++y) {
        uint32_t* row = frame_pixels + static_cast<size_t>(y) * pitch;
        if (y < box.y || y >= box.y + box.height) {
            std::fill(row, row + width, ega_palette[0]);
        } else {
            std::fill(row, row + box.x, ega_palette[0]);
            std::fill(row + box.x + box.width, row + width, ega_palette[0]);
        }
    }
    if (box.width > 0 && box.height > 0) {
        // A 32-bit DIB holds 0x00RRGGBB, the palette's own form.
        scale_screen_colours(box.width, box.height, ega_palette,
                             frame_pixels + static_cast<size_t>(box.y) * pitch + static_cast<size_t>(box.x), pitch);
    }
    frame_stale = false;
}

void paint()
{
    PAINTSTRUCT paint_info;
    HDC target = BeginPaint(window, &paint_info);
    if (frame_stale) {
        render();
    }
    if (frame != nullptr) {
        HDC source = CreateCompatibleDC(target);
        HGDIOBJ old = SelectObject(source, frame);
        BitBlt(target, 0, 0, frame_width, frame_height, source, 0, 0, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    EndPaint(window, &paint_info);
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT:
        paint();
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the frame covers the whole client area
    case WM_SIZE:
        frame_stale = true;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_CLOSE:
        window_closed = true;
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale: the size Windows suggests
        // for it; the picture inside keeps 4:3 in whole pixels at any size.
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

// A key message as BIOS codes; true when it was a key. A key going down is
// looked at after TranslateMessage, which queues its character, if any.
bool key_of_message(const MSG& message, key_codes* key)
{
    windows_key_message taken = {};
    taken.code = static_cast<unsigned>(message.wParam);
    taken.scan = scan_of(message.lParam);
    taken.extended = ((message.lParam >> 24) & 1) != 0;
    taken.mods = modifiers_now();
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        taken.kind = windows_went_down;
        MSG next;
        taken.character_follows = PeekMessageW(&next, message.hwnd, WM_CHAR, WM_SYSDEADCHAR, PM_NOREMOVE) != 0;
        break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        taken.kind = windows_went_up;
        taken.layout_character = MapVirtualKeyW(taken.code, MAPVK_VK_TO_CHAR);
        break;
    case WM_CHAR:
    case WM_SYSCHAR:
        taken.kind = windows_typed;
        break;
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
        taken.kind = windows_typed_dead;
        break;
    default:
        return false;
    }
    return windows_message_key(taken, &key_state, key);
}

// Works off the window's messages, waiting for one when `wait`; true with
// *key set when a key came.
bool pump(bool wait, key_codes* key)
{
    MSG message;
    for (;;) {
        if (wait) {
            if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
                return false;
            }
        } else if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            return false;
        }
        const bool alt_f4 = message.message == WM_SYSKEYDOWN && message.wParam == VK_F4;
        if (!alt_f4) {
            TranslateMessage(&message);
            if (key_of_message(message, key)) {
                return true;
            }
            if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST &&
                message.message != WM_SYSKEYDOWN && message.message != WM_SYSKEYUP) {
                continue;  // a key message that is no key: nothing else to do with it
            }
        }
        DispatchMessageW(&message);
        if (window_closed) {
            return false;
        }
    }
}

// Keys that come while the viewer is drawing or reading are kept for the
// waits after; the window's other messages are worked off meanwhile.
void queue_waiting_keys()
{
    key_codes key = {};
    while (window != nullptr && !window_closed && pump(false, &key)) {
        if (queued_count < static_cast<int>(sizeof queued / sizeof queued[0])) {
            queued[(queued_first + queued_count) % 64] = key;
            ++queued_count;
        }
    }
}

void show_now()
{
    if (window == nullptr) {
        return;
    }
    if (screen_version() != shown_version) {
        shown_version = screen_version();
        frame_stale = true;
        InvalidateRect(window, nullptr, FALSE);
    }
    UpdateWindow(window);
}

std::vector<wchar_t> wide(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::vector<wchar_t> out(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), length);
    }
    return out;
}

bool open_window(const char* title)
{
    if (window != nullptr) {
        SetWindowTextW(window, wide(title).data());
        return true;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type = {};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    type.lpszClassName = window_class;
    RegisterClassExW(&type);
    RECT usable = {0, 0, 640, 480};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &usable, 0);
    // The room for the client area: the work area less the frame.
    RECT frame_size = {0, 0, 0, 0};
    AdjustWindowRect(&frame_size, WS_OVERLAPPEDWINDOW, FALSE);
    int width = 640;
    int height = 480;
    window_start_size(usable.right - usable.left - (frame_size.right - frame_size.left),
                      usable.bottom - usable.top - (frame_size.bottom - frame_size.top), &width, &height);
    RECT outer = {0, 0, width, height};
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    window = CreateWindowExW(0, window_class, wide(title).data(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance,
                             nullptr);
    if (window == nullptr) {
        return false;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    show_now();
    return true;
}

// A key from the console (a key record going down) or from a file or pipe
// (a byte); false when none can come.
bool console_key(key_codes* key)
{
    if (key_input == nullptr) {
        return false;
    }
    if (!keys_from_console) {
        unsigned char byte = 0;
        DWORD got = 0;
        if (!ReadFile(key_input, &byte, 1, &got, nullptr) || got == 0) {
            return false;
        }
        set_key_char(key, byte);
        return true;
    }
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(key_input, &record, 1, &got) || got == 0) {
            return false;
        }
        if (record.EventType != KEY_EVENT) {
            continue;
        }
        const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
        const windows_modifiers mods = {(event.dwControlKeyState & SHIFT_PRESSED) != 0,
                                        (event.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0};
        if (!event.bKeyDown) {
            if (windows_key_up(event.wVirtualKeyCode, key)) {
                return true;
            }
            continue;
        }
        const bool counted =
            windows_key_down(event.wVirtualKeyCode, mods, key) ||
            (event.uChar.UnicodeChar != 0
                 ? windows_character(event.uChar.UnicodeChar, event.wVirtualScanCode, mods, key)
                 : windows_key_without_character(event.wVirtualKeyCode, event.wVirtualScanCode,
                                                 (event.dwControlKeyState & ENHANCED_KEY) != 0, mods, key));
        if (counted) {
            return true;
        }
    }
}

BOOL WINAPI on_console_break(DWORD)
{
    // Nothing of the console was changed; the window goes with the process.
    // Windows' own handler ends the run.
    return FALSE;
}

}  // namespace

void console_startup()
{
    if (noted) {
        return;
    }
    noted = true;
    DWORD processes[2];
    if (GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1) {
        // A console made for this process alone (Explorer, a shortcut): a
        // person is looking at the window, not at it.
        FreeConsole();
        SetStdHandle(STD_INPUT_HANDLE, nullptr);
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    }
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (input != nullptr && input != INVALID_HANDLE_VALUE && GetFileType(input) != FILE_TYPE_UNKNOWN) {
        key_input = input;
        keys_from_console = GetConsoleMode(input, &mode) != 0;
    }
    console_shown = output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN;
    text_in_window = key_input == nullptr && !console_shown;
    if (keys_from_console) {
        SetConsoleCtrlHandler(on_console_break, TRUE);
    }
}

void console_restore() {}

void console_key_mode() {}

void console_text_written(const char* text)
{
    // Without a console the text is shown where a person looks: in the
    // window, on the emulated text screen (the front draws it there itself
    // while the graphics mode is on).
    if (text_in_window && !graphics_on) {
        if (window == nullptr) {
            screen_reset();
        }
        screen_write_text(text);
    }
}

bool back_end_open(const char* title)
{
    graphics_on = true;
    screen_reset();
    return open_window(title);
}

void back_end_present()
{
    queue_waiting_keys();
    show_now();
}

void windows_wait_while_reading(HANDLE done)
{
    while (window != nullptr && MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        queue_waiting_keys();
        if (window_closed) {
            // The run's end as a close in a key wait gives it: the window
            // gone, status 0. The read is left to the end of the process.
            DestroyWindow(window);
            window = nullptr;
            std::exit(0);
        }
    }
    WaitForSingleObject(done, INFINITE);
}

bool back_end_wait_key(key_codes* key)
{
    if (window == nullptr && text_in_window) {
        // The usage text, or a file that cannot be opened, with nobody at a
        // console: the window in text mode shows it until the key.
        if (!open_window("tirvel")) {
            return false;
        }
    }
    if (window == nullptr) {
        return console_key(key);
    }
    show_now();
    if (queued_count > 0) {
        *key = queued[queued_first];
        queued_first = (queued_first + 1) % 64;
        --queued_count;
        return true;
    }
    return !window_closed && pump(true, key);
}

void back_end_place_text() {}

void back_end_close()
{
    graphics_on = false;
    if (text_in_window) {
        screen_reset();  // back to the text mode, blank, as a mode set leaves it
        show_now();
        return;
    }
    if (window != nullptr) {
        DestroyWindow(window);
        window = nullptr;
    }
}
