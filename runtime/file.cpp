// Numbered files: the file table, opening by mode and access, reading at
// 1-based positions, closing one by one or all together.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "runtime/error.h"
#include "runtime/file.h"
#include "runtime/platform/platform.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#undef TextOut  // the GDI macro would rename FileMode::TextOut
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int64_t FILE_PIECE = 1 << 20;  // large transfers go in 1 MiB pieces
constexpr size_t STREAM_BUFFER = 8192;

FILE* stream_of(FileRecord* r) { return static_cast<FILE*>(r->stream); }

bool stream_seek(FILE* f, int64_t offset, int origin) {
#ifdef _WIN32
    return _fseeki64(f, offset, origin) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), origin) == 0;
#endif
}

int64_t stream_tell(FILE* f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<int64_t>(ftello(f));
#endif
}

// The way each file's stream last moved bytes. A C stream open for reading
// and writing may turn from writing to reading only after a flush or a seek,
// and from reading to writing only after a seek; without one, buffered bytes
// are lost (glibc drops the pending output when a large read follows a write).
// Every read and write handler turns the stream with a seek in place when the
// way changes, so callers may mix reads and writes freely.
enum class Transfer : uint8_t { None, Read, Write };
constinit Transfer transfers[FILE_NUMBER_MAX] = {};

FileTable& table();

// The record's entry, or null for a record outside the table (always turned).
Transfer* transfer_of(FileRecord* r) {
    FileRecord* first = table().files;
    return r >= first && r < first + FILE_NUMBER_MAX ? &transfers[r - first] : nullptr;
}

// Readies a record's stream for a transfer the given way (None: a seek or a
// close, after which either way may follow).
FILE* turn(FileRecord* r, Transfer way) {
    FILE* f = stream_of(r);
    Transfer* last = transfer_of(r);
    if (way != Transfer::None && (!last || (*last != Transfer::None && *last != way)))
        stream_seek(f, 0, SEEK_CUR);
    if (last) *last = way;
    return f;
}

// Length of the byte-order mark of a text encoding (1: UTF-8, 2: UTF-16, 3: UTF-32).
int64_t bom_length(int32_t encoding) {
    switch (encoding) {
        case 1: return 3;
        case 2: return 2;
        case 3: return 4;
        default: return 0;
    }
}

int32_t disk_end_test(FileRecord* r) {
    FILE* f = stream_of(r);
    if (r->mode == static_cast<int32_t>(FileMode::Bytes) ||
        r->mode == static_cast<int32_t>(FileMode::Records))
        return stream_tell(f) >= r->size ? -1 : 0;
    turn(r, Transfer::Read);
    int c = std::fgetc(f);
    if (c == EOF) return -1;
    std::ungetc(c, f);
    return 0;
}

int32_t disk_close(FileRecord* r) {
    FILE* f = turn(r, Transfer::None);
    r->stream = nullptr;
    if (f) std::fclose(f);
    return 0;
}

int32_t disk_seek(FileRecord* r, int64_t offset, int32_t origin) {
    return stream_seek(turn(r, Transfer::None), offset, origin) ? 0
                                                                : static_cast<int32_t>(RuntimeError::FileIo);
}

int64_t disk_tell(FileRecord* r) { return stream_tell(stream_of(r)); }

// Reads count bytes; what the stream cannot supply is zero-filled and the
// read still succeeds. *count becomes the number of bytes the stream gave.
int32_t disk_read(FileRecord* r, void* destination, int64_t* count) {
    FILE* f = turn(r, Transfer::Read);
    uint8_t* out = static_cast<uint8_t*>(destination);
    int64_t want = *count;
    int64_t got = 0;
    while (got < want) {
        int64_t piece = want - got;
        if (piece > FILE_PIECE) piece = FILE_PIECE;
        size_t n = std::fread(out + got, 1, static_cast<size_t>(piece), f);
        got += static_cast<int64_t>(n);
        if (static_cast<int64_t>(n) < piece) break;
    }
    if (got < want) std::memset(out + got, 0, static_cast<size_t>(want - got));
    *count = got;
    return 0;
}

