// Drives the console layer for the end-to-end tests. The first argument names
// what to do; the output is checked byte for byte by the tests.
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/runtime.h"

int main(int argc, char** argv) {
    runtime_init(argc, argv);
    const std::string what = command_arg(1);
    if (what == "lines") {
        console_print(0, "first line", 1);
        console_print(0, "", 1);
        console_print(0, "a", 2);         // next print zone: 13 blanks
        console_print(0, "b", 1);
        console_print(0, "tab\there", 1); // written raw when redirected
        console_print(0, command_arg(-1), 1);
    } else if (what == "args") {
        for (int i = 0; i < argc; ++i) console_print(0, "[" + command_arg(i) + "]", 1);
        console_print(0, "<" + command_arg(-1) + ">", 1);
    } else if (what == "console") {
        // The console path: colours, clearing, line discipline, cursor.
        set_color(14, 1, 0);
        clear_screen(0);
        console_print(0, "yellow on blue", 1);
        set_color(7, 0, 0);
        console_print(0, "x\ty", 1);
        int32_t pos = 0;
        move_cursor(3, 5, 1, &pos);
        console_print(0, "at row 3 col 5", 1);
        console_print(0, "error " + std::to_string(error_number()), 1);
    } else if (what == "keys") {
        // Waits for a key, then reports each key code waiting.
        sleep_wait(-1);
        std::string codes;
        while (key_pending()) {
            std::string k = key_string();
            for (char c : k) codes += std::to_string(static_cast<unsigned char>(c)) + " ";
        }
        console_print(0, "keys " + codes, 1);
    } else if (what == "file") {
        // Opens a file left open at the end: the shutdown closes it.
        int32_t n = file_free_number();
        file_open(command_arg(2), FileMode::Bytes, FileAccess::Write, 0, n, 0);
        std::string msg = "opened " + std::to_string(n) + " error " + std::to_string(error_number());
        FileRecord* r = file_record_for(n);
        if (r && r->handlers) r->handlers->write(r, "kept", 4);
        console_print(0, msg, 1);
    } else {
        console_print(0, "usage: console_probe lines|args|console|keys|file", 1);
    }
    runtime_end(0);
}
