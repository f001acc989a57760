// Runtime services, the ground floor: program frame, error numbers, per-thread
// context records, command line, strings, console output with its line
// discipline, the table of console operations an open graphics screen takes
// over, and numbered files. An umbrella over the headers of each subject;
// a file may include just the ones it uses.
#pragma once

#include "runtime/console.h"
#include "runtime/context.h"
#include "runtime/error.h"
#include "runtime/file.h"
#include "runtime/frame.h"
#include "runtime/strings.h"
#include "runtime/text_flow.h"
