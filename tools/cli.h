// What the command-line programs beside fontsheet-make and fontsheet-view
// share: option parsing with --help and --version, the message conventions
// (errors on standard error as "PROGRAM: message", exit code 1 for a failure
// and 2 for a usage error), strict number and colour parsing, and output files
// that appear only when they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Text typed on a command line with the escapes \n, \t, \\ and \xNN (two
// hexadecimal digits: any byte) turned into bytes. False for any other use of
// the backslash, with the offending escape in *bad.
bool unescape(const char* text, std::string* out, std::string* bad);

// A JSON string literal of the bytes: quotes, backslashes and control
// characters escaped, other bytes (UTF-8 file names) as they are.
std::string json_quote(const std::string& text);

// Output that appears only when complete: write to temp_path(), then
// commit_output() moves it into place, or discard_output() removes it. The
// temporary name lies in the same folder and keeps the final name's extension
// (the bitmap writer goes by the extension).
std::string temp_path(const std::string& final_path);
bool commit_output(const std::string& temp, const std::string& final_path);
void discard_output(const std::string& temp);

// True when standard error is a terminal (progress lines go there only then).
bool stderr_is_terminal();

}  // namespace cli
