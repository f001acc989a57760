// Runtime services: program frame, error numbers, per-thread context records,
// command line, strings, console output with its line discipline, the table of
// console operations an open graphics screen takes over, and numbered files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Errors

enum class RuntimeError : int32_t {
    None = 0,
    IllegalCall = 1,
    FileNotFound = 2,
    FileIo = 3,
    OutOfMemory = 4,
    EndOfFile = 17,
};

// Stores the calling thread's error number and returns it.
int32_t set_error(int32_t number);
inline int32_t set_error(RuntimeError e) { return set_error(static_cast<int32_t>(e)); }
int32_t error_number();

// ---------------------------------------------------------------------------
// Context table: six per-thread slots of zero-filled records created on first use.

enum class ContextSlot : int32_t { Error = 0, Draw = 4 };
constexpr int32_t CONTEXT_SLOTS = 6;

using ContextDestructor = void (*)(void* record);
void* get_context(ContextSlot slot, size_t size, ContextDestructor destructor);

struct ErrorContext {
    int32_t number;
};

// ---------------------------------------------------------------------------
// Program frame

void runtime_init(int argc, char** argv);
[[noreturn]] void runtime_end(int32_t exit_code);
void runtime_startup();   // runs once by static initialisation
void runtime_shutdown();  // runs once at process exit

// ---------------------------------------------------------------------------
// Line discipline shared by the text console and the graphics screen.

struct TextFlow {
    void* user;
    void (*scroll_region)(TextFlow* flow, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          int32_t rows);
    int32_t (*put_run)(TextFlow* flow, const uint8_t* bytes, int32_t count);
    int32_t left, top, right, bottom;  // print region in cells, inclusive; bottom -1: never scrolls
    int32_t cursor_col, cursor_row;
};

constexpr int32_t TEXT_RUN_MAX = 1024;

void flow_text(TextFlow* flow, const uint8_t* bytes, int32_t length, bool line_feed_new_line);
void flush_run(TextFlow* flow, const uint8_t* bytes, int32_t count);

// ---------------------------------------------------------------------------
// Console operations an open graphics screen takes over. All null while no
// screen is open; the console operations call an entry whenever it is set.

struct ConsoleHooks {
    std::string (*key_string)();                                            // 0
    int32_t (*key_wait)();                                                  // 1
    int32_t (*key_pending)();                                               // 2
    void (*clear)(int32_t mode);                                            // 3
    uint32_t (*colors)(uint32_t fg, uint32_t bg, int32_t flags);            // 4
    int32_t (*cursor_set)(int32_t row, int32_t column, int32_t visibility); // 5
    int32_t (*text_grid)(int32_t columns, int32_t rows);                    // 6
    int32_t (*cursor_column)();                                             // 7
    int32_t (*cursor_row)();                                                // 8
    void (*cursor_both)(int32_t* column, int32_t* row);                     // 9
    void (*grid_size)(int32_t* columns, int32_t* rows);                     // 10
    void (*write_text)(const char* bytes, int32_t length, int32_t flags);   // 11
    void (*write_wide)(const uint16_t* chars, int32_t length, int32_t flags); // 12
    void (*read_line_echo)(char* buffer, int32_t size);                     // 13
    int32_t (*key_held)(int32_t scan_code);                                 // 14
    int32_t (*mouse_get)(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons); // 15
    int32_t (*mouse_set)(int32_t x, int32_t y, int32_t visibility, int32_t clip);   // 16
    int32_t (*port_in)(int32_t port);                                       // 17
    int32_t (*port_out)(int32_t port, int32_t value);                       // 18
    void (*view_updated)();                                                 // 19
    int32_t (*prompt_line)(const std::string* prompt, std::string* dest, int32_t dest_size,
                           int32_t fill, int32_t question, int32_t line_break);          // 20
    int32_t (*prompt_line_wide)(const std::string* prompt, std::u16string* dest,
                                int32_t dest_size, int32_t fill, int32_t question,
                                int32_t line_break);                                     // 21
    uint32_t (*cell_read)(int32_t column, int32_t row, int32_t colour_flag);             // 22
    void (*pause)(int32_t milliseconds);                                    // 23
    int32_t (*redirected)();                                                // 24
    int32_t (*page_copy)(int32_t source, int32_t destination);              // 25
    int32_t (*page_select)(int32_t work, int32_t visible);                  // 26
    void* reserved;                                                         // 27, never set
};
static_assert(sizeof(ConsoleHooks) == 28 * sizeof(void*), "28 entries");

