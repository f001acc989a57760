// The few operating-system services the shared code needs. Implemented once per
// platform in platform_win32.cpp and platform_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Floating-point control for the process: 64-bit mantissa, round to nearest
// (on x86 where the platform lets it be set). Run by the runtime's start-up.
void platform_set_fpu_control();

void platform_sleep_ms(int32_t milliseconds);
void platform_beep();  // 1000 Hz for 250 ms where the platform can, else the terminal bell

// Full path of the running program file, at most capacity - 1 bytes, zero-terminated.
void platform_module_path(char* buffer, size_t capacity);

// Turns a file name as given into the platform's form: on Windows forward
// slashes become backslashes; elsewhere the name is used as given.
std::string platform_native_path(const std::string& name);

// Opens a file by its UTF-8 name as a C stream (fopen modes). The one way the
// runtime and the programs open files: on Windows the name goes to the system
// as UTF-16, so every name that Windows allows opens; elsewhere it is the
// name's bytes. Null when it cannot be opened (errno says why).
std::FILE* platform_fopen(const std::string& name, const char* mode);

// Opens a file as a C stream; mode is an fopen mode ("rb", "wb", "ab", "r+b",
// "w+b"). Null when it cannot be opened. On POSIX systems only regular files
// open: a directory, FIFO, device or socket is refused at once, without
// waiting (a FIFO would block until a writer came) and without being read.
std::FILE* platform_open_stream(const std::string& path, const char* mode);

// The platform's path separator for cutting a program path down to its file name.
constexpr char PLATFORM_PATH_SEPARATOR =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// platform_key_char, the keyboard layout each platform gives, is declared
// with the key translation that uses it (runtime/keys.h).

// Value of an environment variable, or null when it is not set.
const char* platform_getenv(const char* name);
// Sets an environment variable for this process; false when it cannot.
bool platform_setenv(const char* name, const char* value);

// The running process's id (used to name temporary files).
int64_t platform_process_id();

// True when the stream is attached to a terminal or console.
bool platform_stream_is_terminal(std::FILE* stream);

// ---------------------------------------------------------------------------
// Large files and large transfers on a C stream

// Positions as 64-bit byte offsets from the start of the file.
bool platform_file_seek(FILE* file, uint64_t position);
bool platform_file_tell(FILE* file, uint64_t* position);
// The file's length; the position is left where it was.
bool platform_file_length(FILE* file, uint64_t* length);

struct PlatformSpan {
    void* data;
    size_t size;
};
// Reads into the spans in turn from the stream's position, with as few system
// calls as the platform allows, and moves the position past what was read.
// Returns the bytes read (fewer at the end of the file), or -1 on a read error.
int64_t platform_read_spans(FILE* file, const PlatformSpan* spans, size_t count);
// Writes the spans in turn at the stream's position; true when every byte went out.
bool platform_write_spans(FILE* file, const PlatformSpan* spans, size_t count);

// ---------------------------------------------------------------------------
// Files mapped into memory, for readers that only look at the bytes

struct PlatformFileMap {
    const uint8_t* data = nullptr;
    size_t size = 0;
    void* handle = nullptr;  // the mapping's own record where the platform has one
};
// Maps a regular file of 1 to `limit` bytes read-only. False for anything
// else (a missing file, a FIFO or device, an empty or larger file, a system
// that refuses): the caller then reads the file as a stream, which tells why.
// A FIFO is never waited on.
bool platform_map_file(const std::string& name, uint64_t limit, PlatformFileMap* map);
void platform_unmap_file(PlatformFileMap* map);

// ---------------------------------------------------------------------------
// Work on a stack of bounded size

// Runs body(arg) on the calling thread, on a stack of `bytes` bytes of its own
// with a guard page below it (overrunning it ends the process, as it would
// on a thread of that stack size), and returns once it has returned. False,
// with nothing run, where the platform or the build cannot switch stacks
// (sanitizer builds, which track stacks of their own): the caller then uses
// a thread of that stack size.
bool platform_run_on_stack(size_t bytes, void (*body)(void*), void* arg);