int32_t disk_write(FileRecord* r, const void* bytes, int64_t count) {
    FILE* f = turn(r, Transfer::Write);
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    int64_t done = 0;
    while (done < count) {
        int64_t piece = count - done;
        if (piece > FILE_PIECE) piece = FILE_PIECE;
        size_t n = std::fwrite(in + done, 1, static_cast<size_t>(piece), f);
        done += static_cast<int64_t>(n);
        if (static_cast<int64_t>(n) < piece) return static_cast<int32_t>(RuntimeError::FileIo);
    }
    return 0;
}

// 16-bit text read and written as little-endian units of the stream.
int32_t disk_read_wide(FileRecord* r, uint16_t* destination, int64_t* count) {
    if (r->mode < static_cast<int32_t>(FileMode::TextIn)) return static_cast<int32_t>(RuntimeError::IllegalCall);
    FILE* f = turn(r, Transfer::Read);
    int64_t got = 0;
    for (; got < *count; ++got) {
        int lo = std::fgetc(f);
        if (lo == EOF) break;
        int hi = std::fgetc(f);
        if (hi == EOF) hi = 0;
        destination[got] = static_cast<uint16_t>(lo | (hi << 8));
    }
    for (int64_t i = got; i < *count; ++i) destination[i] = 0;
    *count = got;
    return 0;
}

int32_t disk_write_wide(FileRecord* r, const uint16_t* chars, int64_t count) {
    if (r->mode < static_cast<int32_t>(FileMode::TextIn)) return static_cast<int32_t>(RuntimeError::IllegalCall);
    FILE* f = turn(r, Transfer::Write);
    for (int64_t i = 0; i < count; ++i) {
        if (std::fputc(chars[i] & 0xFF, f) == EOF || std::fputc(chars[i] >> 8, f) == EOF)
            return static_cast<int32_t>(RuntimeError::FileIo);
    }
    return 0;
}

