// Numbered files: the table, opening by mode and access, 1-based reads with
// zero fill past the end, records, closing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/file.h"
#include "runtime/platform/platform.h"

namespace {

// Takes the first variable that is set and not empty, in the order listed, so a folder given by
// the test runner wins over the system's.
std::string temp_folder() {
    for (const char* name : {"TEST_TMPDIR", "TMPDIR", "TEMP", "TMP"})
        if (const char* v = std::getenv(name); v && *v) return v;
#ifdef _WIN32
    return ".";
#else
    return "/tmp";
#endif
}

// Gives each test unique file names and cleans up after it. The file table outlives a single test,
// so a number left open by one would make the next one's opens fail.
class FileTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Files are closed before they are removed: Windows does not delete a file that is open
        // this way, and a later close could still write buffered bytes. Names that no test created
        // just make remove fail, which is ignored.
        file_close_all();
        for (const std::string& p : made) std::remove(p.c_str());
    }
    // Reserves a name without creating the file, so it also serves tests that need a missing file.
    // The name is noted for removal at once, whether the file appears or not.
    std::string path(const std::string& leaf) {
        std::string p = temp_folder() + "/fsfile-" + std::to_string(counter++) + "-" + leaf;
        made.push_back(p);
        return p;
    }
    std::string write(const std::string& leaf, const std::string& bytes) {
        std::string p = path(leaf);
        // Binary mode keeps the bytes as given; text mode on Windows would turn a newline into two
        // bytes and shift the positions.
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }
    // Reads through a stream of its own, so it sees only what has reached the file and not what
    // the runtime still buffers. A missing file also gives an empty string, so callers that care
    // use exists.
    static std::string read_all(const std::string& p) {
        std::string out;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return out;
        // An int is needed to tell the byte FF from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
        std::fclose(f);
        return out;
    }
    static bool exists(const std::string& p) {
        FILE* f = std::fopen(p.c_str(), "rb");
        if (f) std::fclose(f);
        return f != nullptr;
    }
    std::vector<std::string> made;
    // Static because gtest makes a new fixture object for each test; a plain member would start at
    // 0 again and repeat names.
    static inline int counter = 0;
};

// Position n holds the nth letter, so a wrong offset is visible at once: position 1 is 'A' and 26
// is 'Z'.
const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// File n sits at index n - 1. Numbers 0 and -1 have records of their own outside that array, and
// numbers beyond 255 or below -1 give null.
TEST_F(FileTest, RecordForMapsNumbers) {
    EXPECT_EQ(file_record_for(0), &file_table().console);
    EXPECT_EQ(file_record_for(-1), &file_table().reserved);
    EXPECT_EQ(file_record_for(1), &file_table().files[0]);
    EXPECT_EQ(file_record_for(255), &file_table().files[254]);
    for (int32_t n : {-2, 256, 100000}) EXPECT_EQ(file_record_for(n), nullptr) << n;
}

TEST_F(FileTest, FreeNumberIsTheLowestClosedOne) {
    const std::string p = write("free.bin", ALPHABET);
    EXPECT_EQ(file_free_number(), 1);
    EXPECT_EQ(file_free_number(), 1);  // reserves nothing
    // Numbers 1 and 3 are taken, leaving a gap at 2 that must be found before 4.
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 1, 0), 0);
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 3, 0), 0);
    EXPECT_EQ(file_free_number(), 2);
    // Fills the remaining numbers. The same file is open 255 times at once, each with its own
    // stream and position.
    for (int32_t n = 2; n <= FILE_NUMBER_MAX; ++n) {
        if (n == 3) continue;
        ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, n, 0), 0) << n;
    }
    // 0 means that no number is left. It is not a number that can be opened, so a caller who
    // passes it on gets error 1 from the open below.
    EXPECT_EQ(file_free_number(), 0);
    EXPECT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 0, 0), 1);
    EXPECT_EQ(error_number(), 1);
    uint8_t b = 0;
    // Reads through the highest number to show that the last slot works like the others.
    EXPECT_EQ(file_get(255, 26, &b, 1), 0);
    EXPECT_EQ(b, 'Z');
    EXPECT_EQ(file_close_all(), 0);
    EXPECT_EQ(file_free_number(), 1);
    // A null handlers pointer is how a record shows that it is closed.
    EXPECT_EQ(file_record_for(200)->handlers, nullptr);
}

