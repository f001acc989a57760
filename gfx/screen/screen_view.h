// The graphics view, screen pages and text input: reading cells back, line
// input with its prompt, copying and choosing pages, and set_view.
#pragma once

#include <cstdint>
#include <string>

uint32_t screen_read_cell(int32_t column, int32_t row, int32_t colour_flag);
void screen_read_line(char* buffer, int32_t size);
int32_t screen_prompt_line(const std::string* prompt, std::string* dest, int32_t dest_size,
                           int32_t fill, int32_t question, int32_t line_break);
int32_t screen_prompt_line_wide(const std::string* prompt, std::u16string* dest, int32_t dest_size,
                                int32_t fill, int32_t question, int32_t line_break);
int32_t page_copy(int32_t source, int32_t destination);
int32_t page_select(int32_t work, int32_t visible);
// All four corners of set_view at this value remove the view.
constexpr int32_t VIEW_RESET_CORNER = -32768;
// set_view flags.
constexpr uint32_t VIEW_SCREEN_ABSOLUTE = 0x01;    // later coordinates are screen-absolute
constexpr uint32_t VIEW_NO_BORDER = 0x40000000u;  // no border colour given: no outline
constexpr uint32_t VIEW_NO_FILL = 0x80000000u;    // no fill colour given: the view is not cleared
void set_view(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t fill_colour,
              uint32_t border_colour, uint32_t flags);
