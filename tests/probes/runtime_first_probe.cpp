// A program that makes runtime calls only, linked with the runtime's start-up
// object ahead of every other object file (see tests/CMakeLists.txt), so that
// start-up runs before any other file's globals are built. It must reach main
// and end normally: exit code 0 when command_arg gives back its one argument.
#include <string>

#include "runtime/frame.h"
#include "runtime/strings.h"

int main(int argc, char** argv) {
    runtime_init(argc, argv);
    const bool ok = command_arg(1) == "first" && command_arg(2).empty();
    runtime_end(ok ? 0 : 1);
}