// Read access refuses a missing file with error 2, while the other three accesses create it. Each
// case checks the return value, the error number, the disk and the record.
TEST_F(FileTest, OpenFailuresAndCreation) {
    struct Case {
        FileAccess access;
        int32_t error;
        bool created;
        // What the record holds after the open: Default is resolved to ReadWrite, the others stay
        // as asked.
        FileAccess access_after;
    };
    const Case cases[] = {
        {FileAccess::Read, 2, false, FileAccess::Read},
        {FileAccess::Default, 0, true, FileAccess::ReadWrite},
        {FileAccess::ReadWrite, 0, true, FileAccess::ReadWrite},
        {FileAccess::Write, 0, true, FileAccess::Write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.access));
        // The counter gives a new name in each pass, so the file made by one case does not exist
        // for the next.
        const std::string p = path("missing.bin");
        EXPECT_EQ(file_open(p, FileMode::Bytes, c.access, 0, 7, 0), c.error);
        EXPECT_EQ(error_number(), c.error);
        EXPECT_EQ(exists(p), c.created);
        FileRecord* r = file_record_for(7);
        if (c.error == 0) {
            EXPECT_EQ(r->access, static_cast<int32_t>(c.access_after));
            EXPECT_EQ(r->size, 0);
            EXPECT_EQ(file_close(7), 0);
        } else {
            EXPECT_EQ(r->handlers, nullptr);
            EXPECT_EQ(file_close(7), 1);  // a failed open leaves it closed
        }
    }
    EXPECT_EQ(file_open("", FileMode::Bytes, FileAccess::Read, 0, 1, 0), 2);
    // Default access creates a missing file, yet an empty name still fails with 2.
    EXPECT_EQ(file_open("", FileMode::Bytes, FileAccess::Default, 0, 1, 0), 2);
    const std::string p = write("mode.bin", ALPHABET);
    // The file exists, so the error can only come from the unknown mode. The number must remain
    // closed after it.
    EXPECT_EQ(file_open(p, static_cast<FileMode>(9), FileAccess::Read, 0, 1, 0), 1);
    EXPECT_EQ(file_record_for(1)->handlers, nullptr);
    // -1 and 0 have records but cannot be opened, and 256 has none; all three give the same error.
    for (int32_t n : {-1, 0, 256}) EXPECT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, n, 0), 1);
}

TEST_F(FileTest, ReadsAtOneBasedPositionsAndGoesOn) {
    const std::string p = write("pos.bin", ALPHABET);
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 1, 0), 0);
    EXPECT_EQ(file_record_for(1)->size, 26);
    char v[5] = {}, w[5] = {};
    EXPECT_EQ(file_get(1, 19, v, 4), 0);
    // Position 0 means go on from where the last read stopped, here byte 22.
    EXPECT_EQ(file_get(1, 0, w, 4), 0);
    EXPECT_EQ(std::string(v, 4), "STUV");  // bytes 18 to 21
    EXPECT_EQ(std::string(w, 4), "WXYZ");  // bytes 22 to 25
    EXPECT_EQ(file_get(1, 1, v, 1), 0);
    EXPECT_EQ(v[0], 'A');
    // Seeking counts from 1 as well, so 3 is byte 2, the letter C.
    EXPECT_EQ(file_seek(1, 3), 0);
    EXPECT_EQ(file_get(1, 0, v, 1), 0);
    EXPECT_EQ(v[0], 'C');
    EXPECT_EQ(file_get(1, 0, v, 0), 0);  // nothing asked, nothing read
}

