// The block server's text answers: the blocks a security belongs to and a
// block's id from its name, over one shared way of fetching a reply text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hx_file.h"
#include "internal/support/context.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_out.h"
#include "internal/support/result.h"
#include "quote/core/client.h"
#include "quote/model/market.h"

namespace quote {

class JsonWriter;

struct SecurityBlockMembershipsRequest {
  Security security;
};

struct ResolveBlockRequest {
  std::string name;
};

struct SecurityBlockMembership {
  Block block;
  std::optional<Index> index;  // left out when absent
  int64_t count = 0;           // left out when 0
  std::string kind;            // left out when empty
  std::string source_text;     // left out when empty

  void Write(JsonWriter& w) const;
  friend bool operator==(const SecurityBlockMembership&, const SecurityBlockMembership&) = default;
};

// Sends the text and returns the reply's text payload; "<label> response
// data missing" when the reply has none.
Result<std::string> queryBlockServerText(const Context& ctx, std::string_view text, std::string_view label,
                                         const HxFileQuery& query);

// Items "id,name,index full code,count,kind" separated by ';': malformed
// parts give zero or empty fields, empty entries are dropped. Each item draws
// the steps of its bytes (its copies are counted by the caller before the
// pass), so the pass fails only at the call's deadline.
Result<std::vector<SecurityBlockMembership>> parseSecurityBlockMemberships(std::string_view text);

// Counts one of the reply's records per piece of the text between any of the
// separators, before a reader above builds them (each reads its text in one
// linear pass); fails beyond the records per reply or once the deadline passed.
Status countBlockServerPieces(std::string_view text, std::string_view separators);

// Counts the text a reader above makes from the reply text before it runs:
// each of its records copies parts of its own piece, at most `copies` times
// the piece's bytes in all, so the whole text at most `copies` times over.
Status countBlockServerText(std::string_view text, uint64_t copies);

// Block ids of membership items: hexadecimal with an optional 0X, saturated
// to 32 bits; unreadable gives 0.
int64_t parseMembershipBlockID(std::string_view part);

// Removes every "Ⅲ" and trims; fails once the call's deadline has passed.
Result<std::string> cleanBlockName(std::string_view name);

// NUL, CR, LF, TAB and space at both ends, then Unicode white space.
std::string_view stripBlockServerPiece(std::string_view s);
// NUL bytes at both ends, then Unicode white space.
std::string_view trimBlockServerText(std::string_view s);

Result<PresentList<SecurityBlockMembership>> listSecurityBlockMemberships(
    const Context& ctx, const SecurityBlockMembershipsRequest& req, const HxFileQuery& query);
Result<Block> resolveBlock(const Context& ctx, const ResolveBlockRequest& req, const HxFileQuery& query);

}  // namespace quote

namespace quote::json {
Status DecodeValue(const RawValue& v, SecurityBlockMembershipsRequest& out);
Status DecodeValue(const RawValue& v, ResolveBlockRequest& out);
}  // namespace quote::json
