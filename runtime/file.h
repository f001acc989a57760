// Numbered files: 0 is the console, 1 to 255 are files opened by mode and
// access, read at 1-based positions and closed one by one or all together.
#pragma once

#include <cstdint>
#include <string>

enum class FileMode : int32_t { Bytes = 0, Records = 1, TextIn = 2, TextOut = 3, TextAppend = 4 };
enum class FileAccess : int32_t { Default = 0, Read = 1, Write = 2, ReadWrite = 3 };

struct FileRecord;

// A record's operations; a null entry is an operation the record lacks.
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
    FileRecord console;                // number 0
    FileRecord reserved;               // number -1
    FileRecord files[FILE_NUMBER_MAX]; // numbers 1..255
    bool in_use;                       // a file was opened since the last close-all
};

// The process-wide table, zero at start.
FileTable& file_table();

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