// ---------------------------------------------------------------------------
// Numbered files: 0 is the console, 1 to 255 are files.

enum class FileMode : int32_t { Bytes = 0, Records = 1, TextIn = 2, TextOut = 3, TextAppend = 4 };
enum class FileAccess : int32_t { Default = 0, Read = 1, Write = 2, ReadWrite = 3 };

struct FileRecord;

struct FileHandlers {
    int32_t (*end_test)(FileRecord* r);                                              // 0
    int32_t (*close)(FileRecord* r);                                                 // 1
    int32_t (*seek)(FileRecord* r, int64_t offset, int32_t origin);                  // 2
    int64_t (*tell)(FileRecord* r);                                                  // 3
    int32_t (*read)(FileRecord* r, void* destination, int64_t* count);               // 4
    int32_t (*read_wide)(FileRecord* r, uint16_t* destination, int64_t* count);      // 5
    int32_t (*write)(FileRecord* r, const void* bytes, int64_t count);               // 6
    int32_t (*write_wide)(FileRecord* r, const uint16_t* chars, int64_t count);      // 7
    int32_t (*lock)(FileRecord* r, int64_t first, int64_t last);                     // 8
    int32_t (*unlock)(FileRecord* r, int64_t first, int64_t last);                   // 9
    int32_t (*read_line)(FileRecord* r, std::string* line);                          // 10
    int32_t (*read_line_wide)(FileRecord* r, std::u16string* line);                  // 11
    void* unused;                                                                    // 12
    int32_t (*flush)(FileRecord* r);                                                 // 13
};

struct FileRecord {
    int32_t mode;
    int32_t record_length;
    int32_t encoding;
    int64_t size;
    int32_t access;
    int32_t column;
    int32_t line_width;
    const FileHandlers* handlers;  // null: not open
    void* stream;
};

constexpr int32_t FILE_NUMBER_MAX = 255;

struct FileTable {
    FileRecord console;               // number 0
    FileRecord reserved;              // number -1
    FileRecord files[FILE_NUMBER_MAX]; // numbers 1..255
    bool in_use;                      // a file was opened since the last close-all
};

FileRecord* file_record_for(int32_t number);
int32_t file_free_number();
int32_t file_open(const std::string& name, FileMode mode, FileAccess access, int32_t lock,
                  int32_t number, int32_t record_length);
int32_t file_get(int32_t number, int32_t position, void* destination, int32_t count);
int32_t file_get64(int32_t number, int64_t position, void* destination, int32_t count,
                   int32_t* delivered);
int32_t file_seek(int32_t number, int64_t position);
int32_t file_close(int32_t number);
int32_t file_close_all();

// ---------------------------------------------------------------------------
// The process-wide runtime state.

struct RuntimeState {
    int argc;
    char** argv;
    ConsoleHooks hooks;
    FileTable files;
    void (*exit_hook)();
};
extern RuntimeState runtime_state;

inline ConsoleHooks& console_hooks() { return runtime_state.hooks; }

// ---------------------------------------------------------------------------
// Command line, strings, console output

std::string command_arg(int32_t n);

// Text of 16-bit characters as bytes under the character-type locale; when the
// conversion fails, codes below 128 pass and every other code (a surrogate pair
// counting once) becomes '?'. At most `capacity - 1` bytes.
std::string wide_to_bytes(const uint16_t* chars, int32_t length, size_t capacity);

constexpr uint32_t CLEAR_DEFAULT = 0xFFFF0000u;

void console_print(int32_t number, const std::string& text, int32_t flags);
void console_write(const char* bytes, int32_t length, int32_t flags);
uint32_t set_color(uint32_t foreground, uint32_t background, int32_t flags);
void clear_screen(int32_t mode);
void sleep_wait(int32_t milliseconds);
int32_t move_cursor(int32_t row, int32_t column, int32_t visibility, int32_t* out_position);
int32_t set_view_print(int32_t first, int32_t last, bool move_cursor_to_top);

// Print region rows, 0-based; -1 while not set. The readers set them on first read.
extern int32_t view_print_top;
extern int32_t view_print_bottom;
int32_t view_print_top_row();
int32_t view_print_bottom_row();

// Keys: the screen's entries while one is open, else the text console's key
// ring. key_string: the key as text, empty when none; key_wait: waits for a key
// code; key_pending: -1 when a key is waiting, else 0.
std::string key_string();
int32_t key_wait();
int32_t key_pending();

// The console record's column; a screen opening resets it.
void console_set_column(int32_t column);
// Re-reads column and line width from the current grid (the screen's hooks or the console).
void console_refresh_geometry();
