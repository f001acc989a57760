// The text console on a POSIX terminal: VT/ANSI sequences for colours, cursor,
// clearing and scrolling; keys read through termios without echo.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/platform/console_platform.h"
#include "runtime/keys.h"

namespace {

// Input bytes read ahead of their turning into keys. What does not fit stays
// in the system's input queue until the next poll.
constexpr size_t PENDING_CAPACITY = 4096;

// Plain data, constant-initialised and never destroyed, so the runtime's
// start-up and shutdown may use it whichever file's objects are built first.
struct TerminalState {
    bool raw;           // termios switched to non-canonical input
    termios saved;
    bool styled;        // an SGR or cursor change needs undoing at exit
    bool cursor_known;
    bool input_ended;   // standard input reached its end
    size_t pending_size;
    char pending[PENDING_CAPACITY];  // input bytes not yet turned into keys
};
constinit TerminalState term{};

std::string_view pending_bytes() { return {term.pending, term.pending_size}; }

void pending_erase(size_t at, size_t count) {
    std::memmove(term.pending + at, term.pending + at + count, term.pending_size - at - count);
    term.pending_size -= count;
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void emit(const std::string& s) {
    std::fflush(stdout);
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// PC console colour order (blue = 1, red = 4) to ANSI order (red = 1, blue = 4).
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string sgr(uint16_t attribute) {
    int fg = attribute & 15, bg = (attribute >> 4) & 15;
    int f = (fg < 8 ? 30 : 90) + ansi_of_pc[fg & 7];
    int b = (bg < 8 ? 40 : 100) + ansi_of_pc[bg & 7];
    return "\x1b[0;" + std::to_string(f) + ";" + std::to_string(b) + "m";
}

std::string goto_cell(int32_t column, int32_t row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

void enter_raw() {
    if (term.raw || isatty(STDIN_FILENO) != 1) return;
    if (tcgetattr(STDIN_FILENO, &term.saved) != 0) return;
    termios t = term.saved;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) term.raw = true;
}

// Reads what standard input holds now, waiting at most timeout_ms for the first byte.
void read_available(int timeout_ms) {
    if (term.input_ended) return;
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        const size_t room = PENDING_CAPACITY - term.pending_size;
        if (room == 0) return;
        ssize_t n = read(STDIN_FILENO, term.pending + term.pending_size, room);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!term.raw) term.input_ended = true;  // end of a file or pipe
            return;
        }
        term.pending_size += static_cast<size_t>(n);
        timeout_ms = 0;
    }
}

// Asks the terminal where its cursor is.
bool query_cursor(int32_t* column, int32_t* row) {
    if (!output_is_terminal() || isatty(STDIN_FILENO) != 1) return false;
    enter_raw();
    if (!term.raw) return false;
    emit("\x1b[6n");
    for (int tries = 0; tries < 4; ++tries) {
        read_available(50);
        size_t esc = pending_bytes().find("\x1b[");
        while (esc != std::string_view::npos) {
            size_t end = pending_bytes().find('R', esc);
            if (end == std::string_view::npos) break;
            int r = 0, c = 0;
            const std::string report(pending_bytes().substr(esc, end - esc + 1));
            if (std::sscanf(report.c_str(), "\x1b[%d;%dR", &r, &c) == 2) {
                pending_erase(esc, end - esc + 1);
                *row = r - 1;
                *column = c - 1;
                return true;
            }
            esc = pending_bytes().find("\x1b[", esc + 2);
        }
    }
    return false;
}

struct KeyName {
    uint16_t scan, vk;
    bool extended;
};

constexpr KeyName KEY_UP{SCAN_UP, VKEY_UP, true}, KEY_DOWN{SCAN_DOWN, VKEY_DOWN, true},
    KEY_RIGHT{SCAN_RIGHT, VKEY_RIGHT, true}, KEY_LEFT{SCAN_LEFT, VKEY_LEFT, true},
    KEY_HOME{SCAN_HOME, VKEY_HOME, true}, KEY_END{SCAN_END, VKEY_END, true},
    KEY_INSERT{SCAN_INSERT, VKEY_INSERT, true}, KEY_DELETE{SCAN_DELETE, VKEY_DELETE, true},
    KEY_PGUP{SCAN_PGUP, VKEY_PRIOR, true}, KEY_PGDN{SCAN_PGDN, VKEY_NEXT, true};

KeyName function_key(int n) {  // F1 .. F12
    return KeyName{scan_function(n), vkey_function(n), false};
}

void enter_named(const KeyName& k, int modifier_param) {
    uint32_t mods = k.extended ? KEYMOD_EXTENDED : 0;
    int m = modifier_param > 1 ? modifier_param - 1 : 0;
    if (m & 1) mods |= KEYMOD_SHIFT;
    if (m & 2) mods |= KEYMOD_ALT;
    if (m & 4) mods |= KEYMOD_CTRL;
    int32_t code = translate_key(0, k.scan, k.vk, mods, false);
    if (code > 0) console_enter_key(code);
}

