// The line discipline shared by the text console and the graphics screen:
// control characters, runs of printable bytes, wrapping and scrolling within a
// print region, drawn through the caller's two callbacks.
#pragma once

#include <cstdint>

struct TextFlow {
    void* user;
    void (*scroll_region)(TextFlow* flow, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          int32_t rows);
    int32_t (*put_run)(TextFlow* flow, const uint8_t* bytes, int32_t count);
    int32_t left, top, right, bottom;  // print region in cells, inclusive; bottom -1: never scrolls
    int32_t cursor_col, cursor_row;
};

// Printable bytes are handed to put_run in runs of at most this many.
constexpr int32_t TEXT_RUN_MAX = 1024;

void flow_text(TextFlow* flow, const uint8_t* bytes, int32_t length, bool line_feed_new_line);
void flush_run(TextFlow* flow, const uint8_t* bytes, int32_t count);

// Sounds the bell (code 7); tests may replace it.
extern void (*text_flow_bell)();