TEST_F(FileTest, ReadsPastTheEndAreZeroFilledAndSucceed) {
    std::string twenty;
    // The bytes run from 10 to 23 in hex, so each value tells its own offset.
    for (int i = 0; i < 20; ++i) twenty += static_cast<char>(0x10 + i);
    const std::string p = write("short.bin", twenty);
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 4, 0), 0);
    uint32_t v = 0xFFFFFFFFu, w = 0xFFFFFFFFu;
    int32_t delivered = -1;
    // Position 19 leaves 2 of the 4 bytes. They give 22 and 23, and the upper half must turn from
    // FF to 0, which is why v starts with all bits set. The short count is reported only through
    // delivered; the call itself succeeds.
    EXPECT_EQ(file_get64(4, 19, &v, 4, &delivered), 0);
    EXPECT_EQ(v, 0x2322u);  // bytes 18 and 19 in the low half, little-endian
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(file_get(4, 0, &w, 4), 0);
    EXPECT_EQ(w, 0u);
    uint8_t far[8];
    // Filled with AA first, so the zeros found below must have been written by the read.
    std::fill(std::begin(far), std::end(far), 0xAA);
    EXPECT_EQ(file_get(4, 1000, far, 8), 0);
    for (uint8_t b : far) EXPECT_EQ(b, 0);
    EXPECT_EQ(error_number(), 0);
}

TEST_F(FileTest, LargeReadsComeInPiecesAndZeroFillTheRest) {
    // The file is 100 bytes over 1 MiB and the request 5 bytes over 2 MiB, so neither is a round
    // size.
    const size_t size = (1u << 20) + 100;
    std::string data(size, '\0');
    // Neighbouring bytes differ and the pattern repeats after 256, so a piece stored a few bytes
    // off would not match.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    const std::string p = write("large.bin", data);
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 1, 0), 0);
    std::vector<char> out((1u << 21) + 5, 'x');
    int32_t delivered = 0;
    EXPECT_EQ(file_get64(1, 1, out.data(), static_cast<int32_t>(out.size()), &delivered), 0);
    EXPECT_EQ(delivered, static_cast<int32_t>(size));
    EXPECT_EQ(std::string(out.data(), size), data);
    // 2097157 - 1048676 = 1048481 bytes lie past the end of the file, and each one must replace
    // its 'x'.
    for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

// Each call here breaks a rule of numbers, positions or lengths and returns 1. Between them, good
// calls show that an error does not disturb a file that is open.
TEST_F(FileTest, IllegalCalls) {
    const std::string p = write("illegal.bin", ALPHABET);
    uint8_t b;
    EXPECT_EQ(file_get(5, 1, &b, 1), 1);    // not open
    EXPECT_EQ(file_get(300, 1, &b, 1), 1);  // no such number
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 5, 0), 0);
    EXPECT_EQ(file_get(5, -1, &b, 1), 1);
    EXPECT_EQ(file_get(5, 1, &b, -4), 1);
    EXPECT_EQ(file_get(0, 1, &b, 1), 1);    // the console reads nothing here
    // Position 0 is allowed in file_get, where it means to go on, but a seek needs a real position
    // from 1 up.
    EXPECT_EQ(file_seek(5, 0), 1);
    // A busy number: error 1 and the open file stays as it was.
    EXPECT_EQ(file_open(p + ".other", FileMode::Bytes, FileAccess::Write, 0, 5, 0), 1);
    // Write access would have created this file, so its absence shows that the busy number is
    // found before anything touches the disk.
    EXPECT_FALSE(exists(p + ".other"));
    EXPECT_EQ(file_get(5, 2, &b, 1), 0);
    EXPECT_EQ(b, 'B');
    EXPECT_EQ(file_close(5), 0);
    // Closing is not repeatable: the second close finds a closed number and reports it. The
    // console cannot be closed at all.
    EXPECT_EQ(file_close(5), 1);
    EXPECT_EQ(file_close(0), 1);
    EXPECT_EQ(file_close(-7), 1);
}

