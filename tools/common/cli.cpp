#include "tools/common/cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>

#include "runtime/frame.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "runtime/strings.h"

#ifndef FONTSHEET_VERSION
#define FONTSHEET_VERSION "0"
#endif

namespace cli {
namespace {

const Program* current_program = nullptr;

const char* name_of_program() { return current_program ? current_program->name : "fontsheet"; }

// The reason of the first failed write of standard output, for the message at exit.
std::atomic<int> stdout_failure{0};

void write_formatted(std::FILE* stream, const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    bool ok = true;
    if (n < 0) {
        ok = false;
    } else if (static_cast<size_t>(n) < sizeof small) {
        ok = platform_write_text(stream, small, static_cast<size_t>(n));
    } else {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        ok = platform_write_text(stream, text.data(), static_cast<size_t>(n));
    }
    va_end(again);
    if (!ok && stream == stdout) {
        int expected = 0;
        stdout_failure.compare_exchange_strong(expected, errno ? errno : EIO);
    }
}

void write_plain(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void write_plain(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted(stream, format, args);
    va_end(args);
}

void print_message(const char* format, va_list args) {
    // One write for the whole line, so that lines of several threads do not mix.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const std::string line = std::string(name_of_program()) + ": " + text + "\n";
    platform_write_text(stderr, line.data(), line.size());
}

// At exit: what standard output could not take makes the run a failure.
void check_stdout_at_exit() {
    int failure = std::fflush(stdout) != 0 ? errno : 0;
    if (!failure && std::ferror(stdout)) failure = EIO;
    if (const int earlier = stdout_failure.load()) failure = earlier;
    if (!failure) return;
    errno = failure;
    write_plain(stderr, "%s: write error: %s\n", name_of_program(), platform_errno_text().c_str());
    std::fflush(stderr);
    runtime_shutdown();
    std::_Exit(EXIT_FAILURE_CODE);
}

[[noreturn]] void print_help() {
    const Program* p = current_program;
    out("Usage: %s %s\n", p->name, p->usage);
    if (p->summary && *p->summary) out("%s\n", p->summary);
    out("\nOptions:\n%s", p->options ? p->options : "");
    out("  --help           print this help and exit\n"
        "  --version        print the version and exit\n");
    std::exit(EXIT_OK);
}

[[noreturn]] void print_version() {
    out("%s (fontsheet) %s\n", name_of_program(), version());
    std::exit(EXIT_OK);
}

}  // namespace

void set_program(const Program* p) {
    current_program = p;
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(check_stdout_at_exit); });
}

void start(const Program* p, int* argc, char*** argv) {
    set_program(p);
    runtime_init(*argc, *argv);
    runtime_arguments(argc, argv);
}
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
    if (arg[1] != '-') usage_error("unknown option '%s'", arg);
    parser->option = arg;
    const char* name = arg + 2;
    const char* equals = std::strchr(name, '=');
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

int64_t int_value(const Parser& parser, int64_t min, int64_t max) {
    int64_t v = 0;
    if (!parse_int(parser.value, min, max, &v))
        usage_error("%s wants a whole number from %s to %s, not '%s'", parser.option,
                    std::to_string(min).c_str(), std::to_string(max).c_str(), parser.value);
    return v;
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
        default:
            *bad = std::string(start, *p ? 2 : 1);
            return false;
        }
    }
    return true;
}

std::string json_quote(const std::string& text) { return ::json_quote(text); }

