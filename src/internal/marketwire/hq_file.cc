#include "internal/marketwire/hq_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/marketwire/hx_page.h"

namespace quote::marketwire {
namespace {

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

constexpr uint32_t kCodeField = 5;


std::string textToNul(Bytes b) {
  auto nul = std::find(b.begin(), b.end(), uint8_t{0});
  return std::string(AsText(b.first(nul - b.begin())));
}

// Converts one field; false means the row gets no entry.
bool hqValue(const HqFileFieldDescriptor& d, Bytes b, Value& out) {
  switch (d.DataType >> 12) {
    case 1:
    case 2:
      if (d.DataItem == kCodeField && b.size() >= 2) {
        std::string_view market = HqMarketCode(b[0]);
        if (!market.empty()) {
          out = std::string(market) + textToNul(b.subspan(1));
          return true;
        }
      }
      out = textToNul(b);
      return true;
    case 3:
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
      if (w == 0xFFFFFFFFu) {
        std::string s = "未识别类型:[";
        for (size_t i = 0; i < b.size(); ++i) {
          if (i > 0) s += ' ';
          s += std::to_string(b[i]);
        }
        s += ']';
        out = std::move(s);
        return true;
      }
      out = w == 0x80000000u ? std::numeric_limits<double>::quiet_NaN() : DecodePackedDecimal(w);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::string_view HqMarketCode(uint8_t marketByte) {
  for (const auto& m : kMarketBytes) {
    if (m.byte == marketByte) return m.code;
  }
  return {};
}

Status BuildHqTables() {
  for (size_t i = 0; i < kMarketBytes.size(); ++i) {
    if (kMarketBytes[i].code.size() != 4) return Error::New("hq market byte table: bad market code");
    for (size_t j = 0; j < i; ++j) {
      if (kMarketBytes[j].byte == kMarketBytes[i].byte) return Error::New("hq market byte table: repeated byte");
    }
  }
  return {};
}

Status HqFileHeader::ParseBuffer(Bytes b) {
  if (b.size() < 32) return Error::New("buffer too short");
  HeadFlag.assign(AsText(b.first(4)));
  HeadLength = LoadLE<uint32_t>(b.data() + 8);
  AllocatedRecordCount = LoadLE<uint32_t>(b.data() + 12);
  UsedRecordCount = LoadLE<uint32_t>(b.data() + 16);
  RecordLength = LoadLE<uint32_t>(b.data() + 20);
  CompressMethod = LoadLE<uint32_t>(b.data() + 24);
  SelfSize = b[28];
  FieldInfoLength = b[29];
  FieldCount = LoadLE<uint16_t>(b.data() + 30);
  return {};
}

Status HqFileFieldDescriptor::ParseBuffer(Bytes b) {
  if (b.size() < 8) return Error::New("buffer too short, must be at least 8 bytes");
  uint32_t w = LoadLE<uint32_t>(b.data());
  DataItem = w & 0xFFFF8FFFu;
  DataType = w & 0x7000u;
  FieldFormat = LoadLE<uint16_t>(b.data() + 4);
  FieldContentLen = LoadLE<uint16_t>(b.data() + 6);
  return {};
}

Status HqFileIndexHeader::ParseBuffer(Bytes b) {
  if (b.size() < 16) return Error::New("buffer size too small");
  IndexLen = LoadLE<int32_t>(b.data());
  IndexCountN = LoadLE<int32_t>(b.data() + 4);
  IndexCountM = LoadLE<int32_t>(b.data() + 8);
  IndexHeadLen = static_cast<int8_t>(b[12]);
  IndexStruLen = static_cast<int8_t>(b[13]);
  IndexCodeLen = static_cast<int8_t>(b[14]);
  IndexFormat = static_cast<int8_t>(b[15]);
  return {};
}

Status HqFileIndex::ParseBuffer(Bytes b) {
  if (b.size() < 28) return Error::New("buffer too small");
  Bytes text = b.subspan(1, 15);
  auto nul = std::find(text.begin(), text.end(), uint8_t{0});
  if (nul == text.end()) return Error::New("invalid string in buffer");
  Code.assign(HqMarketCode(b[0]));
  Code.append(AsText(text.first(nul - text.begin())));
  AllocCount = LoadLE<uint32_t>(b.data() + 16);
  CurCount = LoadLE<uint32_t>(b.data() + 20);
  CurFirstIndex = LoadLE<uint32_t>(b.data() + 24);
  return {};
}

void HqFile::Reset() {
  Header = HqFileHeader{};
  IndexHeader = HqFileIndexHeader{};
  Index = HqFileIndex{};
  Fields.clear();
  Indexes.clear();
  Rows.clear();
  RowGroups.clear();
  Extensions.clear();
}

namespace {

// Reads count records starting at byte offset `offset` of the record area.
Status parseHqRecordRows(const HqFile& f, Bytes area, int64_t& offset, int64_t count, std::vector<FieldRow>& out) {
  if (offset < 0 || offset > static_cast<int64_t>(area.size())) {
    return Error::New("buffer too short to read HqFile records");
  }
  if (count == 0) {
    out.clear();
    return {};
  }
  const int64_t r = f.Header.RecordLength;
  if (r <= 0) return Error::New("invalid HqFile record length " + std::to_string(r));
  if (count > kHqMaxRecords || offset / r + count > kHqMaxRecords) {
    return Error::New("HqFile record count exceeds limit " + std::to_string(kHqMaxRecords));
  }
  if ((static_cast<int64_t>(area.size()) - offset) / r < count) {
    return Error::New("buffer too short to read HqFile records");
  }
  const int64_t fieldCount = static_cast<int64_t>(f.Fields.size());
  if (fieldCount > 0 && (offset + count * r) / r > kHqMaxFields / fieldCount) {
    return Error::New("HqFile materialized field count exceeds limit " + std::to_string(kHqMaxFields));
  }
  out.resize(count);
  for (int64_t j = 0; j < count; ++j) {
    FieldRow& row = out[j];
    row.clear();
    row.reserve(f.Fields.size());
    int64_t pos = offset + j * r;
    for (const auto& d : f.Fields) {
      if (d.FieldContentLen > static_cast<int64_t>(area.size()) - pos) return Error::New("数据长度不足");
      Value v;
      if (hqValue(d, area.subspan(pos, d.FieldContentLen), v)) row.insert_or_assign(d.DataItem, std::move(v));
      pos += d.FieldContentLen;
    }
  }
  offset += count * r;
  return {};
}

}  // namespace

Status HqFile::ParsePayload(Bytes data) {
  if (static_cast<int64_t>(data.size()) > kHqMaxPayload) {
    return limitError("hq payload length", data.size(), kHqMaxPayload);
  }
  Reset();
  QUOTE_TRY(Header.ParseBuffer(data));
  const uint64_t n = Header.FieldCount;
  if (n > (data.size() - 32) / 8) return Error::New("buffer too short to read HqFile field descriptors");
  Fields.resize(n);
  for (size_t i = 0; i < n; ++i) QUOTE_TRY(Fields[i].ParseBuffer(data.subspan(32 + 8 * i, 8)));
  const uint64_t d = 32 + 8 * n;
  if (Header.HeadLength < d) {
    return Error::New("invalid HqFile head length " + std::to_string(Header.HeadLength) + " before field descriptors end " +
                      std::to_string(d));
  }
  if (data.size() < Header.HeadLength) return Error::New("buffer too short to read HqFile records");
  uint64_t sum = 0;  // at most 65535 * 65535: no overflow possible
  for (const auto& fd : Fields) sum += fd.FieldContentLen;
  if (sum > Header.RecordLength) {
    return Error::New("invalid HqFile record length " + std::to_string(Header.RecordLength) + " before field bytes " +
                      std::to_string(sum));
  }
  Bytes area = data.subspan(Header.HeadLength);
  int64_t offset = 0;
  if (Header.HeadLength == d) return parseHqRecordRows(*this, area, offset, Header.UsedRecordCount, Rows);

  QUOTE_TRY(IndexHeader.ParseBuffer(data.subspan(d)));
  if (IndexHeader.IndexCountN < 0) return Error::New("invalid HqFile index count " + std::to_string(IndexHeader.IndexCountN));
  if (IndexHeader.IndexHeadLen < 16) {
    return Error::New("invalid HqFile index header length " + std::to_string(IndexHeader.IndexHeadLen));
  }
  if (IndexHeader.IndexStruLen < 28) {
    return Error::New("invalid HqFile index record length " + std::to_string(IndexHeader.IndexStruLen));
  }
  const uint64_t s = d + IndexHeader.IndexHeadLen;
  if (s > Header.HeadLength) return Error::New("buffer too short to read HqFileIndex");
  const uint64_t stru = IndexHeader.IndexStruLen;
  const uint64_t count = static_cast<uint64_t>(IndexHeader.IndexCountN);
  if (count > (Header.HeadLength - s) / stru) return Error::New("buffer too short to read HqFileIndex records");
  Bytes head = data.first(Header.HeadLength);

  if (count == 1) {
    QUOTE_TRY(Index.ParseBuffer(head.subspan(s, stru)));
    Extensions.insert_or_assign(kCodeField, Index.Code);
    return parseHqRecordRows(*this, area, offset, Index.CurCount, Rows);
  }
  Indexes.resize(count);
  for (uint64_t i = 0; i < count; ++i) QUOTE_TRY(Indexes[i].ParseBuffer(head.subspan(s + i * stru, stru)));
  RowGroups.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    QUOTE_TRY(parseHqRecordRows(*this, area, offset, Indexes[i].CurCount, RowGroups[i]));
  }
  return {};
}

}  // namespace quote::marketwire