// ---------------------------------------------------------------------------
// Large memory blocks

// A block of at least `bytes` bytes straight from the operating system,
// zero-filled, its start aligned to PLATFORM_LARGE_ALIGN (on Windows where the
// address space allows, else to 64 KiB), and on Linux advised for transparent
// huge pages. Null when the system refuses. Freed with platform_large_free,
// given the same size.
constexpr size_t PLATFORM_LARGE_ALIGN = size_t{2} << 20;
void* platform_large_alloc(size_t bytes);
void platform_large_free(void* block, size_t bytes);

// ---------------------------------------------------------------------------
// Files by name, for outputs that replace a file safely. Names are UTF-8.
// Failures give the system's reason as text (strerror, or the Windows message).

enum class PlatformFileKind { Missing, Regular, Directory, Other };  // Other: device, FIFO, socket

struct PlatformFileInfo {
    PlatformFileKind kind = PlatformFileKind::Missing;
    uint64_t device = 0, index = 0;  // identity: device and inode, or volume and file index
    uint32_t mode = 0;               // permission bits (POSIX)
    uint32_t owner = 0, group = 0;   // (POSIX)
};

// What lies at the name, links followed. False with the reason when that
// cannot be told (a missing file is not a failure: kind Missing).
bool platform_file_info(const std::string& name, PlatformFileInfo* info, std::string* reason);
// The same for an open stream (standard input, for example).
bool platform_stream_info(std::FILE* stream, PlatformFileInfo* info);
// The name with symbolic links of its last part followed to the file they
// end at (which need not exist); the name itself when it is no link.
bool platform_resolve_links(const std::string& name, std::string* target, std::string* reason);
// Creates a new file that did not exist (exclusively). False with the
// reason; *exists is set when a file of that name was there.
bool platform_create_new(const std::string& name, bool* exists, std::string* reason);
// Gives a file the permission bits and, where the process may, the owner of
// an older file it replaces. Best effort.
void platform_copy_attributes(const std::string& name, const PlatformFileInfo& from);
// Renames a file over another (replacing it at once where the system can).
bool platform_rename(const std::string& from, const std::string& to, std::string* reason);
bool platform_remove(const std::string& name);
// A second name for a file (a hard link); false where the system has none.
bool platform_link(const std::string& existing, const std::string& name);
// The folder for temporary files, with a separator at its end.
std::string platform_temp_folder();
// The system's text for the last failure of a C library call (errno).
std::string platform_errno_text();

// Writes the bytes to a stream that is a device, FIFO or standard output
// (opened as given by name, or the stream itself when name is empty), all of
// them, retrying short writes; false with the reason.
bool platform_write_in_place(const std::string& name, std::FILE* stream, const std::string& source,
                             std::string* reason);

// Text for a person on standard output or error: UTF-8, shown as such on a
// Windows console (through the wide API); bytes as they are anywhere else.
// False when the write failed.
bool platform_write_text(std::FILE* stream, const char* text, size_t length);

// Standard input and output carry bytes, not text (no newline translation on Windows).
void platform_binary_stream(std::FILE* stream);

// The command line as UTF-8: on Windows, when the vector given is the C
// runtime's own (main's), it is taken again through the wide API, with
// wildcards expanded as the C runtime does; any other vector, and every
// vector elsewhere, is left as given.
void platform_command_line(int* argc, char*** argv);

// ---------------------------------------------------------------------------
// Ending by a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE; on Windows the
// console's Ctrl+C, Ctrl+Break and close events)

// Installs, once, handlers that run `cleanup` and then end the process as the
// signal would have without them (its usual exit status). A signal that was
// ignored when the program started stays ignored. `cleanup` must be safe in a
// signal handler.
void platform_on_termination(void (*cleanup)());
// Removes a file by UTF-8 name with nothing but system calls (no memory
// allocated), so that a signal handler may call it.
void platform_remove_now(const char* name);
