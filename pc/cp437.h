// Code page 437: every byte's glyph as a Unicode code point, and back.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

char32_t cp437_to_unicode(uint8_t byte);
// The byte whose glyph is cp, or -1 when code page 437 has none.
int unicode_to_cp437(char32_t cp);
// The key a typed character is: its byte, or -1 when it has none or its
// byte is a control code (a picture such as U+25D8, 08h, is no Backspace).
int typed_cp437(char32_t cp);
// Appends the UTF-8 encoding of cp.
void append_utf8(std::string& out, char32_t cp);
std::string cp437_to_utf8(const char* bytes, size_t n);

}  // namespace pc
