// GBK (code page 936, not GB18030) to and from UTF-8.
//
// The character tables are glibc iconv's. Pure ASCII input never touches a
// converter; converters are pooled and reused across calls and threads.
#pragma once

#include <string>
#include <string_view>

#include "internal/support/bytes.h"
#include "internal/support/result.h"

namespace quote::codec {

// Converts UTF-8 text to GBK. Fails, returning no bytes, on invalid UTF-8 or on
// a character GBK cannot represent. ASCII text comes back unchanged.
Result<std::string> EncodeUTF8ToGBK(std::string_view utf8);

// Decodes a short GBK text (a field of a record) to UTF-8. Never fails: every
// byte sequence that is not GBK becomes one U+FFFD, and every NUL byte is
// dropped wherever it stands (A B NUL C D gives "ABCD"); callers wanting a
// NUL-terminated field cut it first. Inside a call's budget its steps count
// toward the call without a look at the deadline: the caller's next draw
// looks.
std::string DecodeGBKToUTF8String(Bytes gbk);
inline std::string DecodeGBKToUTF8String(std::string_view gbk) { return DecodeGBKToUTF8String(AsBytes(gbk)); }

// Decodes a reply's GBK text of any length to UTF-8, as DecodeGBKToUTF8String
// does; inside a call's budget every part of the conversion draws steps, and
// the decode ends at the call's deadline (or a converter that cannot be
// opened) with its error.
Result<std::string> DecodeGBKToUTF8Text(Bytes gbk);
inline Result<std::string> DecodeGBKToUTF8Text(std::string_view gbk) { return DecodeGBKToUTF8Text(AsBytes(gbk)); }

// Decodes a GBK document (an INI file, a JSON text) to UTF-8 bytes. NUL bytes
// stay in place and invalid sequences become U+FFFD; it fails at the call's
// deadline (drawn as DecodeGBKToUTF8Text draws) or on a converter that cannot
// be opened.
Result<std::string> DecodeGBKToUTF8Transform(Bytes gbk);

}  // namespace quote::codec
