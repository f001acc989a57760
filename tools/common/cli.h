// What the command-line programs beside fontsheet-make and fontsheet-view
// share: option parsing with --help and --version, the message conventions
// (errors on standard error as "PROGRAM: message", exit code 1 for a failure
// and 2 for a usage error), strict number and colour parsing, and output files
// that appear only when they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILURE_CODE = 1;
constexpr int EXIT_USAGE = 2;

struct Program {
    const char* name;     // as it appears in messages: "fontsheet-info"
    const char* usage;    // after the name in the usage line: "[--json] FONT.bmp"
    const char* summary;  // one line on what the program does
    const char* options;  // the option list printed by --help, one "  --x  text\n" line each
};

// Sets the program that messages are attributed to. Every program calls it first.
void set_program(const Program* program);
const Program* program();
// How every program starts: set_program, then the runtime's start
// (runtime_init) and its command line as UTF-8 (runtime_arguments).
void start(const Program* program, int* argc, char*** argv);

// "PROGRAM: message" on standard error (printf-style).
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the error and ends the program with exit code 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the error and a hint to --help, and ends the program with exit code 2.
[[noreturn]] void usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The version printed by --version.
const char* version();

// One option of a program. Long names are given without the dashes ("zoom" for
// --zoom); a value is taken as "--zoom 4" or "--zoom=4".
struct Option {
    const char* name;
    bool takes_value;
    int id;  // returned by next(); must be 0 or more
};

constexpr int ARG_END = -1;         // no arguments left
constexpr int ARG_POSITIONAL = -2;  // parser.value is the argument

struct Parser {
    int argc = 0;
    char** argv = nullptr;
    const Option* options = nullptr;
    size_t option_count = 0;
    int index = 1;
    bool positional_only = false;  // after "--"
    const char* value = nullptr;   // the option's value, or the positional argument
    const char* option = nullptr;  // the option as typed, for messages
};

void parser_start(Parser* parser, int argc, char** argv, const Option* options, size_t count);
// The next argument: an option id (value set when it takes one), ARG_POSITIONAL
// or ARG_END. --help and --version are answered here (standard output, exit 0);
// an unknown option or a missing value is a usage error. A lone "-" is positional.
int next(Parser* parser);

// Strict parsers: the whole text must be the value. Decimal integers within
// [min, max]; colours as six hexadecimal digits RRGGBB (a leading '#' allowed),
// giving 0x00RRGGBB.
bool parse_int(const char* text, int64_t min, int64_t max, int64_t* out);
bool parse_rgb(const char* text, uint32_t* out);
// The parser's option value as a decimal integer within [min, max]; anything
// else is a usage error ("--size wants a whole number from 1 to 255, not 'x'").
int64_t int_value(const Parser& parser, int64_t min, int64_t max);

// Text typed on a command line with the escapes \n, \t, \\ and \xNN (two
// hexadecimal digits: any byte) turned into bytes. False for any other use of
// the backslash, with the offending escape in *bad.
bool unescape(const char* text, std::string* out, std::string* bad);

// A JSON string literal of the bytes: quotes, backslashes and control
// characters escaped, other bytes (UTF-8 file names) as they are.
std::string json_quote(const std::string& text);

// "32-40, 65, 90-92": codes as a list of runs, in the order given.
std::string code_list(const std::vector<int32_t>& codes);

// ---------------------------------------------------------------------------
// Standard output and messages

// printf-style text on standard output (UTF-8; a Windows console shows it
// as such). A failed write of standard output is caught at the end: the
// program then ends with "PROGRAM: write error: REASON" and exit code 1.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes standard output now (before a message on standard error, to keep
// their order); a failure is reported at exit as above.
void flush_out();
// "'NAME': REASON" for a message about a file, REASON the system's text for
// the last failed C library call (errno).
std::string file_error(const std::string& name);
std::string file_error(const std::string& name, const std::string& reason);

// File names are UTF-8 text inside the programs. std::filesystem takes a
// narrow string in the ANSI code page on Windows, so names pass to and from
// it only through these two.
std::filesystem::path fs_path(const std::string& name);
std::string fs_name(const std::filesystem::path& path);
std::string fs_generic_name(const std::filesystem::path& path);  // '/' between the parts

