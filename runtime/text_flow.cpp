// The line discipline shared by the text console and the graphics screen:
// control characters, runs of printable bytes, wrapping and scrolling.
#include <cstring>

#include "runtime/text_flow.h"

#include "runtime/platform/platform.h"

using TextFlowBell = void (*)();
constinit TextFlowBell text_flow_bell = platform_beep;

// Draws the bytes in chunks that each fit on the current row. The region must be at least one
// column wide, or the loop makes no progress; flow_text checks that first.
void flush_run(TextFlow* flow, const uint8_t* bytes, int32_t count) {
    while (count > 0) {
        int32_t room = flow->right - flow->cursor_col + 1;
        if (room <= 0) {
            // A cursor past the right edge starts on the next line.
            flow->cursor_col = flow->left;
            flow->cursor_row += 1;
            room = flow->right - flow->left + 1;
        }
        int32_t chunk = count < room ? count : room;
        // Scrolling waits until there is something to draw. Filling the bottom row leaves the
        // cursor one row below it without scrolling. cursor_row is not lowered here, so the
        // callback has to do it.
        if (flow->bottom != -1 && flow->cursor_row > flow->bottom)
            flow->scroll_region(flow, flow->left, flow->top, flow->right, flow->bottom,
                                flow->cursor_row - flow->bottom);
        // On failure the rest of the run is dropped and the cursor stays where the failed chunk
        // would have begun.
        if (flow->put_run(flow, bytes, chunk) != 1) return;
        bytes += chunk;
        count -= chunk;
        flow->cursor_col += chunk;
        if (flow->cursor_col == flow->right + 1) {
            flow->cursor_col = flow->left;
            flow->cursor_row += 1;
        }
    }
}

void flow_text(TextFlow* flow, const uint8_t* bytes, int32_t length, bool line_feed_new_line) {
    const int32_t width = flow->right - flow->left + 1;
    if (width <= 0 || length <= 0 || !bytes) return;
    // A cursor left or above the region starts at its edge.
    if (flow->cursor_col < flow->left) flow->cursor_col = flow->left;
    if (flow->cursor_row < flow->top) flow->cursor_row = flow->top;

    uint8_t run[TEXT_RUN_MAX];
    int32_t run_len = 0;
    // Column the cursor will have once the collected bytes are drawn.
    int32_t col = flow->cursor_col;
    bool ended_on_control = false;

    // Control codes that move the cursor flush first, because the collected bytes belong at the
    // old position. Taking col from the cursor afterwards also corrects it when drawing stopped
    // early.
    auto flush = [&]() {
        if (run_len > 0) flush_run(flow, run, run_len);
        run_len = 0;
        col = flow->cursor_col;
    };
    auto collect = [&](uint8_t b) {
        run[run_len++] = b;
        if (++col > flow->right) col = flow->left;
    };

    for (int32_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        switch (b) {
            case 7:
                text_flow_bell();
                continue;  // bells leave the ending state as it was
            case 8:
                flush();
                // Only moves the cursor: nothing is erased, and it stops at the left edge instead
                // of climbing a row.
                if (flow->cursor_col > flow->left) flow->cursor_col -= 1;
                col = flow->cursor_col;
                ended_on_control = true;
                continue;
            case 9: {
                // Stops lie every 8 columns from the region's left edge: offset 3 gives 5 blanks,
                // offset 8 gives 8. Blanks that pass the right edge wrap like other text.
                int32_t k = 8 - ((col - flow->left) % 8 + 8) % 8;
                if (run_len + k > TEXT_RUN_MAX) flush();
                for (int32_t j = 0; j < k; ++j) collect(' ');
                ended_on_control = false;
                continue;
            }
            case 10:
                flush();
                flow->cursor_row += 1;
                if (line_feed_new_line) flow->cursor_col = flow->left;
                col = flow->cursor_col;
                ended_on_control = true;
                continue;
            case 13:
                flush();
                flow->cursor_col = flow->left;
                col = flow->cursor_col;
                ended_on_control = true;
                continue;
            default:
                if (run_len == TEXT_RUN_MAX) flush();
                collect(b);
                ended_on_control = false;
                continue;
        }
    }
    // Text ending in printable bytes returns here, leaving any scroll pending for the next output.
    if (run_len > 0) {
        flush();
        return;
    }
    // After a closing control code the pending scroll happens at once, so a final line feed on the
    // bottom row shows immediately.
    if (ended_on_control && flow->bottom != -1 && flow->cursor_row > flow->bottom)
        flow->scroll_region(flow, flow->left, flow->top, flow->right, flow->bottom,
                            flow->cursor_row - flow->bottom);
}
