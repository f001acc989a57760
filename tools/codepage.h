// The Unicode character each byte code of a font sheet stands for: code page
// 437 (the PC character set the built-in fonts use) or Latin-1. Codes 0 to 127
// are ASCII in both.
#pragma once

#include <cstdint>

namespace codepage {

enum class Codepage { Cp437, Latin1 };

// "cp437" or "latin1"; false for anything else.
bool parse(const char* name, Codepage* out);
const char* name(Codepage cp);
uint32_t unicode(Codepage cp, uint8_t code);

}  // namespace codepage