// Byte ranges lock and unlock; a reversed range is an illegal call, one that
// starts before the file fails, and no range overflows the length (found by
// fuzzing: INT64_MIN to INT64_MAX overflowed the subtraction).
TEST_F(FileTest, LockRanges) {
    const std::string p = write("lock.bin", ALPHABET);
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::ReadWrite, 0, 4, 0), 0);
    FileRecord* r = file_record_for(4);
    // Both ends belong to the range, so 3 to 3 is one byte and 5 to 4 is reversed. INT64_MIN to
    // INT64_MAX is in order and hence fails with 3 for its start, while its reverse gives 1. A
    // range may run past the 26 bytes of the file.
    const struct {
        int64_t first, last;
        int32_t result;
    } cases[] = {
        {0, 9, 0},          {3, 3, 0},          {5, 4, 1}, {INT64_MAX, INT64_MIN, 1},
        {-1, 5, 3},         {INT64_MIN, INT64_MAX, 3},     {0, INT64_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        // lock and unlock are called through the record's handler table, in pairs. The unlock
        // frees the range again, since later cases overlap it, and must judge the same range in
        // the same way.
        EXPECT_EQ(r->handlers->lock(r, c.first, c.last), c.result);
        EXPECT_EQ(r->handlers->unlock(r, c.first, c.last), c.result);
    }
}

// Reads and writes on one stream mix in any order: each goes on from where
// the last stopped, and written bytes reach the file even when a large read
// follows them at once (found by fuzzing: glibc dropped the pending output).
TEST_F(FileTest, ReadsAndWritesMix) {
    // In the third case the read takes "AB", "hello" replaces the bytes 2 to 6, C to G, and the
    // next read goes on with "HI". In the append case the write goes behind the J, so nothing is
    // left to read.
    const struct {
        FileMode mode;
        int64_t first_read;  // bytes read at position 1 before the write, -1 none
        int64_t read_after;  // bytes asked for straight after the write
        const char* read;    // what that read gives
        const char* file;    // the file after closing
    } cases[] = {
        {FileMode::Bytes, -1, 1 << 14, "FGHIJ", "helloFGHIJ"},
        {FileMode::Bytes, -1, 3, "FGH", "helloFGHIJ"},
        {FileMode::Bytes, 2, 2, "HI", "ABhelloHIJ"},
        {FileMode::TextAppend, -1, 1 << 14, "", "ABCDEFGHIJhello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " + std::to_string(c.read_after));
        const std::string p = write("mix.bin", "ABCDEFGHIJ");
        ASSERT_EQ(file_open(p, c.mode, FileAccess::ReadWrite, 0, 6, 0), 0);
        // Holds both reads, as first_read is not larger than read_after in any case.
        std::vector<char> buffer(static_cast<size_t>(c.read_after), 'x');
        int32_t delivered = -1;
        if (c.first_read >= 0) {
            // The count is not needed here, and null is accepted for it.
            EXPECT_EQ(file_get64(6, 1, buffer.data(), static_cast<int32_t>(c.first_read), nullptr), 0);
        }
        // Printing to a file number writes to that file, and the last argument 0 leaves out the
        // line ending.
        console_print(6, "hello", 0);
        EXPECT_EQ(error_number(), 0);
        EXPECT_EQ(file_get64(6, 0, buffer.data(), static_cast<int32_t>(c.read_after), &delivered), 0);
        // Only the delivered bytes are compared: a request of 16384 finds at most 5, and the rest
        // of the buffer is zero fill.
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(delivered)), c.read);
        // The close comes before read_all, so that the file is seen with its final contents.
        ASSERT_EQ(file_close(6), 0);
        EXPECT_EQ(read_all(p), c.file);
    }
}

TEST_F(FileTest, RecordsModeReadsWholeRecords) {
    const std::string p = write("records.bin", ALPHABET);
    ASSERT_EQ(file_open(p, FileMode::Records, FileAccess::Read, 0, 2, 4), 0);
    EXPECT_EQ(file_record_for(2)->record_length, 4);
    char v[4];
    // Positions count whole records: record 2 begins at (2 - 1) * 4 = byte 4.
    EXPECT_EQ(file_get(2, 2, v, 4), 0);  // record 2: bytes 4 to 7
    EXPECT_EQ(std::string(v, 4), "EFGH");
    // Asking for less than a record returns 3, but the bytes that were asked for are still stored.
    EXPECT_EQ(file_get(2, 0, v, 2), 3);  // short of the record length
    EXPECT_EQ(std::string(v, 2), "IJ");
    // The stream moved past K and L as well, so it stands at byte 12, where the letter M starts
    // record 4.
    EXPECT_EQ(file_get(2, 0, v, 4), 0);  // the rest of record 3 was skipped
    EXPECT_EQ(std::string(v, 4), "MNOP");
    ASSERT_EQ(file_close(2), 0);
    // A length of 0 selects the default of 128 in this mode.
    ASSERT_EQ(file_open(p, FileMode::Records, FileAccess::Read, 0, 2, 0), 0);
    EXPECT_EQ(file_record_for(2)->record_length, 128);
    // In Bytes mode the length of 9 is ignored and recorded as 0. Number 2 is still open, hence
    // the 3.
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 3, 9), 0);
    EXPECT_EQ(file_record_for(3)->record_length, 0);
}

