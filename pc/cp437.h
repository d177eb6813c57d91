// Code page 437: every byte's glyph as a Unicode code point, and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The bytes the UTF-8 character that lead begins takes (2 to 4), 1 for an
// ASCII byte and for one that begins no character.
int utf8_length(uint8_t lead);
// The character of s[0, n) when it is exactly one well-formed UTF-8
// character (no overlong form, no surrogate, at most U+10FFFF); else
// U+FFFD.
char32_t utf8_decode(const uint8_t* s, size_t n);
// How a text of code page 437 shows cp: its byte; a character it lacks as
// its nearest form (’ as ', “ as ", — as -, … as ..., an accented letter as
// its bare letter), or '?'; a byte order mark, a zero-width character or a
// combining accent as nothing. Never a control byte. At most kFormLen bytes.
inline constexpr size_t kFormLen = 4;
std::string_view cp437_form(char32_t cp);
// A byte folded as the library's search folds it: case and accents (e, E,
// é and É all as E; æ as Æ), a NUL as a blank; other bytes as they are.
uint8_t cp437_folded(uint8_t byte);

}  // namespace pc
