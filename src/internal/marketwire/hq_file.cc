/*
 * Decodes an hq file payload: a 32-byte header, 8-byte field descriptors, an optional index header
 * with index records, then a record area of fixed-length records that become FieldRow maps keyed
 * by field id. ParsePayload resets the file, validates the header lengths against the buffer and
 * then picks one of three layouts. When head_length equals the end of the descriptors there is no
 * index and used_record_count rows are read. A single index record reads its cur_count rows and
 * stores its code under extensions[5]. Any other count gives one row group per index record, and
 * all groups share one advancing offset into the record area. hqValue converts each field
 * according to bits 12-14 of its descriptor word, and the reply budget is drawn before rows or
 * text are built.
 */
#include "internal/marketwire/hq_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/marketwire/hx_page.h"
#include "internal/support/budget.h"

namespace quote::marketwire {
namespace {

// One entry of the table that maps an index market byte to its four-letter code; BuildHqTables
// checks that the codes are four bytes long and that the bytes are distinct.
struct MarketByte {
  uint8_t byte;
  std::string_view code;
};
constexpr std::array<MarketByte, 6> kMarketBytes{{
    {0x11, "USHA"},
    {0x12, "USHB"},
    {0x21, "USZA"},
    {0x22, "USZB"},
    {0x27, "USTA"},
    {0x28, "USTB"},
}};

// The field id of a security code: a text field with this id has its first byte translated to a
// market code, and a one-entry index puts its code under this key.
constexpr uint32_t kCodeField = 5;


// Returns the bytes before the first NUL, or all of them when there is none.
std::string textToNul(Bytes b) {
  auto nul = std::find(b.begin(), b.end(), uint8_t{0});
  return std::string(AsText(b.first(nul - b.begin())));
}

// An unrecognised packed word's value is written as text: a marker, then the
// field's bytes in decimal, space-separated, in brackets.
constexpr std::string_view kUnknownValueMarker = "未识别类型:[";

// The size of that text, counted before it is built: the marker, the bracket,
// each byte's digits and the spaces between them.
uint64_t unknownValueTextSize(Bytes b) {
  uint64_t digits = 0;
  // Example: bytes {7, 42, 200} give 1 + 2 + 3 = 6 digits and 2 spaces, so the size is the
  // marker's bytes + 1 + 6 + 2.
  for (uint8_t x : b) digits += 1 + (x >= 10) + (x >= 100);
  return kUnknownValueMarker.size() + 1 + digits + (b.empty() ? 0 : b.size() - 1);
}

// Converts one field into `out`; false means the row gets no entry. Fails
// only on the budget, for the text an unrecognised value makes.
Result<bool> hqValue(const HqFileFieldDescriptor& d, Bytes b, Value& out) {
  // The type is bits 12-14, so it is 0 to 7: 1 and 2 are text, 3 is an integer, 5 is a double and
  // 7 is a packed word; 0, 4 and 6 give no entry.
  switch (d.data_type >> 12) {
    case 1:
    case 2:
      // Falls through to plain text when the field is too short or the market byte is unknown, and
      // in that case the first byte stays part of the text.
      if (d.data_item == kCodeField && b.size() >= 2) {
        std::string_view market = HqMarketCode(b[0]);
        if (!market.empty()) {
          out = std::string(market) + textToNul(b.subspan(1));
          return true;
        }
      }
      out = textToNul(b);
      return true;
    case 3:
      // Eight or more bytes read the first 8 as int64, 4 to 7 bytes read the first 4 as int32, and
      // anything shorter gives no entry.
      if (b.size() >= 8) {
        out = LoadLE<int64_t>(b.data());
        return true;
      }
      if (b.size() >= 4) {
        out = LoadLE<int32_t>(b.data());
        return true;
      }
      return false;
    case 5:
      if (b.size() < 8) return false;
      out = LoadLE<double>(b.data());
      return true;
    case 7: {
      if (b.size() < 4) return false;
      uint32_t w = LoadLE<uint32_t>(b.data());
      // An all-ones word writes every byte of the field as text, not just the first four, and its
      // size is drawn from the budget before the string is built.
      if (w == 0xFFFFFFFFu) {
        QUOTE_TRY(budget::Text(unknownValueTextSize(b)));
        std::string s(kUnknownValueMarker);
        for (size_t i = 0; i < b.size(); ++i) {
          if (i > 0) s += ' ';
          s += std::to_string(b[i]);
        }
        s += ']';
        out = std::move(s);
        return true;
      }
      // 0x80000000 is NaN; every other word goes through DecodePackedDecimal.
      out = w == 0x80000000u ? std::numeric_limits<double>::quiet_NaN() : DecodePackedDecimal(w);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::string_view HqMarketCode(uint8_t marketByte) {
  // Linear search over the six entries; an unknown byte gives an empty view, so
  // HqFileIndex::ParseBuffer keeps the bare text.
  for (const auto& m : kMarketBytes) {
    if (m.byte == marketByte) return m.code;
  }
  return {};
}

Status BuildHqTables() {
  for (size_t i = 0; i < kMarketBytes.size(); ++i) {
    // Fails on the first entry whose code is not four bytes or whose byte repeats an earlier
    // entry.
    if (kMarketBytes[i].code.size() != 4) return Error::New("hq market byte table: bad market code");
    for (size_t j = 0; j < i; ++j) {
      if (kMarketBytes[j].byte == kMarketBytes[i].byte) return Error::New("hq market byte table: repeated byte");
    }
  }
  return {};
}

Status HqFileHeader::ParseBuffer(Bytes b) {
  // Bytes 4-7 are skipped; only the size is checked here, and ParsePayload validates the values.
  if (b.size() < 32) return Error::New("buffer too short");
  head_flag.assign(AsText(b.first(4)));
  head_length = LoadLE<uint32_t>(b.data() + 8);
  allocated_record_count = LoadLE<uint32_t>(b.data() + 12);
  used_record_count = LoadLE<uint32_t>(b.data() + 16);
  record_length = LoadLE<uint32_t>(b.data() + 20);
  compress_method = LoadLE<uint32_t>(b.data() + 24);
  self_size = b[28];
  field_info_length = b[29];
  field_count = LoadLE<uint16_t>(b.data() + 30);
  return {};
}

Status HqFileFieldDescriptor::ParseBuffer(Bytes b) {
  if (b.size() < 8) return Error::New("buffer too short, must be at least 8 bytes");
  uint32_t w = LoadLE<uint32_t>(b.data());
  // The mask clears bits 12-14 to give the field id, and data_type keeps those bits unshifted.
  data_item = w & 0xFFFF8FFFu;
  data_type = w & 0x7000u;
  field_format = LoadLE<uint16_t>(b.data() + 4);
  field_content_len = LoadLE<uint16_t>(b.data() + 6);
  return {};
}

Status HqFileIndexHeader::ParseBuffer(Bytes b) {
  if (b.size() < 16) return Error::New("buffer size too small");
  index_len = LoadLE<int32_t>(b.data());
  index_count_n = LoadLE<int32_t>(b.data() + 4);
  index_count_m = LoadLE<int32_t>(b.data() + 8);
  // These lengths are signed bytes, so a stored value above 127 reads negative and fails
  // ParsePayload's minimum checks.
  index_head_len = static_cast<int8_t>(b[12]);
  index_stru_len = static_cast<int8_t>(b[13]);
  index_code_len = static_cast<int8_t>(b[14]);
  index_format = static_cast<int8_t>(b[15]);
  return {};
}

Status HqFileIndex::ParseBuffer(Bytes b) {
  if (b.size() < 28) return Error::New("buffer too small");
  Bytes text = b.subspan(1, 15);
  auto nul = std::find(text.begin(), text.end(), uint8_t{0});
  // The code text is bytes 1-15 and must contain a NUL; 15 non-NUL bytes are rejected.
  if (nul == text.end()) return Error::New("invalid string in buffer");
  code.assign(HqMarketCode(b[0]));
  code.append(AsText(text.first(nul - text.begin())));
  alloc_count = LoadLE<uint32_t>(b.data() + 16);
  cur_count = LoadLE<uint32_t>(b.data() + 20);
  cur_first_index = LoadLE<uint32_t>(b.data() + 24);
  return {};
}

void HqFile::Reset() {
  header = HqFileHeader{};
  index_header = HqFileIndexHeader{};
  index = HqFileIndex{};
  fields.clear();
  indexes.clear();
  rows.clear();
  row_groups.clear();
  extensions.clear();
}

namespace {

// Reads count records starting at byte offset `offset` of the record area.
Status parseHqRecordRows(const HqFile& f, Bytes area, int64_t& offset, int64_t count, std::vector<FieldRow>& out) {
  // offset may equal area.size(), which only a zero count can use.
  if (offset < 0 || offset > static_cast<int64_t>(area.size())) {
    return Error::New("buffer too short to read HqFile records");
  }
  // A zero count returns before record_length is checked, so an empty group passes even with
  // record_length 0.
  if (count == 0) {
    out.clear();
    return {};
  }
  const int64_t r = f.header.record_length;
  if (r <= 0) return Error::New("invalid HqFile record length " + std::to_string(r));
  // The records before offset plus these must stay under kHqMaxRecords, which also keeps count * r
  // within int64 (at most 262144 records of at most 2^32 bytes).
  if (count > kHqMaxRecords || offset / r + count > kHqMaxRecords) {
    return Error::New("HqFile record count exceeds limit " + std::to_string(kHqMaxRecords));
  }
  // Compared in whole records to avoid multiplying count by r.
  if ((static_cast<int64_t>(area.size()) - offset) / r < count) {
    return Error::New("buffer too short to read HqFile records");
  }
  const int64_t fieldCount = static_cast<int64_t>(f.fields.size());
  // The records through the end of this group times the field count must stay within kHqMaxFields;
  // with 10 fields that allows 209715 records.
  if (fieldCount > 0 && (offset + count * r) / r > kHqMaxFields / fieldCount) {
    return Error::New("HqFile materialized field count exceeds limit " + std::to_string(kHqMaxFields));
  }
  // The file's own limits above keep their messages; the reply's counts are
  // drawn before the rows are built.
  QUOTE_TRY(budget::Records(static_cast<size_t>(count)));
  QUOTE_TRY(budget::Fields(static_cast<size_t>(count) * f.fields.size()));
  out.resize(count);
  for (int64_t j = 0; j < count; ++j) {
    // A step per field: a file of few rows of many fields still looks at the
    // deadline as its rows are built.
    QUOTE_TRY(budget::Steps(1 + f.fields.size()));
    FieldRow& row = out[j];
    row.clear();
    row.reserve(f.fields.size());
    int64_t pos = offset + j * r;
    for (const auto& d : f.fields) {
      // Fails when a field would run past the record area.
      if (d.field_content_len > static_cast<int64_t>(area.size()) - pos) return Error::New("数据长度不足");
      Value v;
      QUOTE_ASSIGN_OR_RETURN(const bool kept, hqValue(d, area.subspan(pos, d.field_content_len), v));
      // A later descriptor with the same data_item replaces the earlier value.
      if (kept) row.insert_or_assign(d.data_item, std::move(v));
      pos += d.field_content_len;
    }
  }
  // Advanced only on success, so the next group starts right after this one.
  offset += count * r;
  return {};
}

}  // namespace

Status HqFile::ParsePayload(Bytes data) {
  // Checked before Reset, so an oversized payload leaves the previous contents in place.
  if (static_cast<int64_t>(data.size()) > kHqMaxPayload) {
    return limitError("hq payload length", data.size(), kHqMaxPayload);
  }
  Reset();
  QUOTE_TRY(header.ParseBuffer(data));
  const uint64_t n = header.field_count;
  // The header parse guarantees at least 32 bytes, so the subtraction cannot wrap.
  if (n > (data.size() - 32) / 8) return Error::New("buffer too short to read HqFile field descriptors");
  fields.resize(n);
  for (size_t i = 0; i < n; ++i) QUOTE_TRY(fields[i].ParseBuffer(data.subspan(32 + 8 * i, 8)));
  const uint64_t d = 32 + 8 * n;
  // The head must reach at least the end of the descriptors; with 3 fields d is 32 + 24 = 56.
  if (header.head_length < d) {
    return Error::New("invalid HqFile head length " + std::to_string(header.head_length) +
                      " before field descriptors end " + std::to_string(d));
  }
  if (data.size() < header.head_length) return Error::New("buffer too short to read HqFile records");
  uint64_t sum = 0;  // at most 65535 * 65535: no overflow possible
  for (const auto& fd : fields) sum += fd.field_content_len;
  // Record bytes beyond the fields' total are skipped.
  if (sum > header.record_length) {
    return Error::New("invalid HqFile record length " + std::to_string(header.record_length) + " before field bytes " +
                      std::to_string(sum));
  }
  Bytes area = data.subspan(header.head_length);
  int64_t offset = 0;
  // A head that ends exactly at the descriptors has no index.
  if (header.head_length == d) return parseHqRecordRows(*this, area, offset, header.used_record_count, rows);

  QUOTE_TRY(index_header.ParseBuffer(data.subspan(d)));
  if (index_header.index_count_n < 0)
    return Error::New("invalid HqFile index count " + std::to_string(index_header.index_count_n));
  if (index_header.index_head_len < 16) {
    return Error::New("invalid HqFile index header length " + std::to_string(index_header.index_head_len));
  }
  if (index_header.index_stru_len < 28) {
    return Error::New("invalid HqFile index record length " + std::to_string(index_header.index_stru_len));
  }
  // s is where the index records start, and it must lie inside the head.
  const uint64_t s = d + index_header.index_head_len;
  if (s > header.head_length) return Error::New("buffer too short to read HqFileIndex");
  const uint64_t stru = index_header.index_stru_len;
  const uint64_t count = static_cast<uint64_t>(index_header.index_count_n);
  // count records of stru bytes must fit between s and head_length.
  if (count > (header.head_length - s) / stru) return Error::New("buffer too short to read HqFileIndex records");
  Bytes head = data.first(header.head_length);

  if (count == 1) {
    QUOTE_TRY(index.ParseBuffer(head.subspan(s, stru)));
    extensions.insert_or_assign(kCodeField, index.code);
    return parseHqRecordRows(*this, area, offset, index.cur_count, rows);
  }
  // Each index record (a group of rows, its code and counts) is a record of
  // the reply, counted before the groups are made.
  QUOTE_TRY(budget::Records(static_cast<size_t>(count)));
  // A zero count leaves indexes and row_groups empty.
  indexes.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    QUOTE_TRY(budget::Step());
    QUOTE_TRY(indexes[i].ParseBuffer(head.subspan(s + i * stru, stru)));
  }
  row_groups.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    QUOTE_TRY(budget::Step());
    // Groups read their rows in index order from the shared offset.
    QUOTE_TRY(parseHqRecordRows(*this, area, offset, indexes[i].cur_count, row_groups[i]));
  }
  return {};
}

}  // namespace quote::marketwire
