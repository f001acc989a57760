#include "tools/cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/platform.h"
#include "runtime/strings.h"

#ifndef FONTSHEET_VERSION
#define FONTSHEET_VERSION "0"
#endif

namespace cli {
namespace {

// Kept as a pointer, not a copy, so the Program passed to set_program() has to live as long as
// messages can be printed.
const Program* current_program = nullptr;

const char* name_of_program() { return current_program ? current_program->name : "fontsheet"; }

// Writes one message in three separate calls, so threads that report at the same time need a lock
// around error() to keep their lines whole.
void print_message(const char* format, va_list args) {
    std::fprintf(stderr, "%s: ", name_of_program());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

[[noreturn]] void print_help() {
    const Program* p = current_program;
    std::printf("Usage: %s %s\n", p->name, p->usage);
    if (p->summary && *p->summary) std::printf("%s\n", p->summary);
    std::printf("\nOptions:\n%s", p->options ? p->options : "");
    std::printf("  --help           print this help and exit\n"
                "  --version        print the version and exit\n");
    std::fflush(stdout);
    std::exit(EXIT_OK);
}

[[noreturn]] void print_version() {
    std::printf("%s (fontsheet) %s\n", name_of_program(), version());
    std::fflush(stdout);
    std::exit(EXIT_OK);
}

}  // namespace

void set_program(const Program* p) { current_program = p; }
const Program* program() { return current_program; }
const char* version() { return FONTSHEET_VERSION; }

void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_message(format, args);
    va_end(args);
}

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_message(format, args);
    va_end(args);
    std::exit(EXIT_FAILURE_CODE);
}

void usage_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_message(format, args);
    va_end(args);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", name_of_program());
    std::exit(EXIT_USAGE);
}

void parser_start(Parser* parser, int argc, char** argv, const Option* options, size_t count) {
    *parser = Parser{};
    parser->argc = argc;
    parser->argv = argv;
    parser->options = options;
    parser->option_count = count;
}

int next(Parser* parser) {
    parser->value = nullptr;
    parser->option = nullptr;
    if (parser->index >= parser->argc) return ARG_END;
    const char* arg = parser->argv[parser->index++];
    if (parser->positional_only || arg[0] != '-' || arg[1] == '\0') {
        parser->value = arg;
        return ARG_POSITIONAL;
    }
    if (std::strcmp(arg, "--") == 0) {
        parser->positional_only = true;
        return next(parser);
    }
    // Short options do not exist here, so -5 as an argument of its own is refused; as the value of
    // an option it is taken unseen, and after -- it is positional.
    if (arg[1] != '-') usage_error("unknown option '%s'", arg);
    parser->option = arg;
    const char* name = arg + 2;
    const char* equals = std::strchr(name, '=');
    // An = ends the name: --zoom=4 gives a length of 4 and the value 4, and --zoom= gives an empty
    // value, not a missing one.
    const size_t name_length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
    auto is = [&](const char* candidate) {
        return std::strlen(candidate) == name_length && std::strncmp(candidate, name, name_length) == 0;
    };
    if (!equals && is("help")) print_help();
    if (!equals && is("version")) print_version();
    for (size_t i = 0; i < parser->option_count; ++i) {
        const Option& o = parser->options[i];
        if (!is(o.name)) continue;
        if (!o.takes_value) {
            if (equals) usage_error("option '--%s' takes no value", o.name);
            return o.id;
        }
        if (equals) {
            parser->value = equals + 1;
        } else {
            if (parser->index >= parser->argc) usage_error("option '--%s' needs a value", o.name);
            parser->value = parser->argv[parser->index++];
        }
        return o.id;
    }
    usage_error("unknown option '%s'", arg);
}

bool parse_int(const char* text, int64_t min, int64_t max, int64_t* out) {
    if (!text || !*text) return false;
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    if (!*p) return false;
    int64_t value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const int digit = *p - '0';
        // Tests before multiplying, since signed overflow is undefined. With digit 8 the limit is
        // (9223372036854775807 - 8) / 10 = 922337203685477579, so a value of 922337203685477580 is
        // refused. The magnitude thus stays within INT64_MAX and can be negated.
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (negative) value = -value;
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

bool parse_rgb(const char* text, uint32_t* out) {
    if (!text) return false;
    if (*text == '#') ++text;
    // Six digits fill 24 bits, so the shifts below cannot overflow and the top byte stays zero:
    // #FF8000 gives 0x00FF8000.
    if (std::strlen(text) != 6) return false;
    uint32_t value = 0;
    for (const char* p = text; *p; ++p) {
        uint32_t digit;
        if (*p >= '0' && *p <= '9') digit = static_cast<uint32_t>(*p - '0');
        else if (*p >= 'a' && *p <= 'f') digit = static_cast<uint32_t>(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F') digit = static_cast<uint32_t>(*p - 'A' + 10);
        else return false;
        value = (value << 4) | digit;
    }
    *out = value;
    return true;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool unescape(const char* text, std::string* out, std::string* bad) {
    out->clear();
    for (const char* p = text; *p; ++p) {
        if (*p != '\\') {
            out->push_back(*p);
            continue;
        }
        const char* start = p++;
        switch (*p) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case '\\': out->push_back('\\'); break;
        case 'x': {
            // Each digit is read only if the one before it was there, so text ending in \x or \x4
            // is not read past its terminator. \x41 gives 4 << 4 | 1 = 0x41, the letter A.
            const int high = p[1] ? hex_digit(p[1]) : -1;
            const int low = high >= 0 && p[2] ? hex_digit(p[2]) : -1;
            if (low < 0) {
                *bad = std::string(start, p[1] ? (p[2] ? 4 : 3) : 2);
                return false;
            }
            out->push_back(static_cast<char>(high << 4 | low));
            p += 2;
            break;
        }
        // A backslash at the very end lands here too, with *p the terminator, and *bad is then the
        // backslash alone.
        default:
            *bad = std::string(start, *p ? 2 : 1);
            return false;
        }
    }
    return true;
}

std::string json_quote(const std::string& text) { return ::json_quote(text); }

std::string temp_path(const std::string& final_path) {
    const std::filesystem::path path(final_path);
    // The process id keeps two runs writing the same output apart: out/a.png in process 42 becomes
    // out/.a.partial-42.png.
    std::string name = "." + path.stem().string() + ".partial-" + std::to_string(platform_process_id()) +
                       path.extension().string();
    return (path.parent_path() / name).string();
}

bool commit_output(const std::string& temp, const std::string& final_path) {
    std::error_code ec;
    std::filesystem::rename(temp, final_path, ec);
    if (!ec) return true;
    // Some file systems refuse to replace an existing file by rename.
    std::filesystem::remove(final_path, ec);
    // Overwrites the error of the remove, so the result tells only whether this rename worked.
    std::filesystem::rename(temp, final_path, ec);
    if (ec) discard_output(temp);
    return !ec;
}

void discard_output(const std::string& temp) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
}

bool stderr_is_terminal() { return platform_stream_is_terminal(stderr); }

}  // namespace cli