// ---------------------------------------------------------------------------
// Inputs

// "-" as a file name: standard input (for reading) or output (for writing).
bool is_standard_stream(const std::string& name);
// True for "-" and for a name that is a device, FIFO or socket: outputs that
// take the bytes under any name (for a program whose file names must say what
// they hold).
bool output_is_stream(const std::string& name);

// The file to read for an input name: the name itself, or for "-" a
// temporary copy of standard input (at most `limit` bytes; removed at exit
// and on a signal) that readers open by name. False with a message.
bool input_file(const std::string& name, uint64_t limit, std::string* path, std::string* error);

// ---------------------------------------------------------------------------
// Outputs: the one way the programs write files
//
// All outputs of a run appear together, or none does:
//   OutputSet set;
//   outputs_input(&set, font_name);                   // what the run reads
//   const size_t page = outputs_add(&set, png_name, ".png");
//   if (!outputs_prepare(&set, &error)) fail(...);   // checked, temporaries made
//   ... write each output to output_file(set, k) ...
//   if (!outputs_commit(&set, &error)) fail(...);    // all appear at once
// How each output is written:
// - a regular file (or a new name): into a temporary file beside it, which
//   then replaces it by rename; an existing file's permission bits (and, for
//   root, owner) are kept;
// - a symbolic link: the same for the file the link ends at; the link stays;
// - a device, FIFO or socket, and "-" (standard output): written in place,
//   from a temporary file in the temporary folder, once every output of the
//   run is complete;
// - a directory: refused ("'NAME' is a directory");
// - the same file as an input of the run or as another output (by identity:
//   device and inode, volume and file index on Windows; so also through a
//   link or another spelling): refused, nothing written.
// Temporaries are removed on failure, at exit and on SIGINT, SIGTERM, SIGHUP
// and SIGPIPE (the program then ends with the signal's usual status).
// Messages name the file and give the system's reason ("'x.bmp': No space
// left on device").

enum class OutputKind { File, InPlace, StandardOutput };

struct Output {
    std::string name;    // as given, for messages
    std::string target;  // the file replaced: links followed
    std::string temp;    // what the writer writes (output_file)
    std::string backup;  // a second name of the replaced file while several outputs are committed
    std::string suffix;  // the temporary's name ends with it
    OutputKind kind = OutputKind::File;
    bool existed = false;
    uint64_t device = 0, index = 0;  // the existing target's identity
    uint32_t mode = 0, owner = 0, group = 0;
    int32_t temp_slot = -1, backup_slot = -1;  // in the clean-up list
    bool renamed = false;
};

struct OutputInput {
    std::string name;
    uint64_t device = 0, index = 0;
};

struct OutputSet {
    std::vector<OutputInput> inputs;
    std::vector<Output> outputs;
    bool prepared = false;
};

// A file the run reads ("-": standard input), which no output may replace.
void outputs_input(OutputSet* set, const std::string& name);
// Adds an output and returns its number. The temporary's name ends in
// `suffix` when one is given (".bmp": the bitmap writer goes by the
// extension), else in the extension of the name.
size_t outputs_add(OutputSet* set, const std::string& name, const char* suffix = nullptr);
// Checks every output and creates its temporary. False with a message (and
// nothing left behind) when an output cannot be written.
bool outputs_prepare(OutputSet* set, std::string* error);
// The file to write output k into (after outputs_prepare).
const std::string& output_file(const OutputSet& set, size_t k);
// Writes bytes as the whole of output k; false with a message.
bool output_write(const OutputSet& set, size_t k, const std::string& bytes, std::string* error);
// Makes every output appear. On failure none does (the files replaced so far
// are put back) and the message names the file.
bool outputs_commit(OutputSet* set, std::string* error);
// Removes every temporary; nothing appears. Safe to call more than once.
void outputs_discard(OutputSet* set);

// True when standard error is a terminal (progress lines go there only then).
bool stderr_is_terminal();

}  // namespace cli
