/*
 * Reads the block server's link file into relations. listSecurityLinkRelations fetches the file
 * with a fixed request, skips the payload's first four bytes and decodes the rest from GBK.
 * parseSecurityLinkRelations then takes one INI section, sorts its key and value pairs by key, and
 * turns each pair into a SecurityLinkRelation whose two sides are split by parseLinkToken. Budget
 * draws are made for every key visited, for the sort and for the text each relation holds, and any
 * draw that fails ends the call with its error.
 */
#include "quote/reference/link_relations.h"

#include <algorithm>
#include <array>

#include "internal/codec/gbk.h"
#include "internal/support/budget.h"
#include "internal/support/ini.h"
#include "internal/support/json_out.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/model/security.h"

namespace quote {
namespace {

// The three key fields are always written; the four market and code fields are left out when
// parseLinkToken found nothing for them.
constexpr auto kRelationJson = std::to_array<JsonOut<SecurityLinkRelation>>({
    Out<&SecurityLinkRelation::link_key>("link_key"),
    Out<&SecurityLinkRelation::source_key>("source_key"),
    Out<&SecurityLinkRelation::target_key>("target_key"),
    Out<&SecurityLinkRelation::source_market>("source_market", kOmitEmpty),
    Out<&SecurityLinkRelation::source_code>("source_code", kOmitEmpty),
    Out<&SecurityLinkRelation::target_market>("target_market", kOmitEmpty),
    Out<&SecurityLinkRelation::target_code>("target_code", kOmitEmpty),
});

// Either field may be empty, so a token can give a market only, a code only, both, or neither.
struct LinkToken {
  std::string market;
  std::string code;
};

// USHA:600000, 881155_URFI (market only), USZA000001, 600000; anything else
// names neither.
LinkToken parseLinkToken(std::string_view token) {
  token = TrimSpace(token);
  if (token.empty() || token == "<nil>") return {};
  // The first colon wins, so "USHA:600000" gives market USHA and code 600000 even if an underscore
  // follows later.
  if (size_t colon = token.find(':'); colon != std::string_view::npos) {
    return {std::string(TrimSpace(token.substr(0, colon))), std::string(TrimSpace(token.substr(colon + 1)))};
  }
  // Only the text between the first and second underscore is kept, as the market: "881155_URFI"
  // gives URFI, "1_AB_C" gives AB, and the leading part is dropped.
  if (size_t us = token.find('_'); us != std::string_view::npos) {
    std::string_view second = token.substr(us + 1);
    return {std::string(TrimSpace(second.substr(0, second.find('_')))), {}};
  }
  if (SplitCode split = splitFullSecurityCode(token); split.full) return {std::move(split.market), std::move(split.code)};
  // A token reaching here is never empty, so this test means all digits: "600000" becomes a code
  // with no market.
  if (token.find_first_not_of("0123456789") == std::string_view::npos) return {{}, std::string(token)};
  return {};
}

}  // namespace

void SecurityLinkRelation::Write(JsonWriter& w) const { writeRecord(w, *this, kRelationJson); }

Result<std::vector<SecurityLinkRelation>> parseSecurityLinkRelations(std::string_view text, std::string_view linkKey) {
  QUOTE_ASSIGN_OR_RETURN(ini::File file, ini::File::Load(text));
  // An empty key selects the default section. A section that is not found leaves pairs empty, and
  // the result is an empty list rather than an error.
  const ini::Section* section = file.FindSection(linkKey.empty() ? ini::kDefaultSection : linkKey);
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  uint64_t keyBytes = 0;
  if (section != nullptr) {
    for (const ini::Key& k : section->Keys()) {
      QUOTE_TRY(budget::Step());
      std::string_view key = TrimSpace(k.name);
      if (key.empty()) continue;
      pairs.emplace_back(key, TrimSpace(k.value));
      keyBytes += key.size();
    }
  }
  // The merge sort compares each key about twice a level: the bytes its
  // comparisons may touch are drawn before it runs.
  size_t levels = 1;
  while ((size_t{1} << levels) < pairs.size()) ++levels;
  // levels is the smallest count, at least 1, with 2^levels at least the pair count. For 5 pairs
  // levels is 3, so 2*3*(keyBytes/kBytesPerStep + 5) steps are drawn.
  QUOTE_TRY(budget::Steps(static_cast<size_t>(2 * levels * (keyBytes / budget::kBytesPerStep + pairs.size()))));
  // The sort is stable, so pairs with the same key keep their file order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SecurityLinkRelation> out;
  out.reserve(pairs.size());
  // The requested link key goes into every relation, with the pair's texts
  // and the tokens read from them.
  const std::string link(TrimSpace(linkKey));
  for (const auto& [key, value] : pairs) {
    LinkToken source = parseLinkToken(key);
    LinkToken target = parseLinkToken(value);
    QUOTE_TRY(budget::Text(link.size() + key.size() + value.size() + source.market.size() + source.code.size() +
                           target.market.size() + target.code.size()));
    out.push_back({link, std::string(key), std::string(value), std::move(source.market), std::move(source.code),
                   std::move(target.market), std::move(target.code)});
  }
  return out;
}

Result<std::vector<SecurityLinkRelation>> listSecurityLinkRelations(const Context& ctx, const std::string& linkKey,
                                                                    const HxFileQuery& query) {
  QUOTE_ASSIGN_OR_RETURN(marketwire::HxFile hx, query(ctx, kStockLinkRequest));
  const auto* payload = hx.extension.GetIf<ByteList>();
  if (payload == nullptr) return Error::New("stocklink content has an unexpected response body");
  // Fewer than four bytes cannot hold the prefix skipped below, while exactly four gives an empty
  // text.
  if (payload->size() < 4) return Error::New("stocklink content too short");
  QUOTE_ASSIGN_OR_RETURN(std::string text,
                         codec::DecodeGBKToUTF8Transform(Bytes(payload->data() + 4, payload->size() - 4)));
  return parseSecurityLinkRelations(text, linkKey);
}

Result<std::vector<SecurityLinkRelation>> Client::ListSecurityLinkRelations(const Context& ctx,
                                                                            const std::string& linkKey) {
  // The query goes through the road of the client that Client::base yields for this. If that
  // lookup fails, its error is returned as is.
  QUOTE_ASSIGN_OR_RETURN(Client * self, Client::base(this));
  return listSecurityLinkRelations(ctx, linkKey, self->hxFileRoad());
}

}  // namespace quote