TEST_F(FileTest, WritesAreBufferedUntilClose) {
    const std::string p = path("write.bin");
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Write, 0, 9, 0), 0);
    FileRecord* r = file_record_for(9);
    EXPECT_EQ(r->handlers->write(r, "hello", 5), 0);
    // The second stream sees an empty file, so the five bytes have not been written out yet; the
    // flush below makes them visible without closing.
    EXPECT_EQ(read_all(p), "");  // still in the 8 KiB buffer
    EXPECT_EQ(r->handlers->flush(r), 0);
    EXPECT_EQ(read_all(p), "hello");
    EXPECT_EQ(r->handlers->write(r, "!", 1), 0);
    // No flush after "!", so its arrival shows that closing writes out what is pending.
    EXPECT_EQ(file_close(9), 0);
    EXPECT_EQ(read_all(p), "hello!");
    // ReadWrite keeps what is there and reports its size.
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::ReadWrite, 0, 9, 0), 0);
    EXPECT_EQ(file_record_for(9)->size, 6);
    EXPECT_EQ(file_record_for(9)->handlers->end_test(file_record_for(9)), 0);
    char c[6];
    EXPECT_EQ(file_get(9, 1, c, 6), 0);
    // The test for the end turns from 0 to -1 once the sixth of 6 bytes has been read; no read
    // past the end is needed first.
    EXPECT_EQ(file_record_for(9)->handlers->end_test(file_record_for(9)), -1);
}

TEST_F(FileTest, TextModes) {
    const std::string p = path("text.txt");
    ASSERT_EQ(file_open(p, FileMode::TextOut, FileAccess::Default, 0, 1, 0), 0);
    FileRecord* r = file_record_for(1);
    EXPECT_EQ(r->size, 0);
    // Text modes also take the default record length of 128 when 0 is passed.
    EXPECT_EQ(r->record_length, 128);
    console_print(1, "first", 1);
    console_print(1, "second", 1);
    ASSERT_EQ(file_close(1), 0);
    // The lines are 5 + 2 and 6 + 2 bytes, 15 in all, because a line ends in two bytes on each
    // platform.
    EXPECT_EQ(read_all(p), "first\r\nsecond\r\n");

    ASSERT_EQ(file_open(p, FileMode::TextAppend, FileAccess::Default, 0, 1, 0), 0);
    // Opening to append keeps the old contents. The 15 bytes and "third" without a line ending
    // make the 20 found below.
    EXPECT_EQ(file_record_for(1)->size, 15);
    console_print(1, "third", 0);
    ASSERT_EQ(file_close(1), 0);

    ASSERT_EQ(file_open(p, FileMode::TextIn, FileAccess::Read, 0, 1, 0), 0);
    r = file_record_for(1);
    EXPECT_EQ(r->size, 20);
    std::string line;
    for (const char* want : {"first", "second", "third"}) {
        // Line endings are stripped, and the last line comes back whole even though no line ending
        // follows it. Only the call after it reports the end of the file.
        EXPECT_EQ(r->handlers->read_line(r, &line), 0);
        EXPECT_EQ(line, want);
    }
    EXPECT_EQ(r->handlers->read_line(r, &line), static_cast<int32_t>(RuntimeError::EndOfFile));
}