// Turns one escape sequence at the start of s into a key; the bytes it used.
size_t parse_escape(std::string_view s) {
    if (s.size() < 3 || (s[1] != '[' && s[1] != 'O')) {
        console_enter_key(KEY_ESCAPE);
        return 1;
    }
    size_t i = 2;
    int params[2] = {0, 0};
    int count = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
        if (s[i] == ';') {
            if (count < 1) ++count;
        } else {
            params[count] = params[count] * 10 + (s[i] - '0');
            if (params[count] > 999) params[count] = 999;
        }
        ++i;
    }
    if (i >= s.size()) {
        console_enter_key(KEY_ESCAPE);
        return 1;
    }
    const char final = s[i];
    const int mod = count > 0 ? params[1] : 0;
    switch (final) {
        case 'A': enter_named(KEY_UP, mod); break;
        case 'B': enter_named(KEY_DOWN, mod); break;
        case 'C': enter_named(KEY_RIGHT, mod); break;
        case 'D': enter_named(KEY_LEFT, mod); break;
        case 'H': enter_named(KEY_HOME, mod); break;
        case 'F': enter_named(KEY_END, mod); break;
        case 'P': case 'Q': case 'R': case 'S':
            enter_named(function_key(final - 'P' + 1), mod);
            break;
        case '~':
            switch (params[0]) {
                case 1: case 7: enter_named(KEY_HOME, mod); break;
                case 2: enter_named(KEY_INSERT, mod); break;
                case 3: enter_named(KEY_DELETE, mod); break;
                case 4: case 8: enter_named(KEY_END, mod); break;
                case 5: enter_named(KEY_PGUP, mod); break;
                case 6: enter_named(KEY_PGDN, mod); break;
                case 11: case 12: case 13: case 14: case 15:
                    enter_named(function_key(params[0] - 10), mod);
                    break;
                case 17: case 18: case 19: case 20: case 21:
                    enter_named(function_key(params[0] - 11), mod);
                    break;
                case 23: case 24: enter_named(function_key(params[0] - 12), mod); break;
                default: break;
            }
            break;
        default: break;
    }
    return i + 1;
}

void parse_pending() {
    const std::string_view s = pending_bytes();
    size_t used = 0;
    while (used < s.size()) {
        uint8_t b = static_cast<uint8_t>(s[used]);
        if (b == KEY_ESCAPE) {
            used += parse_escape(s.substr(used, 16));
            continue;
        }
        if (b == 127) b = KEY_BACKSPACE;  // the terminal's Backspace (DEL)
        else if (b == 10) b = KEY_ENTER;  // Enter (line feed)
        if (b != 0) console_enter_key(b);
        ++used;
    }
    term.pending_size = 0;
}

}  // namespace

void console_platform_reset() { term = TerminalState{}; }

void console_platform_restore() {
    if (term.styled && output_is_terminal()) emit("\x1b[0m\x1b[?25h");
    if (term.raw) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
    term.raw = false;
    term.styled = false;
}

ConsoleArea console_platform_area() {
    ConsoleArea a{};
    if (!output_is_terminal()) return a;
    winsize ws{};
    int32_t cols = 80, rows = 25;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    a.valid = true;
    a.width = cols;
    a.window_top = 0;
    a.window_bottom = rows - 1;
    return a;
}

bool console_platform_write_raw(const char* bytes, size_t count) {
    std::fflush(stdout);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(STDOUT_FILENO, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void console_platform_put(int32_t column, int32_t row, const uint8_t* bytes, int32_t count,
                          uint16_t attribute) {
    std::string s = goto_cell(column, row) + sgr(attribute);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        // Control codes would move the terminal's cursor: one cell each instead.
        s += (b < 32 || b == 127) ? '?' : static_cast<char>(b);
    }
    term.styled = true;
    emit(s);
}

void console_platform_scroll(int32_t left, int32_t top, int32_t right, int32_t bottom,
                             int32_t rows, uint16_t attribute) {
    (void)left;
    (void)right;
    std::string s = sgr(attribute);
    if (rows > bottom - top) {
        for (int32_t r = top; r <= bottom; ++r) s += goto_cell(0, r) + "\x1b[2K";
    } else {
        s += "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
        s += "\x1b[" + std::to_string(rows) + "S";
        s += "\x1b[r";
    }
    term.styled = true;
    emit(s);
}

void console_platform_fill(int32_t top, int32_t bottom, int32_t width, uint16_t attribute) {
    (void)width;
    std::string s = sgr(attribute);
    for (int32_t r = top; r <= bottom; ++r) s += goto_cell(0, r) + "\x1b[2K";
    term.styled = true;
    emit(s);
}

// The terminal is asked once; afterwards the console layer's own cursor holds.
bool console_platform_get_cursor(int32_t* column, int32_t* row) {
    if (term.cursor_known) return false;
    term.cursor_known = true;
    if (query_cursor(column, row)) return true;
    ConsoleArea a = console_platform_area();
    *column = 0;
    *row = a.valid ? a.window_bottom : 0;
    return true;
}

void console_platform_set_cursor(int32_t column, int32_t row) {
    if (output_is_terminal()) emit(goto_cell(column, row));
}

void console_platform_show_cursor(bool visible) {
    if (!output_is_terminal()) return;
    term.styled = true;
    emit(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void console_platform_reveal(int32_t) {}

void console_platform_set_attribute(uint16_t attribute) {
    if (!output_is_terminal()) return;
    term.styled = true;
    emit(sgr(attribute));
}

void console_platform_poll_keys() {
    enter_raw();
    read_available(0);
    parse_pending();
}
