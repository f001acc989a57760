// The graphics screen, the chief header of its subject: the screen record and
// its core (gfx/screen/screen_mode.h: opening the framebuffer window and its
// driver, the record and its lock, palettes), keyboard input and waiting
// (gfx/screen/keys.h), text on the screen (gfx/screen/screen_text.h), and the
// graphics view, pages and text input (gfx/screen/screen_view.h).
#pragma once

#include "gfx/screen/keys.h"
#include "gfx/screen/screen_mode.h"
#include "gfx/screen/screen_text.h"
#include "gfx/screen/screen_view.h"