// Locks or unlocks the bytes first to last. A range that starts before the
// file cannot be locked; its length is taken without overflow (a range from 0
// to the largest offset is 2^63 bytes).
int32_t lock_range(FileRecord* r, int64_t first, int64_t last, bool lock) {
    if (last < first) return static_cast<int32_t>(RuntimeError::IllegalCall);
    if (first < 0) return static_cast<int32_t>(RuntimeError::FileIo);
    FILE* f = stream_of(r);
    std::fflush(f);
    const uint64_t length = static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1;
#ifdef _WIN32
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD off_lo = static_cast<DWORD>(static_cast<uint64_t>(first));
    DWORD off_hi = static_cast<DWORD>(static_cast<uint64_t>(first) >> 32);
    DWORD len_lo = static_cast<DWORD>(length);
    DWORD len_hi = static_cast<DWORD>(length >> 32);
    BOOL ok = lock ? LockFile(h, off_lo, off_hi, len_lo, len_hi)
                   : UnlockFile(h, off_lo, off_hi, len_lo, len_hi);
    return ok ? 0 : static_cast<int32_t>(RuntimeError::FileIo);
#else
    struct flock fl{};
    fl.l_type = static_cast<short>(lock ? (r->access == static_cast<int32_t>(FileAccess::Read) ? F_RDLCK : F_WRLCK)
                                        : F_UNLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(first);
    // Length 0 locks through the largest offset: the one range too long for off_t.
    fl.l_len = length > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<off_t>(length);
    return fcntl(fileno(f), F_SETLK, &fl) == 0 ? 0 : static_cast<int32_t>(RuntimeError::FileIo);
#endif
}

int32_t disk_lock(FileRecord* r, int64_t first, int64_t last) { return lock_range(r, first, last, true); }
int32_t disk_unlock(FileRecord* r, int64_t first, int64_t last) { return lock_range(r, first, last, false); }

// A line of text without its ending ("\n", "\r\n" or "\r").
int32_t disk_read_line(FileRecord* r, std::string* line) {
    FILE* f = turn(r, Transfer::Read);
    line->clear();
    int c = std::fgetc(f);
    if (c == EOF) return static_cast<int32_t>(RuntimeError::EndOfFile);
    while (c != EOF && c != '\n') {
        if (c == '\r') {
            int d = std::fgetc(f);
            if (d != '\n' && d != EOF) std::ungetc(d, f);
            break;
        }
        *line += static_cast<char>(c);
        c = std::fgetc(f);
    }
    return 0;
}

int32_t disk_read_line_wide(FileRecord* r, std::u16string* line) {
    std::string bytes;
    int32_t e = disk_read_line(r, &bytes);
    line->clear();
    for (char b : bytes) *line += static_cast<char16_t>(static_cast<unsigned char>(b));
    return e;
}

int32_t disk_flush(FileRecord* r) {
    if (std::fflush(stream_of(r)) != 0) return static_cast<int32_t>(RuntimeError::FileIo);
    // After a flush of written bytes the stream may read; after reading it
    // still needs a seek before writing.
    Transfer* last = transfer_of(r);
    if (last && *last == Transfer::Write) *last = Transfer::None;
    return 0;
}

constexpr FileHandlers disk_handlers = {
    disk_end_test, disk_close,    disk_seek,      disk_tell,           disk_read,
    disk_read_wide, disk_write,   disk_write_wide, disk_lock,          disk_unlock,
    disk_read_line, disk_read_line_wide, nullptr,  disk_flush,
};

constinit FileTable files{};

FileTable& table() { return files; }

bool is_open(const FileRecord* r) { return r && r->handlers; }

// Opens the stream for a file record by mode and access; null when it cannot.
FILE* open_stream(const std::string& path, FileMode mode, FileAccess* access) {
    switch (mode) {
        case FileMode::Bytes:
        case FileMode::Records: {
            FILE* f = nullptr;
            if (*access == FileAccess::Read) return platform_open_stream(path, "rb");
            if (*access == FileAccess::Write) return platform_open_stream(path, "wb");
            f = platform_open_stream(path, "r+b");
            if (!f) f = platform_open_stream(path, "w+b");
            if (!f && *access == FileAccess::Default) {
                f = platform_open_stream(path, "rb");
                if (f) *access = FileAccess::Read;
            }
            return f;
        }
        case FileMode::TextIn: return platform_open_stream(path, "rb");
        case FileMode::TextOut: return platform_open_stream(path, "wb");
        case FileMode::TextAppend: return platform_open_stream(path, "ab");
    }
    return nullptr;
}

// Seeks to a 1-based position (in Records mode a record number).
int32_t seek_position(FileRecord* r, int64_t position) {
    int64_t offset = position - 1;
    if (r->mode == static_cast<int32_t>(FileMode::Records)) {
        if (__builtin_mul_overflow(offset, static_cast<int64_t>(r->record_length), &offset))
            return static_cast<int32_t>(RuntimeError::FileIo);
    }
    return r->handlers->seek(r, offset, SEEK_SET) == 0 ? 0 : static_cast<int32_t>(RuntimeError::FileIo);
}

}  // namespace

FileTable& file_table() { return table(); }

FileRecord* file_record_for(int32_t number) {
    if (number == 0) return &table().console;
    if (number == -1) return &table().reserved;
    if (number >= 1 && number <= FILE_NUMBER_MAX) return &table().files[number - 1];
    return nullptr;
}

int32_t file_free_number() {
    for (int32_t n = 1; n <= FILE_NUMBER_MAX; ++n)
        if (!is_open(&table().files[n - 1])) return n;
    return 0;
}

