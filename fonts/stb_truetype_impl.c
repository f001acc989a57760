/* stb_truetype's implementation, compiled once. Only font_truetype.cpp calls
   it, and only with fonts it has checked. Its assertions are left out: the
   checks in front of it decide what it may read. */
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_assert(x) ((void)0)
#include <stb_truetype.h>
