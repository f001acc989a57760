// The text console on Windows, through the console API: screen-buffer writes,
// attributes, cursor, scrolling, window movement and console input events.
#include <windows.h>

#include <atomic>

#include "runtime/platform/console_platform.h"
#include "runtime/keys.h"

namespace {

struct WinConsole {
    bool fetched;
    HANDLE out;
    HANDLE in;
    bool input_mode_saved;
    DWORD input_mode;
    bool handler_installed;
};
constinit WinConsole con{};

// Set by the control handler's thread, turned into a key on the program thread.
constinit std::atomic<int> control_breaks{0};

BOOL WINAPI control_handler(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        control_breaks.fetch_add(1);
        return TRUE;
    }
    return FALSE;
}

void fetch_handles() {
    if (con.fetched) return;
    con.fetched = true;
    con.out = GetStdHandle(STD_OUTPUT_HANDLE);
    con.in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (con.in != INVALID_HANDLE_VALUE && GetConsoleMode(con.in, &mode)) {
        con.input_mode = mode;
        con.input_mode_saved = true;
        SetConsoleMode(con.in, mode | ENABLE_PROCESSED_INPUT);
    }
}

bool buffer_info(CONSOLE_SCREEN_BUFFER_INFO* info) {
    fetch_handles();
    return con.out != INVALID_HANDLE_VALUE && con.out != nullptr &&
           GetConsoleScreenBufferInfo(con.out, info);
}

COORD cell(int32_t column, int32_t row) {
    COORD c;
    c.X = static_cast<SHORT>(column);
    c.Y = static_cast<SHORT>(row);
    return c;
}

void fill_cells(COORD at, DWORD count, uint16_t attribute) {
    DWORD done;
    FillConsoleOutputCharacterA(con.out, ' ', count, at, &done);
    FillConsoleOutputAttribute(con.out, attribute, count, at, &done);
}

}  // namespace

void console_platform_reset() {
    con = WinConsole{};
    con.out = INVALID_HANDLE_VALUE;
    con.in = INVALID_HANDLE_VALUE;
}

void console_platform_restore() {
    if (con.input_mode_saved) SetConsoleMode(con.in, con.input_mode);
    con.input_mode_saved = false;
}

ConsoleArea console_platform_area() {
    ConsoleArea a{};
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!buffer_info(&info) || info.dwSize.X <= 0) return a;
    a.valid = true;
    a.width = info.dwSize.X;
    a.window_top = info.srWindow.Top;
    a.window_bottom = info.srWindow.Bottom;
    return a;
}

bool console_platform_write_raw(const char* bytes, size_t count) {
    fetch_handles();
    while (count > 0) {
        DWORD piece = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(con.out, bytes, piece, &written, nullptr) || written == 0) return false;
        bytes += written;
        count -= written;
    }
    return true;
}

void console_platform_put(int32_t column, int32_t row, const uint8_t* bytes, int32_t count,
                          uint16_t attribute) {
    if (count <= 0) return;
    DWORD done;
    WriteConsoleOutputCharacterA(con.out, reinterpret_cast<const char*>(bytes),
                                 static_cast<DWORD>(count), cell(column, row), &done);
    FillConsoleOutputAttribute(con.out, attribute, static_cast<DWORD>(count), cell(column, row),
                               &done);
}

void console_platform_scroll(int32_t left, int32_t top, int32_t right, int32_t bottom,
                             int32_t rows, uint16_t attribute) {
    if (rows <= 0) return;
    if (rows > bottom - top) {
        for (int32_t r = top; r <= bottom; ++r)
            fill_cells(cell(left, r), static_cast<DWORD>(right - left + 1), attribute);
        return;
    }
    SMALL_RECT region{static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
                      static_cast<SHORT>(bottom)};
    CHAR_INFO blank;
    blank.Char.AsciiChar = ' ';
    blank.Attributes = attribute;
    // Lines move up inside the region; the clip keeps the rows above it.
    ScrollConsoleScreenBufferA(con.out, &region, &region, cell(left, top - rows), &blank);
}

void console_platform_fill(int32_t top, int32_t bottom, int32_t width, uint16_t attribute) {
    for (int32_t r = top; r <= bottom; ++r) fill_cells(cell(0, r), static_cast<DWORD>(width), attribute);
}

bool console_platform_get_cursor(int32_t* column, int32_t* row) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!buffer_info(&info)) return false;
    *column = info.dwCursorPosition.X;
    *row = info.dwCursorPosition.Y;
    return true;
}

void console_platform_set_cursor(int32_t column, int32_t row) {
    fetch_handles();
    SetConsoleCursorPosition(con.out, cell(column, row));
}

void console_platform_show_cursor(bool visible) {
    fetch_handles();
    CONSOLE_CURSOR_INFO ci;
    if (!GetConsoleCursorInfo(con.out, &ci)) return;
    ci.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(con.out, &ci);
}

void console_platform_reveal(int32_t row) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!buffer_info(&info)) return;
    SMALL_RECT w = info.srWindow;
    SHORT shift = 0;
    if (row < w.Top) shift = static_cast<SHORT>(row - w.Top);
    else if (row > w.Bottom) shift = static_cast<SHORT>(row - w.Bottom);
    if (shift == 0) return;
    w.Top = static_cast<SHORT>(w.Top + shift);
    w.Bottom = static_cast<SHORT>(w.Bottom + shift);
    SetConsoleWindowInfo(con.out, TRUE, &w);
}

void console_platform_set_attribute(uint16_t attribute) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (buffer_info(&info)) SetConsoleTextAttribute(con.out, attribute);
}

void console_platform_poll_keys() {
    fetch_handles();
    if (!con.handler_installed) {
        con.handler_installed = true;
        SetConsoleCtrlHandler(control_handler, TRUE);
    }
    for (int n = control_breaks.exchange(0); n > 0; --n) console_enter_key(3);
    DWORD pending = 0;
    if (con.in == INVALID_HANDLE_VALUE || !GetNumberOfConsoleInputEvents(con.in, &pending)) return;
    while (pending > 0) {
        INPUT_RECORD events[32];
        DWORD got = 0;
        DWORD want = pending < 32 ? pending : 32;
        if (!ReadConsoleInputA(con.in, events, want, &got) || got == 0) return;
        pending -= got < pending ? got : pending;
        for (DWORD i = 0; i < got; ++i) {
            if (events[i].EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& k = events[i].Event.KeyEvent;
            if (!k.bKeyDown) continue;
            uint32_t mods = 0;
            DWORD s = k.dwControlKeyState;
            if (s & SHIFT_PRESSED) mods |= KEYMOD_SHIFT;
            if (s & LEFT_CTRL_PRESSED) mods |= KEYMOD_CTRL;
            if (s & RIGHT_CTRL_PRESSED) mods |= KEYMOD_RIGHT_CTRL;
            if (s & LEFT_ALT_PRESSED) mods |= KEYMOD_ALT;
            if (s & RIGHT_ALT_PRESSED) mods |= KEYMOD_RIGHT_ALT;
            if (s & ENHANCED_KEY) mods |= KEYMOD_EXTENDED;
            int32_t code = translate_key(static_cast<uint8_t>(k.uChar.AsciiChar), k.wVirtualScanCode,
                                         k.wVirtualKeyCode, mods, false);
            if (code <= 0) continue;
            for (WORD r = 0; r < (k.wRepeatCount ? k.wRepeatCount : 1); ++r) console_enter_key(code);
        }
    }
}