int32_t file_open(const std::string& name, FileMode mode, FileAccess access, int32_t /*lock*/,
                  int32_t number, int32_t record_length) {
    if (number < 1 || number > FILE_NUMBER_MAX) return set_error(RuntimeError::IllegalCall);
    // The name up to its first zero byte, as the C library sees it.
    const std::string own_name(name.c_str());
    FileRecord* r = file_record_for(number);
    if (is_open(r)) return set_error(RuntimeError::IllegalCall);

    table().in_use = true;
    *r = FileRecord{};
    r->mode = static_cast<int32_t>(mode);
    r->access = static_cast<int32_t>(access);
    if (mode == FileMode::Records || mode == FileMode::TextIn || mode == FileMode::TextOut)
        r->record_length = record_length > 0 ? record_length : 128;

    const int32_t m = static_cast<int32_t>(mode);
    if (m < 0 || m > static_cast<int32_t>(FileMode::TextAppend)) {
        *r = FileRecord{};
        return set_error(RuntimeError::IllegalCall);
    }
    const std::string path = platform_native_path(own_name);
    FILE* f = path.empty() ? nullptr : open_stream(path, mode, &access);
    if (!f) {
        *r = FileRecord{};
        return set_error(RuntimeError::FileNotFound);
    }
    if (mode == FileMode::TextIn) {
        // Text reading: the size is that of the bytes; then the stream reads text.
        bool sized = stream_seek(f, 0, SEEK_END);
        int64_t size = sized ? stream_tell(f) : -1;
        FILE* g = std::freopen(path.c_str(), "rt", f);
        if (!g || size < 0) {
            if (g) std::fclose(g);
            *r = FileRecord{};
            return set_error(g ? RuntimeError::IllegalCall : RuntimeError::FileNotFound);
        }
        f = g;
        r->size = size;
    }
    std::setvbuf(f, nullptr, _IOFBF, STREAM_BUFFER);

    bool sized = true;
    if (mode == FileMode::Bytes || mode == FileMode::Records) {
        sized = stream_seek(f, 0, SEEK_END);
        r->size = sized ? stream_tell(f) : -1;
        sized = sized && r->size >= 0 && stream_seek(f, 0, SEEK_SET);
    } else if (mode == FileMode::TextIn) {
        sized = stream_seek(f, bom_length(r->encoding), SEEK_SET);
    } else if (mode == FileMode::TextAppend) {
        sized = stream_seek(f, 0, SEEK_END);
        r->size = sized ? stream_tell(f) : -1;
        sized = sized && r->size >= 0;
    }
    if (!sized) {
        std::fclose(f);
        *r = FileRecord{};
        return set_error(RuntimeError::IllegalCall);
    }
    r->handlers = &disk_handlers;
    r->stream = f;
    turn(r, Transfer::None);
    if (access == FileAccess::Default) access = FileAccess::ReadWrite;
    r->access = static_cast<int32_t>(access);
    return set_error(RuntimeError::None);
}

int32_t file_get64(int32_t number, int64_t position, void* destination, int32_t count,
                   int32_t* delivered) {
    if (delivered) *delivered = 0;
    FileRecord* r = file_record_for(number);
    if (!is_open(r) || position < 0 || count < 0 || (count > 0 && !destination))
        return set_error(RuntimeError::IllegalCall);
    int32_t e = set_error(RuntimeError::None);
    if (position != 0) e = seek_position(r, position);
    if (e == 0 && count != 0) {
        if (!r->handlers->read) {
            e = static_cast<int32_t>(RuntimeError::IllegalCall);
        } else {
            int64_t n = count;
            e = r->handlers->read(r, destination, &n);
            if (delivered) *delivered = static_cast<int32_t>(n);
        }
    }
    if (r->mode == static_cast<int32_t>(FileMode::Records) && e == 0) {
        if (count != r->record_length) e = static_cast<int32_t>(RuntimeError::FileIo);
        // Move on to the start of the next record.
        int64_t here = r->handlers->tell(r);
        int64_t rest = here >= 0 ? here % r->record_length : 0;
        if (rest != 0) r->handlers->seek(r, here + (r->record_length - rest), SEEK_SET);
    }
    return set_error(e);
}

int32_t file_get(int32_t number, int32_t position, void* destination, int32_t count) {
    return file_get64(number, position, destination, count, nullptr);
}

int32_t file_seek(int32_t number, int64_t position) {
    FileRecord* r = file_record_for(number);
    if (!is_open(r) || position < 1 || !r->handlers->seek) return set_error(RuntimeError::IllegalCall);
    return set_error(seek_position(r, position));
}

int32_t file_close(int32_t number) {
    if (number == 0) return set_error(RuntimeError::IllegalCall);
    FileRecord* r = file_record_for(number);
    if (!is_open(r)) return set_error(RuntimeError::IllegalCall);
    if (r->handlers->close) {
        int32_t e = r->handlers->close(r);
        if (e != 0) return set_error(e);
    }
    *r = FileRecord{};
    return set_error(RuntimeError::None);
}

int32_t file_close_all() {
    FileTable& t = table();
    if (!t.in_use) return 0;
    t.in_use = false;
    for (FileRecord& r : t.files)
        if (is_open(&r) && r.handlers->close) r.handlers->close(&r);
    for (FileRecord& r : t.files) r = FileRecord{};
    return 0;
}
