/*
 * Builds the reply bodies that security list tests feed to the client, and normalises recorded
 * request texts. ListPage turns rows into an hx page spec, the three reply functions wrap items
 * through EncodeReplyBody, and WithoutInstance and RequestsWithID make recorded texts comparable.
 */
#include "support/fake_lists.h"

namespace quote::testing {
namespace {

constexpr uint8_t kString = 1, kPacked = 2, kUnsigned = 4;
constexpr uint16_t kCodeWidth = 16, kNameWidth = 32;
constexpr uint16_t kTextFormat = 0x0002;

}  // namespace

HxPageSpec ListPage(const std::vector<ListRow>& rows, std::optional<uint32_t> total) {
  // A column is added only when at least one row carries it: rows {"600000"} and {"600036", "x"}
  // give code and name columns, and the first row's name is written as empty text.
  bool names = false, rates = false;
  for (const ListRow& r : rows) {
    names = names || r.name.has_value();
    rates = rates || r.change_rate.has_value();
  }
  HxPageSpec spec;
  spec.fields.push_back({5, kString, kCodeWidth});
  if (names) spec.fields.push_back({55, kString, kNameWidth});
  if (rates) spec.fields.push_back({199112, kPacked, 4});
  for (const ListRow& r : rows) {
    AppendText(spec.rows, r.code, kCodeWidth);
    if (names) AppendText(spec.rows, r.name.value_or(""), kNameWidth);
    // A row without a rate still writes a word (0x80000000), so every row keeps the same width.
    if (rates) AppendU32(spec.rows, r.change_rate.value_or(0x80000000u));
  }
  spec.row_count = static_cast<uint32_t>(rows.size());
  if (total) {
    std::string v;
    AppendU32(v, *total);
    spec.extensions.push_back({34056, kUnsigned, v});
  }
  return spec;
}

std::string ListReplyBody(const std::vector<HxPageSpec>& pages) {
  std::vector<std::string> items;
  for (const HxPageSpec& p : pages) items.push_back(EncodeHxPageItem(p));
  return EncodeReplyBody(ReplyHead{}, items);
}

std::string TextReplyBody(std::string_view text) {
  ReplyHead head;
  head.data_format = kTextFormat;
  return EncodeReplyBody(head, {std::string(text)});
}

std::string EmptyReplyBody() { return EncodeReplyBody(ReplyHead{}, {}); }

std::string WithoutInstance(std::string_view text) {
  constexpr std::string_view kKey = "instance=";
  size_t at = text.find(kKey);
  if (at == std::string_view::npos) return std::string(text);
  // Only the first "instance=" is rewritten, and its value runs to the next '&' or to the end:
  // "id=7&instance=123&x=1" becomes "id=7&instance=N&x=1".
  const size_t start = at + kKey.size();
  const size_t end = text.find('&', start);
  std::string out(text.substr(0, start));
  out += "N";
  if (end != std::string_view::npos) out += text.substr(end);
  return out;
}

std::vector<std::string> RequestsWithID(const std::vector<std::string>& texts, std::string_view id) {
  std::vector<std::string> out;
  // The trailing '&' keeps "id=7" from matching "id=70&..."; only texts that start with the id are
  // kept.
  const std::string prefix = std::string(id) + "&";
  for (const std::string& t : texts) {
    if (t.rfind(prefix, 0) == 0) out.push_back(WithoutInstance(t));
  }
  return out;
}

}  // namespace quote::testing
