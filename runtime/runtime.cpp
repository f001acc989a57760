// Program frame: one-time start-up and shutdown, and the orderly end with its
// exit hook. The frame stands above the other runtime parts: the shutdown
// closes the files, releases the console and clears the context table.
#include <clocale>
#include <cstdlib>

#include "runtime/console.h"
#include "runtime/console_platform.h"
#include "runtime/context.h"
#include "runtime/file.h"
#include "runtime/frame.h"
#include "runtime/platform.h"

// Every process-wide record of the runtime is constant-initialised (constinit)
// and trivially destructible: the start-up object below runs before or after
// the other files' objects depending on link order, so nothing it reaches may
// wait for a constructor, nor be gone before its destructor runs.
constinit RuntimeState runtime_state{};

namespace {

constinit int32_t startup_count = 0;

// Runs the start-up before main and the shutdown during process exit. The one
// global object of the runtime with a constructor of its own.
struct RuntimeFrame {
    RuntimeFrame() { runtime_startup(); }
    ~RuntimeFrame() { runtime_shutdown(); }
};
RuntimeFrame runtime_frame;

}  // namespace

void runtime_startup() {
    if (++startup_count != 1) return;
    runtime_state = RuntimeState{};
    console_hooks() = ConsoleHooks{};
    file_table() = FileTable{};
    platform_set_fpu_control();
    console_platform_reset();
    std::setlocale(LC_CTYPE, "");
}

void runtime_shutdown() {
    if (--startup_count != 0) return;
    file_close_all();
    console_release();
    context_table_clear();
    console_platform_restore();
}

void runtime_init(int argc, char** argv) {
    platform_command_line(&argc, &argv);
    runtime_state.argc = argc;
    runtime_state.argv = argv;
}

void runtime_arguments(int* argc, char*** argv) {
    *argc = runtime_state.argc;
    *argv = runtime_state.argv;
}

void runtime_end(int32_t exit_code) {
    if (runtime_state.exit_hook) runtime_state.exit_hook();
    std::exit(exit_code);
}
