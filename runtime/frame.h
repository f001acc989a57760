// The program frame: the one-time start-up before main, runtime_init with the
// command line, the orderly end with its exit hook, and the shutdown during
// process exit that closes files and clears the context table.
#pragma once

#include <cstdint>

// The process-wide state of the frame.
struct RuntimeState {
    int argc;
    char** argv;
    void (*exit_hook)();  // set by the first screen opening; run by runtime_end
};
extern RuntimeState runtime_state;

// Keeps the command line. On Windows main's arguments are taken again
// through the wide API and kept as UTF-8, so that every name Windows allows
// arrives.
void runtime_init(int argc, char** argv);
// The command line as the runtime keeps it (what command_arg reads).
void runtime_arguments(int* argc, char*** argv);
[[noreturn]] void runtime_end(int32_t exit_code);
void runtime_startup();   // runs once by static initialisation
void runtime_shutdown();  // runs once at process exit
