// Encoders for the codecs the library only decodes: fixtures for tests,
// benchmarks and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>

#include "internal/support/bytes.h"

namespace quote::testing {

// An unzip3 stream that decodes to data followed by one 0 byte (N = data.size()).
// With literal_only every token is a literal pair; otherwise repeated bytes are
// coded as runs (with extended counts for long ones).
std::string EncodeUnzip3(Bytes data, bool literal_only = false);

// An LZP1 stream (N = data.size()) that decodes to data. data shorter than 4
// bytes is padded with zeros to 4 (the format always starts with 4 bytes). With
// literal_only every token is two literals except possibly the last; otherwise
// predicted matches are used. When one byte is left over that no prediction
// matches, the last token is a literal plus a 1-byte match, so the decoded
// output carries one extra trailing byte.
std::string EncodeLZP1(Bytes data, bool literal_only = false);

// A zlib stream (RFC 1950) of data at the given level.
std::string ZlibCompress(Bytes data, int level = 6);

}  // namespace quote::testing
