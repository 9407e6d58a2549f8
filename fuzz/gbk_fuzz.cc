// GBK decoding of arbitrary bytes: the text is valid UTF-8 without NUL, and
// when nothing was replaced it encodes back to the input. Encoding the same
// bytes as UTF-8 fails whenever they are not valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/codec/gbk.h"
#include "internal/support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quote::Bytes input(data, size);
  std::string text = quote::codec::DecodeGBKToUTF8String(input);
  if (!quote::ValidUTF8(text) || text.find('\0') != std::string::npos) std::abort();
  auto stream = quote::codec::DecodeGBKToUTF8Transform(input);
  if (!stream || !quote::ValidUTF8(*stream)) std::abort();
  bool has_nul = std::memchr(data, 0, size) != nullptr;
  if (!has_nul && *stream != text) std::abort();
  if (!has_nul && text.find("\xEF\xBF\xBD") == std::string::npos) {
    auto back = quote::codec::EncodeUTF8ToGBK(text);
    if (!back || *back != quote::AsText(input)) std::abort();
  }
  auto encoded = quote::codec::EncodeUTF8ToGBK(quote::AsText(input));
  if (encoded && !quote::ValidUTF8(quote::AsText(input))) std::abort();
  return 0;
}
