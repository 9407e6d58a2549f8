/*
 * Fetches one security's volume-by-price table. listSecurityPriceVolumeLevels builds the request
 * text from the normalised security, hands it with a PriceVolumeDistributionDecoder to the query,
 * and returns the decoder's rows. On each page the decoder first resolves the field descriptors
 * into meta_. It then fills one PriceVolumeLevel per row, stamps the row with the page's security,
 * and derives inner volume and the outer-volume share where the page leaves them out. Records are
 * written to JSON through a field table that drops zero values, except security and volume.
 */
#include "quote/series/price_volume_levels.h"

#include <array>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/json_out.h"
#include "quote/core/road.h"

namespace quote {
namespace {

constexpr int64_t kPriceVolumeReqID = 10;
constexpr int kPriceVolumeInstanceDigits = 7;
// The datatype asks for the same six field ids that the constants below name; only 13 is required
// of a page, the rest are optional.
constexpr std::string_view kPriceVolumeDataType = "1,10,13,18,14,15";

constexpr uint32_t kFieldTime = 1;
constexpr uint32_t kFieldPrice = 10;
constexpr uint32_t kFieldVolume = 13;
constexpr uint32_t kFieldOutVolume = 14;
constexpr uint32_t kFieldInVolume = 15;
constexpr uint32_t kFieldTransactionCount = 18;

// The required volume is read first, so a row without field 13 fails before the other outputs are
// touched. Every other output is then zeroed, so a field this page lacks ends as 0 (and is omitted
// from JSON) rather than keeping an earlier value in the slot.
Status decodePriceVolumeLevel(const marketwire::HxPage& page, int64_t row, const PriceVolumeDistributionFieldMeta& m,
                              PriceVolumeLevel& out) {
  QUOTE_TRY(readNumberField(page, row, m.volume, kFieldVolume, out.volume));
  out.time = 0;
  out.price = 0;
  out.out_volume = 0;
  out.in_volume = 0;
  out.transaction_count = 0;
  out.out_volume_rate = 0;
  if (m.has_time) QUOTE_TRY(readTimeField(page, row, m.time, kFieldTime, out.time));
  if (m.has_price) QUOTE_TRY(readNumberField(page, row, m.price, kFieldPrice, out.price));
  if (m.has_out_volume) QUOTE_TRY(readNumberField(page, row, m.out_volume, kFieldOutVolume, out.out_volume));
  if (m.has_in_volume) {
    QUOTE_TRY(readNumberField(page, row, m.in_volume, kFieldInVolume, out.in_volume));
  } else if (m.has_out_volume) {
    // With field 14 but no field 15, inner volume is the remainder of the total: volume 1000 and
    // out_volume 600 give in_volume 400. With neither field it stays 0.
    out.in_volume = out.volume - out.out_volume;
  }
  if (m.has_transaction_count) {
    QUOTE_TRY(readNumberField(page, row, m.transaction_count, kFieldTransactionCount, out.transaction_count));
  }
  // Outer share in percent, e.g. 600 of 1000 gives 60; a zero volume leaves it 0 instead of
  // dividing by zero.
  if (out.volume != 0) out.out_volume_rate = out.out_volume / out.volume * 100;
  return {};
}

}  // namespace

// Entries marked kOmitEmpty are dropped when zero; security and volume are always written.
constexpr auto kPriceVolumeLevelJson = std::to_array<JsonOut<PriceVolumeLevel>>({
    Out<&PriceVolumeLevel::security>("security"),
    Out<&PriceVolumeLevel::time>("time", kOmitEmpty),
    Out<&PriceVolumeLevel::price>("price", kOmitEmpty),
    Out<&PriceVolumeLevel::volume>("volume"),
    Out<&PriceVolumeLevel::out_volume>("out_volume", kOmitEmpty),
    Out<&PriceVolumeLevel::in_volume>("in_volume", kOmitEmpty),
    Out<&PriceVolumeLevel::transaction_count>("transaction_count", kOmitEmpty),
    Out<&PriceVolumeLevel::out_volume_rate>("out_volume_rate", kOmitEmpty),
});

void PriceVolumeLevel::Write(JsonWriter& w) const { writeRecord(w, *this, kPriceVolumeLevelJson); }

Result<std::string> buildPriceVolumeDistributionReq(const Security& security) {
  QUOTE_ASSIGN_OR_RETURN(Security s, validateRequestSecurity(security));
  return protocol::buildV2QueryReq(
      kPriceVolumeReqID, kPriceVolumeInstanceDigits,
      {{"market", s.market.String()}, {"code", s.code}, {"datatype", kPriceVolumeDataType}});
}

// Runs on every page, so each has_ flag describes only the current page: a field present on one
// page and absent on the next is read on the first and left 0 on the second.
Status compilePriceVolumeDistributionMeta(const marketwire::HxPage& page, PriceVolumeDistributionFieldMeta& meta) {
  QUOTE_ASSIGN_OR_RETURN(meta.volume, requireFieldMeta(page, kFieldVolume));
  meta.has_time = optionalFieldMeta(page, kFieldTime, meta.time);
  meta.has_price = optionalFieldMeta(page, kFieldPrice, meta.price);
  meta.has_out_volume = optionalFieldMeta(page, kFieldOutVolume, meta.out_volume);
  meta.has_in_volume = optionalFieldMeta(page, kFieldInVolume, meta.in_volume);
  meta.has_transaction_count = optionalFieldMeta(page, kFieldTransactionCount, meta.transaction_count);
  return {};
}

Status PriceVolumeDistributionDecoder::AppendHxPage(marketwire::HxPage& page) {
  QUOTE_TRY(compilePriceVolumeDistributionMeta(page, meta_));
  Security security{security_.code, security_.market};
  // The key's text is its bytes before the first NUL or its end, e.g. "AB\0\0" yields "AB"; a key
  // whose first byte is NUL keeps the request's code.
  if (auto key = page.CodeKey()) {
    size_t n = 0;
    while (n < key->size() && (*key)[n] != 0) ++n;
    if (n > 0) security.code.assign(reinterpret_cast<const char*>(key->data()), n);
  }
  // Every row keeps a copy of the page's security.
  const size_t securityText = security.code.size() + security.market.String().size();
  // Each row is charged the security's text length through budget::Text before it takes its copy;
  // a refusal from the budget, or a failed row decode, is the status the lambda hands back to
  // appendPageRows.
  return items_.appendPageRows(page, [&](int64_t row, PriceVolumeLevel& slot) -> Status {
    QUOTE_TRY(budget::Text(securityText));
    slot.security = security;
    return decodePriceVolumeLevel(page, row, meta_, slot);
  });
}

Result<std::vector<PriceVolumeLevel>> listSecurityPriceVolumeLevels(const Context& ctx,
                                                                    const SecurityPriceVolumeLevelsRequest& req,
                                                                    const RowsQuery<PriceVolumeLevel>& query) {
  QUOTE_ASSIGN_OR_RETURN(std::string text, buildPriceVolumeDistributionReq(req.security));
  // The request text used the trimmed security, while the decoder keeps the caller's security as
  // given for rows without a code key.
  PriceVolumeDistributionDecoder decoder(req.security);
  QUOTE_TRY(query(ctx, text, decoder));
  // The rows are moved out of the decoder, which is discarded on return.
  return std::move(decoder.Result());
}

// ---- quote::Client ----

Result<std::vector<PriceVolumeLevel>> Client::ListSecurityPriceVolumeLevels(
    const Context& ctx, const SecurityPriceVolumeLevelsRequest& req) {
  // Unlike the tick methods, no row sink is passed here, so rows are only collected.
  return listSecurityPriceVolumeLevels(ctx, req, rowsRoad<PriceVolumeLevel>());
}

}  // namespace quote

namespace quote::json {

// The request has a single key, "security", which DecodeObject maps onto the member.
Status DecodeValue(const RawValue& v, SecurityPriceVolumeLevelsRequest& out) {
  static constexpr std::array<Field<SecurityPriceVolumeLevelsRequest>, 1> kFields = {
      F<&SecurityPriceVolumeLevelsRequest::security>("security"),
  };
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
