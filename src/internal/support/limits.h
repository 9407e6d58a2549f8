// Limits and constants that several components share, in one place. Each
// component names the limit under its own name (an alias of one of these) so
// its code reads in its own terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quote {

// Every payload the service sends (reply bodies, decoded pages and files,
// decompressed data, HTTP bodies) is refused beyond 64 MiB.
inline constexpr int64_t kMaxPayloadBytes = 67'108'864;

// Records in one reply: a JSON list of a reply is refused beyond this length.
inline constexpr size_t kMaxRecordsPerReply = 262'144;

// Fields in one reply: the values of a JSON reply, the nodes of an XML reply,
// records times field count of binary pages, the entries of an INI text.
inline constexpr size_t kMaxFieldsPerReply = 2'097'152;

// A protocol frame: 4-byte magic, 8 hex digits of the length, one flag byte.
inline constexpr size_t kProtocolFrameHeaderLen = 13;

// The session file inside the session directory.
inline constexpr std::string_view kSessionFileName = "account.session";

// The ABI version the `version` method reports.
inline constexpr std::string_view kABIVersion = "2.0.0";

}  // namespace quote
