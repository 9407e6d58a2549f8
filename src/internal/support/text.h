// Text helpers shared by every component: Unicode White_Space trimming,
// ASCII and Unicode upper-casing, ASCII lower-casing, UTF-8 validation and
// decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/support/result.h"

namespace quote {

// Decodes one UTF-8 sequence at s[i]. Returns the code point and sets len to
// the bytes consumed; an invalid or truncated sequence gives U+FFFD with len 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);

// Appends the UTF-8 form of cp (U+FFFD for surrogates and values past U+10FFFF).
void AppendRune(std::string& out, char32_t cp);

bool IsUnicodeSpace(char32_t cp);
bool ValidUTF8(std::string_view s);

// Removes leading and trailing Unicode White_Space (the same set as the usual
// "trim space" helpers: ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

// ASCII-only case mapping: market codes and field keys are ASCII; other bytes
// pass through unchanged so UTF-8 text is never damaged.
std::string ToUpperASCII(std::string_view s);

// The encoding label of a document's XML declaration as written ("" when the
// document has none or it names no encoding); a leading UTF-8 BOM and white
// space before the declaration are skipped.
std::string XMLDeclaredEncoding(std::string_view doc);
std::string ToLowerASCII(std::string_view s);

// Unicode simple upper-case mapping, one code point to one (U+017F long s
// gives S, full-width a gives full-width A); an invalid UTF-8 sequence becomes
// U+FFFD.
char32_t ToUpperRune(char32_t cp);
std::string ToUpperUnicode(std::string_view s);

// Makes s exactly n bytes long; bytes past its old size are left for the
// caller to write. The size is n itself, never the length the library hands
// resize_and_overwrite's operation: GCC 12's library passes the grown capacity
// there (up to twice the old one), so an operation that copies or keeps that
// length reads past its source or keeps bytes never written.
inline void ResizeForOverwrite(std::string& s, size_t n) {
  s.resize_and_overwrite(n, [n](char*, size_t) { return n; });
}

// Replaces every occurrence of `from` (non-empty) in s, left to right. Draws
// steps by the bytes it touches: fails (s unchanged) once the call's deadline
// has passed.
Status ReplaceAll(std::string& s, std::string_view from, std::string_view to);

}  // namespace quote
