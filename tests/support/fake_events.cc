/*
 * Builds the byte replies of the market-event requests for tests: hx pages filled column by
 * column, and hq files of fixed-layout records, both wrapped by the wire-fixture encoders. It also
 * masks random instance values in text. Rows are written cell by cell in column order, so each row
 * must give its cells in the same order as the columns.
 */
#include "support/fake_events.h"

#include "internal/codec/gbk.h"

namespace quote::testing {
namespace {

constexpr uint32_t kCodeField = 5;
constexpr uint32_t kNameField = 55;

// The cell's variant alternative must match the column type: type 1 takes a string, 3 a double,
// and any other type (2 and 4 included) a uint32_t. std::get throws std::bad_variant_access on a
// mismatch.
void appendCell(std::string& row, const EventColumn& c, const EventCell& cell) {
  switch (c.type) {
    case 1: {
      std::string text = std::get<std::string>(cell);
      // Code and name cells go out as given, and every other text cell is converted to GBK first.
      if (c.id != kCodeField && c.id != kNameField) text = *codec::EncodeUTF8ToGBK(text);
      AppendText(row, text, c.length);
      break;
    }
    case 3:
      // A width of 8 writes a double, and any other width writes a float narrowed from the double.
      if (c.length == 8) {
        AppendF64(row, std::get<double>(cell));
      } else {
        AppendF32(row, static_cast<float>(std::get<double>(cell)));
      }
      break;
    default: AppendU32(row, std::get<uint32_t>(cell)); break;
  }
}

void appendI64(std::string& s, int64_t v) { AppendU64(s, static_cast<uint64_t>(v)); }
void appendI32(std::string& s, int32_t v) { AppendU32(s, static_cast<uint32_t>(v)); }

}  // namespace

std::string EventRowsReply(const std::vector<EventColumn>& columns, const std::vector<std::vector<EventCell>>& rows) {
  HxPageSpec page;
  for (const EventColumn& c : columns) page.fields.push_back(HxFieldSpec{c.id, c.type, c.length, 0});
  for (const auto& cells : rows) {
    // Each row must hold at least columns.size() cells, since cells[i] is indexed by the column
    // count.
    for (size_t i = 0; i < columns.size(); ++i) appendCell(page.rows, columns[i], cells[i]);
  }
  page.row_count = static_cast<uint32_t>(rows.size());
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(page)});
}

std::vector<EventColumn> ShortTermEventColumns() {
  return {{1, 4, 4}, {5, 1, 12}, {55, 1, 16}, {10, 2, 4}, {13, 3, 8}, {19, 3, 8}, {61, 4, 4}, {2018090410, 1, 40}};
}

std::string ShortTermEventsHqReply(const std::vector<HqEventRecord>& records, const std::vector<HqIndexSpec>& index) {
  HqFileSpec spec;
  // This list follows the append order below, so each record is 12+8+4+8+8+8+4 = 52 bytes.
  spec.fields = {{5, 1, 12}, {199, 3, 8}, {61, 3, 4}, {19, 5, 8}, {17, 5, 8}, {18, 5, 8}, {64, 3, 4}};
  for (const HqEventRecord& r : records) {
    AppendText(spec.records, r.code, 12);
    appendI64(spec.records, r.micros);
    appendI32(spec.records, r.type);
    AppendF64(spec.records, r.number);
    AppendF64(spec.records, r.price);
    AppendF64(spec.records, r.gains);
    appendI32(spec.records, r.status);
  }
  // An empty index leaves with_index unset, so the reply carries no index.
  if (!index.empty()) {
    spec.with_index = true;
    spec.index = index;
  }
  return EncodeHqReply(EncodeHqFile(spec));
}

std::string MaskEventInstance(std::string_view text) {
  std::string out(text);
  for (std::string_view key : {"instance=", "instid="}) {
    // The search resumes at at + 1 past the replaced value, so "a=1&instance=xyz&b=2" becomes
    // "a=1&instance=*&b=2".
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
      size_t from = at + key.size();
      size_t end = out.find_first_of("&\n", from);
      // With no '&' or newline after the key, everything up to the end of the text becomes one
      // '*'.
      out.replace(from, (end == std::string::npos ? out.size() : end) - from, 1, '*');
    }
  }
  return out;
}

}  // namespace quote::testing
