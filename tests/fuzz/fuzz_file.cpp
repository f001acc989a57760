// The numbered-file layer on temporary files. The input gives the first
// contents of three files and then a sequence of steps on file numbers 1, 2
// and 255 (each with a file of its own) and on numbers that are never valid:
// opens in every mode and access (and invalid ones), reads at 1-based
// positions and from the current one, record reads, line and 16-bit reads,
// writes through console_print, 16-bit writes, seeks, tells, end tests, locks,
// flushes, closes, and removing or rewriting a closed file. A model of each
// file's bytes and of its open record's position gives the expected result of
// every step; after every flush and close the file on disk equals the model.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/file.h"

using namespace fuzzsupport;

namespace {

// Drives the file layer and a byte-level model side by side: a step draws its arguments from the
// input, calls the layer, moves the Model by the same rules and compares results, data and
// positions. The three models are shared by all steps and outlive a run, so the entry point first
// gives each file known contents. After every step the layer's records and its lowest free number
// are compared with the models, so a step must leave its Model up to date before it returns. Where
// a position leaves the modelled range, known turns false and the checks shrink to what must hold
// anyway.
constexpr int32_t MAX_STEPS = 64;
// Offsets up to this are modelled exactly; a seek further than this may or
// may not succeed, and the position is then unknown until the next one.
constexpr int64_t MODEL_LIMIT = 1 << 16;
// Parallel to models: NUMBERS[i] is the file number that models[i] describes, so the two arrays
// must keep the same order.
constexpr int32_t NUMBERS[] = {1, 2, 255};
// The steps expect ILLEGAL for these. 0 is the exception in step_print, because console_print
// takes it as the console.
constexpr int32_t BAD_NUMBERS[] = {0, -1, 256, -2, INT32_MIN, INT32_MAX};
// Moving to the next zone writes spaces up to the next multiple of this width: from column 5 it
// adds 9, and from column 14 a full 14.
constexpr int32_t PRINT_ZONE_WIDTH = 14;

// Values the layer's results are compared with. The -1 that model_seek returns for "cannot tell"
// is kept out of this list.
enum Error : int32_t { OK = 0, ILLEGAL = 1, NOT_FOUND = 2, IO = 3, END = 17 };

// The path, exists and bytes describe the file and survive a close. The fields after them describe
// the open record, and most go stale on a close, so they may be read only while open is true.
struct Model {
    std::string path;
    // False always goes with empty bytes, which lets check_disk compare a missing file without a
    // special case.
    bool exists = false;
    std::vector<uint8_t> bytes;
    // The open record.
    bool open = false;
    int32_t mode = 0;
    // The access the record is expected to hold, which differs from the one asked for when that
    // was 0.
    int32_t access = 0;
    int32_t record_length = 0;
    // The length when the file was opened. Later writes do not change it, and the end test in
    // modes 0 and 1 depends on that.
    int64_t size = 0;
    bool readable = false, writable = false, append = false;
    bool known = true;  // the position is known
    // Zero-based, while the positions passed to the layer start at 1. It may lie past the end of
    // bytes.
    int64_t pos = 0;
    // Bytes since the last line break. Only step_print moves it; 16-bit writes leave it as it was.
    int32_t column = 0;
};

Model models[3];

// For calls that both return their error and record it. Handlers called directly are checked by
// their return value alone.
void expect_result(int32_t got, int32_t want) {
    check(got == want);
    check(error_number() == want);
}

// Signed, so comparisons with positions and offsets stay in int64_t without unsigned conversion.
int64_t length(const Model& m) { return static_cast<int64_t>(m.bytes.size()); }

// A missing file and an empty one both give an empty vector; only *exists tells them apart.
std::vector<uint8_t> disk_bytes(const std::string& path, bool* exists) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    *exists = f != nullptr;
    if (!f) return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

void check_disk(const Model& m) {
    bool exists = false;
    const std::vector<uint8_t> on_disk = disk_bytes(m.path, &exists);
    check(exists == m.exists);
    check(on_disk == m.bytes);
}

// Puts the same bytes on disk and in the model. The file must be closed, since nothing here
// updates the state of an open record.
void write_disk(Model& m, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(m.path.c_str(), "wb");
    check(f != nullptr);
    if (!f) return;
    // With no data, opening with "wb" has already created or emptied the file.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    m.exists = true;
    m.bytes.assign(data, data + size);
}

// A closed number still has a record, but with null handlers and stream. Encoding and line width
// stay 0 because step_open passes 0 and no step sets a width.
void check_record(const Model& m, int32_t number) {
    const FileRecord* r = file_record_for(number);
    check(r != nullptr);
    if (!m.open) {
        check(r->handlers == nullptr && r->stream == nullptr);
        return;
    }
    check(r->handlers != nullptr && r->stream != nullptr);
    check(r->mode == m.mode && r->access == m.access && r->record_length == m.record_length &&
           r->size == m.size && r->encoding == 0 && r->column == m.column && r->line_width == 0);
}

// Drops the open record only. The bytes and exists stay, because the file remains on disk after a
// close.
void forget(Model& m) {
    m.open = false;
    m.known = true;
    m.pos = 0;
    m.column = 0;
}

// --- Steps ------------------------------------------------------------------

void step_open(Input& in, Model& m, int32_t number, bool valid_number) {
    static const int32_t modes[] = {0, 1, 2, 3, 4, 5, -1, 1000};
    // 4 and -1 are not expected to be refused: the model treats them as neither read-only nor
    // write-only and expects the record to keep them unchanged.
    static const int32_t accesses[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, -1};
    const int32_t mode = modes[in.below(8)];
    const int32_t access = accesses[in.below(10)];
    const uint8_t length_kind = in.take<uint8_t>();
    // Without the top bit the length runs from -4 to 59, so zero and negative lengths come up
    // often: 0x03 gives -1.
    const int32_t record_length = length_kind & 0x80 ? in.take<int32_t>() : (length_kind & 0x3F) - 4;
    const int32_t e = file_open(m.path, static_cast<FileMode>(mode), static_cast<FileAccess>(access),
                                0, number, record_length);
    // Opening a number that is already open is refused too. The model stays as it was, so
    // check_record then proves that the earlier record survived.
    if (!valid_number || m.open || mode < 0 || mode > 4) {
        expect_result(e, ILLEGAL);
        return;
    }
    const bool read_only = access == 1;
    const bool write_only = access == 2;
    bool ok = true;
    // Changes go into a copy, so an open that fails with NOT_FOUND leaves the model untouched.
    Model next = m;
    next.readable = next.writable = next.append = false;
    next.pos = 0;
    switch (mode) {
        case 0:
        case 1:
            // In modes 0 and 1 the access decides: read-only needs an existing file, write-only
            // empties it, and anything else keeps the bytes or creates the file.
            if (read_only) {
                ok = m.exists;
                next.readable = true;
            } else if (write_only) {
                next.bytes.clear();
                next.writable = true;
            } else {
                next.readable = next.writable = true;
            }
            break;
        case 2:
            ok = m.exists;
            next.readable = true;
            break;
        case 3:
            next.bytes.clear();
            next.writable = true;
            break;
        case 4:
            // The position starts at the end, and append makes model_write return there before
            // each write.
            next.writable = next.append = true;
            next.pos = length(m);
            break;
        default: break;
    }
    if (!ok) {
        expect_result(e, NOT_FOUND);
        return;
    }
    expect_result(e, OK);
    next.exists = true;
    next.open = true;
    next.known = true;
    next.column = 0;
    next.mode = mode;
    next.access = access == 0 ? 3 : access;
    // Modes 1 to 3 keep a positive length and replace any other with 128, so -1 becomes 128. Modes
    // 0 and 4 record 0. In mode 1 the length is therefore at least 1, which the division in
    // step_get relies on.
    next.record_length = mode == 1 || mode == 2 || mode == 3 ? (record_length > 0 ? record_length : 128) : 0;
    next.size = mode == 3 ? 0 : length(next);
    m = next;
}

// Kind 0 gives position 0, which means "read on" to step_get and is illegal for step_seek. Kind 1
// reaches up to 40 past the end: 1 to 50 for a 10-byte file. Kind 2 stays within MODEL_LIMIT when
// positions count bytes, and the last kind is any 64-bit value, negative ones included.
int64_t take_position(Input& in, const Model& m) {
    const uint8_t kind = in.take<uint8_t>();
    switch (kind % 4) {
        case 0: return 0;
        case 1: return 1 + in.below(static_cast<uint32_t>(length(m)) + 40);
        case 2: return 1 + in.take<uint16_t>();
        default: return in.take<int64_t>();
    }
}

// Step 3 of a read and a seek: moves the model to a 1-based position. The
// result is the expected error, or -1 when the layer may give 0 or 3 (a seek
// further than the model follows).
int32_t model_seek(Model& m, int64_t position) {
    // Callers pass at least 1, so the subtraction cannot overflow. In mode 1 positions count
    // records: position 3 with length 128 gives offset 256.
    int64_t offset = position - 1;
    if (m.mode == 1 && __builtin_mul_overflow(offset, static_cast<int64_t>(m.record_length), &offset))
        return IO;
    // An offset of exactly 65536 is still followed.
    if (offset > MODEL_LIMIT) {
        m.known = false;
        return -1;
    }
    m.known = true;
    // Going past the end adds no bytes; only a later write fills the gap.
    m.pos = offset;
    return OK;
}

// Bytes at the model's position, as the stream gives them.
int64_t model_read(Model& m, uint8_t* out, int64_t count) {
    // The part that cannot be read is filled with zeros and does not move the position: with 10
    // bytes, position 7 and count 8, it copies 3, clears 5 and stops at 10. An unreadable stream
    // gives only zeros.
    int64_t n = 0;
    if (m.readable && m.pos < length(m)) n = std::min(count, length(m) - m.pos);
    if (n > 0) std::memcpy(out, m.bytes.data() + m.pos, static_cast<size_t>(n));
    std::memset(out + n, 0, static_cast<size_t>(count - n));
    m.pos += n;
    return n;
}

bool model_write(Model& m, const uint8_t* bytes, size_t count) {
    if (!m.writable) return false;
    // An earlier seek has no effect on where an appending write lands.
    if (m.append) m.pos = length(m);
    // Writing at 8 in a 5-byte file first adds 3 zeros. Callers skip empty writes, which would
    // otherwise lengthen the file here.
    if (m.pos > length(m)) m.bytes.resize(static_cast<size_t>(m.pos), 0);
    for (size_t i = 0; i < count; ++i, ++m.pos) {
        if (m.pos < length(m))
            m.bytes[static_cast<size_t>(m.pos)] = bytes[i];
        else
            m.bytes.push_back(bytes[i]);
    }
    return true;
}

void step_get(Input& in, Model& m, int32_t number, bool valid_number) {
    const int64_t position = take_position(in, m);
    const uint8_t count_kind = in.take<uint8_t>();
    // Mostly 0 to 63, sometimes any int32_t, and sometimes a size around 1 MiB, from 523904 to
    // 1569149.
    int32_t count = count_kind % 8 == 7 ? in.take<int32_t>()
                    : count_kind % 8 == 6 ? (1 << 20) + in.take<int8_t>() * 4099
                                          : static_cast<int32_t>(in.below(64));
    // Bounds the buffer to about 2 MiB. Negative counts pass through, so their refusal is still
    // tested.
    if (count > (1 << 21)) count = (1 << 21) + (count & 0xFF);
    const bool null_destination = (count_kind & 0x80) && (count_kind & 0x40);
    // file_get takes a 32-bit position, so it is used only when the cast keeps the value. It
    // reports no delivered count, which is why those checks are skipped for it.
    const bool narrow = (count_kind & 0x20) && position >= INT32_MIN && position <= INT32_MAX;
    // At least one byte, so the pointer is not null when the count is 0. The 0xA5 filling shows
    // which bytes the layer touched.
    std::vector<uint8_t> buffer(count > 0 ? static_cast<size_t>(count) : 1, 0xA5);
    uint8_t* destination = null_destination ? nullptr : buffer.data();
    // A value no read may report: the check after the call proves that delivered was set, on
    // refusals too.
    int32_t delivered = -7;
    const int32_t e = narrow ? file_get(number, static_cast<int32_t>(position), destination, count)
                             : file_get64(number, position, destination, count, &delivered);
    if (!narrow) check(delivered >= 0);
    if (!valid_number || !m.open || position < 0 || count < 0 || (count > 0 && null_destination)) {
        expect_result(e, ILLEGAL);
        check(narrow || delivered == 0);
        return;
    }
    int32_t want = OK;
    // Position 0 reads on from the current place, so the model does not move first.
    if (position != 0) want = model_seek(m, position);
    if (want == -1) {
        // A seek further than the model follows: it failed (nothing read) or
        // the read found nothing there (zeros); in Records mode a read of
        // another size than the record length fails as well.
        check(error_number() == e);
        check(e == OK || e == IO);
        bool untouched = true, zeros = true;
        for (uint8_t b : buffer) {
            untouched = untouched && b == 0xA5;
            zeros = zeros && b == 0;
        }
        check(count == 0 || untouched || zeros);
        check(e == IO || count == 0 || zeros);
        check(narrow || delivered == 0);
        return;
    }
    if (want != OK) {
        expect_result(e, want);
        for (uint8_t b : buffer) check(b == 0xA5);  // nothing read
        return;
    }
    std::vector<uint8_t> expected(buffer.size(), 0xA5);
    int64_t n = 0;
    // A count of 0 reads nothing and leaves the 0xA5 filling in place, in the expected buffer as
    // well.
    if (count != 0 && m.known) n = model_read(m, expected.data(), count);
    if (m.mode == 1) {
        // The wrong size is reported as IO, yet the data is still delivered and compared below.
        if (count != m.record_length) want = IO;
        // A record read ends on a record boundary even when it was short. With length 128 and a
        // 300-byte file, reading the third record stops at 300, and 84 more brings the position to
        // 384.
        if (m.known && m.pos % m.record_length != 0) m.pos += m.record_length - m.pos % m.record_length;
        if (m.pos > MODEL_LIMIT) m.known = false;  // the next record lies beyond the model
    }
    expect_result(e, want);
    if (!m.known) {
        // Reading on from a place the model does not follow: whatever was
        // delivered, the rest is zeros.
        if (!narrow && count > 0) {
            check(delivered <= count);
            for (size_t i = static_cast<size_t>(delivered); i < buffer.size(); ++i) check(buffer[i] == 0);
        }
        return;
    }
    check(narrow || delivered == n);
    check(buffer == expected);
}

void step_seek(Input& in, Model& m, int32_t number, bool valid_number) {
    const int64_t position = take_position(in, m);
    const int32_t e = file_seek(number, position);
    // Unlike a read, a seek has no meaning for position 0.
    if (!valid_number || !m.open || position < 1) {
        expect_result(e, ILLEGAL);
        return;
    }
    int32_t want = model_seek(m, position);
    if (want == -1) {
        check(e == OK || e == IO);
        // Either outcome is accepted here, but the recorded error must still agree with the
        // returned one.
        want = e;
    }
    expect_result(e, want);
}

void step_print(Input& in, Model& m, int32_t number, bool valid_number) {
    static const int32_t flag_choices[] = {0, 0, PRINT_LINE_BREAK, PRINT_NEXT_ZONE, PRINT_LINE_BREAK_ALT,
                                           PRINT_LINE_BREAK | PRINT_NEXT_ZONE, 0x40};
    const int32_t flags = flag_choices[in.below(7)];
    // The text is taken straight from the input bytes, so it cannot be longer than what is left.
    const size_t n = std::min<size_t>(in.below(48), in.size);
    const std::string text(reinterpret_cast<const char*>(in.data), n);
    in.data += n;
    in.size -= n;
    if (number == 0) return;  // the console, not a file
    // This must come before the call: a write at an unknown place would make the disk differ from
    // the model for good. Appending goes on, because its place is always the end.
    if (valid_number && m.open && !m.known && !m.append) return;  // nowhere the model can follow
    console_print(number, text, flags);
    const int32_t e = error_number();
    if (!valid_number || !m.open) {
        check(e == ILLEGAL);
        return;
    }
    // Each piece is written on its own and moves the column; the first failure ends it.
    auto piece = [&m](const std::string& bytes) {
        if (!model_write(m, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return false;
        // The column is the number of bytes after the last break character: "ab\r\ncd" has 6 bytes
        // and the break ends at index 3, so the column becomes 2.
        const size_t last = bytes.find_last_of("\r\n");
        m.column = last == std::string::npos ? m.column + static_cast<int32_t>(bytes.size())
                                             : static_cast<int32_t>(bytes.size() - 1 - last);
        return true;
    };
    // An empty text writes nothing, so it succeeds even on a stream that cannot write; a line
    // break after it would then fail.
    bool ok = text.empty() || piece(text);
    // When both a line break and a zone are asked for, the line break wins.
    if (ok && (flags & (PRINT_LINE_BREAK | PRINT_LINE_BREAK_ALT)))
        ok = piece("\r\n");
    else if (ok && (flags & PRINT_NEXT_ZONE))
        ok = piece(std::string(static_cast<size_t>(PRINT_ZONE_WIDTH - m.column % PRINT_ZONE_WIDTH), ' '));
    check(e == (ok ? OK : IO));
}

void step_line(Model& m, FileRecord* r, bool wide) {
    if (!m.known) return;
    // The old contents must be gone afterwards, also when the result is END and the line is empty.
    std::string line = "stale";
    std::u16string wide_line = u"stale";
    const int32_t e = wide ? r->handlers->read_line_wide(r, &wide_line) : r->handlers->read_line(r, &line);
    std::string want;
    int32_t want_e = OK;
    auto next = [&m]() -> int {
        if (!m.readable || m.pos >= length(m)) return -1;
        return m.bytes[static_cast<size_t>(m.pos++)];
    };
    int c = next();
    // END needs a read that finds no byte at all. An empty line, or a last line without a break,
    // is OK.
    if (c < 0) want_e = END;
    while (c >= 0 && c != '\n') {
        if (c == '\r') {
            // "\r\n" is one break and a lone '\r' is one too, so "a\rb" reads as "a" and then "b".
            if (m.pos < length(m) && m.readable && m.bytes[static_cast<size_t>(m.pos)] == '\n') ++m.pos;
            break;
        }
        want += static_cast<char>(c);
        c = next();
    }
    check(e == want_e);
    if (wide) {
        check(wide_line.size() == want.size());
        // Each byte becomes one unit of the same value. Going through uint8_t stops a signed char
        // 0xE9 from turning into 0xFFE9.
        for (size_t i = 0; i < want.size(); ++i)
            check(wide_line[i] == static_cast<char16_t>(static_cast<uint8_t>(want[i])));
    } else {
        check(line == want);
    }
}

void step_wide_read(Input& in, Model& m, FileRecord* r) {
    if (!m.known) return;
    const int64_t count = in.below(40);
    // The extra unit after the requested ones must keep its value, which shows that the handler
    // wrote no further.
    std::vector<uint16_t> got(static_cast<size_t>(count) + 1, 0xBEEF);
    // Passed in as the number of units wanted and read back as the number delivered.
    int64_t n = count;
    const int32_t e = r->handlers->read_wide(r, got.data(), &n);
    if (m.mode < 2) {
        check(e == ILLEGAL);
        return;
    }
    check(e == OK);
    int64_t units = 0;
    std::vector<uint16_t> want(static_cast<size_t>(count) + 1, 0);
    want[static_cast<size_t>(count)] = 0xBEEF;
    // Units are stored low byte first, and a lone last byte still counts as one: 41 42 43 gives
    // 0x4241 and 0x0043, so n is 2.
    for (; units < count && m.readable && m.pos < length(m); ++units) {
        const uint16_t lo = m.bytes[static_cast<size_t>(m.pos++)];
        const uint16_t hi = m.pos < length(m) ? m.bytes[static_cast<size_t>(m.pos++)] : 0;
        want[static_cast<size_t>(units)] = static_cast<uint16_t>(lo | hi << 8);
    }
    check(n == units);
    check(got == want);
}

void step_wide_write(Input& in, Model& m, FileRecord* r) {
    if (!m.known && !m.append) return;
    const size_t count = in.below(24);
    std::vector<uint16_t> units(count);
    for (uint16_t& u : units) u = in.take<uint16_t>();
    const int32_t e = r->handlers->write_wide(r, units.data(), static_cast<int64_t>(count));
    if (m.mode < 2) {
        check(e == ILLEGAL);
        return;
    }
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    // A stream that does not write fails at the first byte.
    const bool ok = count == 0 || model_write(m, bytes.data(), bytes.size());
    check(e == (ok ? OK : IO));
}

// Calls the record's handlers directly. A closed record has null handlers, so nothing may be
// called unless the model is open.
void step_handler(Input& in, Model& m, int32_t number) {
    FileRecord* r = file_record_for(number);
    if (!m.open) return;
    const uint8_t which = in.take<uint8_t>() % 8;
    switch (which) {
        case 0: {  // end test
            if (!m.known) return;
            const int32_t e = r->handlers->end_test(r);
            // Modes 0 and 1 compare with the size at opening: after writing 10 bytes to a file
            // opened empty, position 5 still counts as the end. The other modes use the present
            // length.
            const bool at_end = m.mode < 2 ? m.pos >= m.size : !m.readable || m.pos >= length(m);
            check(e == (at_end ? -1 : 0));
            break;
        }
        case 1: {  // tell
            const int64_t t = r->handlers->tell(r);
            if (m.known) check(t == m.pos);
            // When the position was unknown, an answer within the limit puts the model back in
            // step.
            if (t >= 0 && t <= MODEL_LIMIT) {
                m.known = true;
                m.pos = t;
            }
            break;
        }
        case 2:
        case 3: step_line(m, r, which == 3); break;
        case 4: step_wide_read(in, m, r); break;
        case 5: step_wide_write(in, m, r); break;
        case 6: {  // lock or unlock a range
            const bool lock = in.take<uint8_t>() & 1;
            const int64_t first = in.take<uint8_t>() & 1 ? in.take<int64_t>() : in.take<int8_t>();
            const int64_t last = in.take<uint8_t>() & 1 ? in.take<int64_t>() : in.take<int8_t>();
            const int32_t e = lock ? r->handlers->lock(r, first, last) : r->handlers->unlock(r, first, last);
            // A reversed range must be refused. For any other range the model accepts either
            // outcome.
            if (last < first)
                check(e == ILLEGAL);
            else
                check(e == OK || e == IO);
            break;
        }
        default: {  // flush: the file on disk is the model
            // Flushing must succeed in every mode. Earlier writes may still be buffered, so the
            // disk is compared only here and after closes.
            check(r->handlers->flush(r) == OK);
            check_disk(m);
            break;
        }
    }
}

void step_close(Model& m, int32_t number, bool valid_number) {
    const int32_t e = file_close(number);
    if (!valid_number || !m.open) {
        expect_result(e, ILLEGAL);
        return;
    }
    expect_result(e, OK);
    forget(m);
    // This holds even if the position was unknown, because writes at unknown places were skipped.
    check_disk(m);
}

// Removes or rewrites a closed file.
void step_replace(Input& in, Model& m) {
    // Changing the file under an open stream would break the link between the stream and the
    // model.
    if (m.open) return;
    const uint8_t kind = in.take<uint8_t>();
    if (kind & 1) {
        std::remove(m.path.c_str());
        m.exists = false;
        m.bytes.clear();
        return;
    }
    const size_t n = std::min<size_t>(kind >> 1, in.size);
    write_disk(m, in.data, n);
    in.data += n;
    in.size -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The models keep their paths between runs, so this happens once per process.
    if (models[0].path.empty())
        for (int i = 0; i < 3; ++i)
            models[i].path = scratch_path("fuzz_file", ("-" + std::to_string(i) + ".bin").c_str());

    Input in{data, size};
    for (Model& m : models) {
        forget(m);
        const uint8_t first = in.take<uint8_t>();
        // 0xFF means the file does not exist at the start; other values give its length, cut to
        // the input left.
        if (first == 0xFF) {
            std::remove(m.path.c_str());
            m.exists = false;
            m.bytes.clear();
            continue;
        }
        const size_t n = std::min<size_t>(first, in.size);
        write_disk(m, in.data, n);
        in.data += n;
        in.size -= n;
    }

    for (int32_t step = 0; step < MAX_STEPS && in.size > 0; ++step) {
        const uint8_t choice = in.take<uint8_t>();
        // The top three bits choose the file, with 111 meaning an invalid number, and the low
        // three the step: 0x41 is a read on number 255.
        const bool valid_number = (choice & 0xE0) != 0xE0;
        const int32_t which = (choice >> 5) % 3;
        const int32_t number = valid_number ? NUMBERS[which] : BAD_NUMBERS[(choice >> 3) % 6];
        Model scratch;  // for invalid numbers: never open
        Model& m = valid_number ? models[which] : scratch;
        switch (choice & 7) {
            case 0: step_open(in, m, number, valid_number); break;
            case 1: step_get(in, m, number, valid_number); break;
            case 2: step_seek(in, m, number, valid_number); break;
            case 3: step_print(in, m, number, valid_number); break;
            case 4: if (valid_number) step_handler(in, m, number); break;
            case 5: step_close(m, number, valid_number); break;
            case 6: if (valid_number) step_replace(in, m); break;
            default:
                // Closing must succeed even when nothing is open, and it must bring every file on
                // disk in line with its model.
                check(file_close_all() == 0);
                for (Model& each : models) {
                    forget(each);
                    check_disk(each);
                }
                break;
        }
        // All three records are checked, not just the one used, so a step that disturbs another
        // file is noticed.
        for (int i = 0; i < 3; ++i) check_record(models[i], NUMBERS[i]);
        // With 1 open and 2 closed the answer is 2; with both open it is 3, whatever the state of
        // 255.
        int32_t lowest = 1;
        while (lowest <= 2 && models[lowest - 1].open) ++lowest;
        check(file_free_number() == lowest);
    }

    // No record may stay open, since the next run starts with every model closed.
    file_close_all();
    for (Model& m : models) forget(m);
    return 0;
}