std::string code_list(const std::vector<int32_t>& codes) {
    std::string text;
    for (size_t i = 0; i < codes.size();) {
        size_t j = i;
        while (j + 1 < codes.size() && codes[j + 1] == codes[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(codes[i]);
        if (j > i) text += "-" + std::to_string(codes[j]);
        i = j + 1;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Standard output and messages

void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted(stdout, format, args);
    va_end(args);
}

void flush_out() {
    if (std::fflush(stdout) != 0) {
        int expected = 0;
        stdout_failure.compare_exchange_strong(expected, errno ? errno : EIO);
    }
}

std::string file_error(const std::string& name) { return file_error(name, platform_errno_text()); }

std::string file_error(const std::string& name, const std::string& reason) {
    return "'" + name + "': " + reason;
}

// ---------------------------------------------------------------------------
// The clean-up list: temporaries to remove at exit and on a signal. A fixed
// table of slots, each claimed and released with atomic steps, so that a
// signal handler on any thread can walk it while workers add and remove.

namespace {

enum SlotState : int { SLOT_FREE, SLOT_CLAIMED, SLOT_ACTIVE, SLOT_REMOVING };
constexpr int32_t CLEANUP_SLOTS = 1024;
struct CleanupSlot {
    std::atomic<int> state{SLOT_FREE};
    char* name = nullptr;
};
CleanupSlot cleanup_slots[CLEANUP_SLOTS];

void remove_registered() {
    for (CleanupSlot& slot : cleanup_slots) {
        int expected = SLOT_ACTIVE;
        if (slot.state.compare_exchange_strong(expected, SLOT_REMOVING)) platform_remove_now(slot.name);
    }
}

void remove_at_exit() { remove_registered(); }

int32_t cleanup_add(const std::string& name) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        platform_on_termination(remove_registered);
        std::atexit(remove_at_exit);
    });
    for (int32_t k = 0; k < CLEANUP_SLOTS; ++k) {
        int expected = SLOT_FREE;
        if (!cleanup_slots[k].state.compare_exchange_strong(expected, SLOT_CLAIMED)) continue;
        cleanup_slots[k].name = strdup(name.c_str());
        if (!cleanup_slots[k].name) {
            cleanup_slots[k].state.store(SLOT_FREE);
            return -1;
        }
        cleanup_slots[k].state.store(SLOT_ACTIVE);
        return k;
    }
    return -1;
}

// Takes a name off the list (the file stays as it is).
void cleanup_forget(int32_t* slot) {
    if (*slot < 0) return;
    CleanupSlot& s = cleanup_slots[*slot];
    int expected = SLOT_ACTIVE;
    // A slot being removed belongs to a handler that is ending the process.
    if (s.state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
        std::free(s.name);
        s.name = nullptr;
        s.state.store(SLOT_FREE);
    }
    *slot = -1;
}

// Removes the file and takes it off the list.
void cleanup_remove(int32_t* slot, const std::string& name) {
    platform_remove(name);
    cleanup_forget(slot);
}

std::atomic<uint32_t> temp_counter{0};

std::string folder_part(const std::string& path) {
    const size_t cut = path.find_last_of(PLATFORM_PATH_SEPARATOR == '/' ? "/" : "/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string file_part(const std::string& path) { return path.substr(folder_part(path).size()); }

std::string extension_of(const std::string& file) {
    const size_t dot = file.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot);
}

// The first bytes of a name, at most `limit`, cut before a character (UTF-8).
std::string name_start(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t cut = limit;
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// ".NAME.partial-PID-N.EXT" in the folder given, created new; registered
// for removal before it exists, so no signal can leave it behind. NAME is
// cut short, so that the temporary's name is no longer than the systems take
// (255 bytes or characters) whenever the output's own name is.
bool make_temporary(const std::string& folder, const std::string& stem, const std::string& suffix,
                    std::string* temp, int32_t* slot, std::string* reason) {
    constexpr size_t NAME_ROOM = 96;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = folder + "." + name_start(stem, NAME_ROOM) + ".partial-" +
                std::to_string(platform_process_id()) + "-" +
                std::to_string(temp_counter.fetch_add(1)) + suffix;
        *slot = cleanup_add(*temp);
        if (*slot < 0) {
            *reason = "too many files open for writing";
            return false;
        }
        bool exists = false;
        if (platform_create_new(*temp, &exists, reason)) return true;
        cleanup_forget(slot);
        if (!exists) return false;
    }
    return false;
}

bool same_file(uint64_t device_a, uint64_t index_a, uint64_t device_b, uint64_t index_b) {
    return device_a == device_b && index_a == index_b;
}

}  // namespace

std::filesystem::path fs_path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string fs_name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string fs_generic_name(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// Inputs

bool is_standard_stream(const std::string& name) { return name == "-"; }

bool output_is_stream(const std::string& name) {
    PlatformFileInfo info;
    std::string reason;
    return is_standard_stream(name) ||
           (platform_file_info(name, &info, &reason) && info.kind == PlatformFileKind::Other);
}

bool input_file(const std::string& name, uint64_t limit, std::string* path, std::string* error) {
    if (!is_standard_stream(name)) {
        *path = name;
        return true;
    }
    platform_binary_stream(stdin);
    int32_t slot = -1;
    std::string reason;
    if (!make_temporary(platform_temp_folder(), "stdin", "", path, &slot, &reason)) {
        *error = file_error(platform_temp_folder(), reason);
        return false;
    }
    std::FILE* copy = platform_fopen(*path, "wb");
    if (!copy) {
        *error = file_error(*path);
        cleanup_remove(&slot, *path);
        return false;
    }
    static char buffer[1 << 16];
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
        if (got == 0) {
            if (std::ferror(stdin)) *error = file_error("-"), ok = false;
            break;
        }
        total += got;
        if (total > limit) {
            *error = "standard input is larger than " + std::to_string(limit >> 20) + " MiB";
            ok = false;
            break;
        }
        if (std::fwrite(buffer, 1, got, copy) != got) {
            *error = file_error(*path);
            ok = false;
            break;
        }
    }
    if ((std::fflush(copy) != 0 || std::fclose(copy) != 0) && ok) {
        *error = file_error(*path);
        ok = false;
    }
    if (!ok) cleanup_remove(&slot, *path);
    // The copy stays on the clean-up list: removed at exit.
    return ok;
}

// ---------------------------------------------------------------------------
// Outputs

void outputs_input(OutputSet* set, const std::string& name) {
    PlatformFileInfo info;
    std::string reason;
    bool known;
    if (is_standard_stream(name)) known = platform_stream_info(stdin, &info);
    else known = platform_file_info(name, &info, &reason);
    // Only a file can be replaced by an output; a pipe or terminal that an
    // output shares with the input is no conflict.
    if (known && info.kind == PlatformFileKind::Regular)
        set->inputs.push_back(OutputInput{name, info.device, info.index});
}

size_t outputs_add(OutputSet* set, const std::string& name, const char* suffix) {
    Output o;
    o.name = name;
    o.suffix = suffix ? suffix : name_start(extension_of(file_part(name)), 32);
    set->outputs.push_back(o);
    return set->outputs.size() - 1;
}

namespace {

// Where output o goes and whether it may be written there.
bool examine(Output* o, std::string* error) {
    if (is_standard_stream(o->name)) {
        o->kind = OutputKind::StandardOutput;
        PlatformFileInfo info;
        if (platform_stream_info(stdout, &info) && info.kind == PlatformFileKind::Regular) {
            o->existed = true;
            o->device = info.device, o->index = info.index;
        }
        return true;
    }
    std::string reason;
    if (o->name.empty()) {
        *error = file_error(o->name, "empty file name");
        return false;
    }
    // What the name ends at, links followed by the system.
    PlatformFileInfo info;
    if (!platform_file_info(o->name, &info, &reason)) {
        *error = file_error(o->name, reason);
        return false;
    }
    // A device, FIFO or terminal is opened by the name itself (which may be a
    // link the system alone can follow, as /dev/stdout is); a file is replaced
    // where its links end.
    o->target = o->name;
    if (info.kind != PlatformFileKind::Other &&
        !platform_resolve_links(o->name, &o->target, &reason)) {
        *error = file_error(o->name, reason);
        return false;
    }
    if (info.kind == PlatformFileKind::Directory) {
        *error = "'" + o->name + "' is a directory";
        return false;
    }
    o->existed = info.kind != PlatformFileKind::Missing;
    o->kind = info.kind == PlatformFileKind::Other ? OutputKind::InPlace : OutputKind::File;
    o->device = info.device, o->index = info.index;
    o->mode = info.mode, o->owner = info.owner, o->group = info.group;
    const std::string last = file_part(o->target);
    if (o->kind == OutputKind::File && (last.empty() || last == "." || last == "..")) {
        *error = "'" + o->name + "' is a directory";
        return false;
    }
    return true;
}

}  // namespace

bool outputs_prepare(OutputSet* set, std::string* error) {
    for (Output& o : set->outputs)
        if (!examine(&o, error)) return false;
    for (size_t k = 0; k < set->outputs.size(); ++k) {
        const Output& o = set->outputs[k];
        if (o.existed && o.kind != OutputKind::InPlace) {
            for (const OutputInput& in : set->inputs)
                if (same_file(o.device, o.index, in.device, in.index)) {
                    *error = o.name == in.name
                                 ? "'" + o.name + "' is also the input: not overwritten"
                                 : "'" + o.name + "' is the same file as the input '" + in.name +
                                       "': not overwritten";
                    return false;
                }
        }
        for (size_t j = 0; j < k; ++j) {
            const Output& p = set->outputs[j];
            const bool both_standard = o.kind == OutputKind::StandardOutput && p.kind == o.kind;
            const bool same_existing = o.existed && p.existed && o.kind != OutputKind::InPlace &&
                                       same_file(o.device, o.index, p.device, p.index);
            const bool same_new = !o.existed && !p.existed && o.kind == OutputKind::File &&
                                  p.kind == OutputKind::File && o.target == p.target;
            if (both_standard || same_existing || same_new) {
                *error = "'" + p.name + "' and '" + o.name + "' are the same file";
                return false;
            }
        }
    }
    // Two new names in one folder that differ only in spelling ("a.png",
    // "./a.png") are caught once the first temporary exists: see below.
    for (Output& o : set->outputs) {
        std::string reason;
        const bool beside = o.kind == OutputKind::File;
        const std::string folder = beside ? folder_part(o.target) : platform_temp_folder();
        const std::string stem = beside ? file_part(o.target) : "fontsheet-output";
        const std::string shown = beside ? o.name : folder;
        if (!make_temporary(folder, stem, o.suffix, &o.temp, &o.temp_slot, &reason)) {
            *error = file_error(shown, reason);
            outputs_discard(set);
            return false;
        }
        if (beside && o.existed) {
            PlatformFileInfo old;
            old.mode = o.mode, old.owner = o.owner, old.group = o.group;
            platform_copy_attributes(o.temp, old);
        }
    }
    // New files named in two spellings: after the first output's temporary
    // was made, both names resolve to files in the same folder; the identity
    // of each name's folder and its last part settle it.
    for (size_t k = 0; k < set->outputs.size(); ++k) {
        const Output& o = set->outputs[k];
        if (o.kind != OutputKind::File || o.existed) continue;
        PlatformFileInfo fo;
        std::string reason;
        if (!platform_file_info(folder_part(o.temp) + ".", &fo, &reason)) continue;
        for (size_t j = 0; j < k; ++j) {
            const Output& p = set->outputs[j];
            if (p.kind != OutputKind::File || p.existed || file_part(p.target) != file_part(o.target))
                continue;
            PlatformFileInfo fp;
            if (platform_file_info(folder_part(p.temp) + ".", &fp, &reason) &&
                same_file(fo.device, fo.index, fp.device, fp.index)) {
                *error = "'" + p.name + "' and '" + o.name + "' are the same file";
                outputs_discard(set);
                return false;
            }
        }
    }
    set->prepared = true;
    return true;
}

const std::string& output_file(const OutputSet& set, size_t k) { return set.outputs[k].temp; }

bool output_write(const OutputSet& set, size_t k, const std::string& bytes, std::string* error) {
    const Output& o = set.outputs[k];
    std::FILE* f = platform_fopen(o.temp, "wb");
    if (!f) {
        *error = file_error(o.name);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // An explicit flush: some C runtimes' fclose reports no failure of its own flush.
    ok = std::fflush(f) == 0 && ok;
    if (!ok) *error = file_error(o.name);
    if (std::fclose(f) != 0 && ok) {
        *error = file_error(o.name);
        ok = false;
    }
    return ok;
}

bool outputs_commit(OutputSet* set, std::string* error) {
    if (!set->prepared) {
        *error = "the outputs were not prepared";
        return false;
    }
    std::string reason;
    // Devices, FIFOs and standard output first: what they take cannot be
    // taken back, so they go out only while every file can still be withheld.
    for (Output& o : set->outputs) {
        if (o.kind == OutputKind::File) continue;
        const bool ok = o.kind == OutputKind::StandardOutput
                            ? platform_write_in_place(std::string(), stdout, o.temp, &reason)
                            : platform_write_in_place(o.target, nullptr, o.temp, &reason);
        if (!ok) {
            *error = file_error(o.name, reason);
            outputs_discard(set);
            return false;
        }
        cleanup_remove(&o.temp_slot, o.temp);
        o.temp.clear();
    }
    // With several files, each one replaced keeps a second name until all are
    // in place, so that a failure can put it back.
    size_t files = 0;
    for (const Output& o : set->outputs) files += o.kind == OutputKind::File;
    for (Output& o : set->outputs) {
        if (o.kind != OutputKind::File || !o.existed || files < 2) continue;
        const std::string backup = o.temp + ".old";
        o.backup_slot = cleanup_add(backup);
        if (o.backup_slot >= 0 && platform_link(o.target, backup)) o.backup = backup;
        else cleanup_forget(&o.backup_slot);
    }
    bool ok = true;
    for (Output& o : set->outputs) {
        if (o.kind != OutputKind::File) continue;
        if (!platform_rename(o.temp, o.target, &reason)) {
            *error = file_error(o.name, reason);
            ok = false;
            break;
        }
        o.renamed = true;
        cleanup_forget(&o.temp_slot);
    }
    for (Output& o : set->outputs) {
        if (!ok && o.renamed) {
            // Put back what was there: the old file, or no file.
            if (!o.backup.empty()) {
                if (platform_rename(o.backup, o.target, &reason)) cleanup_forget(&o.backup_slot);
            } else {
                platform_remove(o.target);
            }
        }
        if (!o.backup.empty() && o.backup_slot >= 0) cleanup_remove(&o.backup_slot, o.backup);
    }
    if (!ok) {
        outputs_discard(set);
        return false;
    }
    set->prepared = false;
    return true;
}

void outputs_discard(OutputSet* set) {
    for (Output& o : set->outputs) {
        if (o.temp_slot >= 0) cleanup_remove(&o.temp_slot, o.temp);
        if (o.backup_slot >= 0) cleanup_remove(&o.backup_slot, o.backup);
    }
    set->prepared = false;
}

bool stderr_is_terminal() { return platform_stream_is_terminal(stderr); }

}  // namespace cli