// Only regular files open: what cannot be read as a stream of known size
// without blocking is refused like a missing file, in every mode and access,
// and is left as it was.
TEST_F(FileTest, OnlyRegularFilesOpen) {
    const std::string dir = path("folder");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // The folder is tried with a trailing slash too, as that form must not slip past the check.
    std::vector<std::string> refused = {dir, dir + "/"};
#ifndef _WIN32
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang here
    refused.push_back(fifo);
    refused.push_back("/dev/null");
#endif
    const FileMode modes[] = {FileMode::Bytes, FileMode::Records, FileMode::TextIn,
                              FileMode::TextOut, FileMode::TextAppend};
    const FileAccess accesses[] = {FileAccess::Default, FileAccess::Read, FileAccess::Write,
                                   FileAccess::ReadWrite};
    // All 5 modes are combined with all 4 accesses, 20 opens for each name, because creating and
    // truncating opens must be refused as well as reading ones.
    for (const std::string& name : refused) {
        for (FileMode mode : modes) {
            for (FileAccess access : accesses) {
                SCOPED_TRACE(name + " mode " + std::to_string(static_cast<int>(mode)) + " access " +
                             std::to_string(static_cast<int>(access)));
                EXPECT_EQ(file_open(name, mode, access, 0, 4, 0), 2);
                EXPECT_EQ(error_number(), 2);
                EXPECT_EQ(file_record_for(4)->handlers, nullptr);
                // A refused open must not use up a number, so 1 remains the lowest free one.
                EXPECT_EQ(file_free_number(), 1);
            }
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // An empty folder shows that none of the creating opens left a file inside it.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
#endif
    // Removed here because std::remove in TearDown does not delete folders on every platform.
    std::filesystem::remove(dir);
}

// A mapped file holds the file's bytes; what is not a regular file of 1 to
// `limit` bytes is refused at once (a FIFO without a writer is not waited on),
// so the caller reads it as a stream instead.
TEST_F(FileTest, MappedFilesAndWhatIsNotMapped) {
    const std::string bytes = ALPHABET + std::string("\0\xFF", 2) + ALPHABET;
    const std::string name = write("mapped.bin", bytes);
    PlatformFileMap map;
    ASSERT_TRUE(platform_map_file(name, bytes.size(), &map));
    ASSERT_EQ(map.size, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data), map.size), bytes);
    platform_unmap_file(&map);
    EXPECT_EQ(map.data, nullptr);
    EXPECT_EQ(map.size, 0u);

    EXPECT_FALSE(platform_map_file(name, bytes.size() - 1, &map));  // over the limit
    EXPECT_EQ(map.data, nullptr);
    EXPECT_FALSE(platform_map_file(write("empty.bin", ""), 100, &map));
    EXPECT_FALSE(platform_map_file(path("missing.bin"), 100, &map));
    const std::string dir = path("folder");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    EXPECT_FALSE(platform_map_file(dir, 100, &map));
    std::filesystem::remove(dir);
#ifndef _WIN32
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would hang here
    EXPECT_FALSE(platform_map_file(fifo, 100, &map));
    EXPECT_FALSE(platform_map_file("/dev/zero", 100, &map));
#endif
    EXPECT_EQ(map.data, nullptr);
}

TEST_F(FileTest, SlashesInNames) {
    const std::string p = write("slash.bin", ALPHABET);
#ifdef _WIN32
    EXPECT_EQ(platform_native_path("a/b/c.bmp"), "a\\b\\c.bmp");
    // The same file must open when its name is spelled with backslashes instead.
    std::string back = p;
    for (char& ch : back)
        if (ch == '/') ch = '\\';
    ASSERT_EQ(file_open(back, FileMode::Bytes, FileAccess::Read, 0, 1, 0), 0);
#else
    // Outside Windows a backslash is an ordinary character in a file name, so changing it would
    // name a different file.
    EXPECT_EQ(platform_native_path("a/b\\c.bmp"), "a/b\\c.bmp");
#endif
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Read, 0, 2, 0), 0);
    char c = 0;
    EXPECT_EQ(file_get(2, 26, &c, 1), 0);
    EXPECT_EQ(c, 'Z');
}

}  // namespace
