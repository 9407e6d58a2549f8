// Replies of the reference-data requests as the fake quote server sends them:
// binary extension payloads, hx rows, readiness packets, security-name
// payloads with synthetic name tables, and the concept-tag service's replies.
#pragma once

#include "support/rows_fixtures.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/fake_http_server.h"
#include "support/wire_fixtures.h"

namespace quote::testing {

// A reply whose one binary item is the payload (the hx file's extension bytes).
std::string BinaryExtensionReply(std::string_view payload);
// A reply of one uncompressed hx page.
std::string HxRowsReply(const HxPageSpec& page);
// A readiness reply: packet head of the given type and the text as its one
// item; an empty text gives data length 0.
std::string ReadinessReply(uint32_t packetType, std::string_view text);

// How the payload's total length counts.
enum class NamesTotal { kWholePayload, kAfterLength };
// u32 total, GBK header, NUL, three u32-length GBK segments. Texts are UTF-8
// here and converted to GBK.
std::string EncodeSecurityNamesPayload(std::string_view header, const std::array<std::string, 3>& segments,
                                       NamesTotal total = NamesTotal::kAfterLength);
// An INI name table: [section], ConfigVer=<version>, then `entries` keys
// 600000.. with names "名称<i>" (every `deletedEvery`-th value empty when non-zero).
std::string SyntheticNameTable(std::string_view section, std::string_view version, size_t entries,
                               size_t deletedEvery = 0);


// The concept-tag service: answers every request with `body` (status 200).
std::function<FakeHTTPReply(const RecordedRequest&)> ConceptTagsHandler(std::string body);

}  // namespace quote::testing
