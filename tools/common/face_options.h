// The font options of every program that opens fonts through the face API
// (fontsheet-font, fontsheet-atlas): --size, --face, --axis, --hinting and
// --mono, parsed once so that each program takes them the same way.
#pragma once

#include <cstddef>

#include "fonts/read/font_face.h"
#include "tools/common/cli.h"

namespace face_options {

// Option ids FIRST_ID .. FIRST_ID + COUNT - 1; programs number their own
// options below FIRST_ID.
constexpr int FIRST_ID = 1000;
constexpr size_t COUNT = 5;
extern const cli::Option OPTIONS[COUNT];
// The --help lines of the five options.
extern const char* const HELP;

// Applies option `id` (one of OPTIONS) with the parser's value to *request;
// a bad value is a usage error. False when the id is not one of them.
bool take(int id, const cli::Parser& parser, FaceRequest* request);

}  // namespace face_options
