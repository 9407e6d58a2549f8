/*
 * Builds little-endian byte images of quote replies for tests. An hx page is a fixed head, field
 * descriptors, extra head bytes, rows (plain, or byte-planar and unzip3-encoded behind a u32
 * length) and extension entries; items put the 6-byte version header before it. Reply bodies
 * length-prefix items behind a 17-byte packet head. hq files hold a head, field words, an optional
 * index and records, which EncodeHqReply wraps with a u32 length.
 */
#include "support/wire_fixtures.h"

#include <snappy.h>

#include "support/codec_encoders.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace quote::testing {
namespace {

// Eight bytes per descriptor (u32 id, type byte, format byte, u16 length), the same for fields and
// extension entries.
void appendDescriptor(std::string& out, uint32_t id, uint8_t type, uint8_t format, uint16_t length) {
  AppendLE(out, id);
  out += static_cast<char>(type);
  out += static_cast<char>(format);
  AppendLE(out, length);
}

}  // namespace

void AppendU32(std::string& row, uint32_t v) { AppendLE(row, v); }
void AppendU64(std::string& row, uint64_t v) { AppendLE(row, v); }
void AppendF32(std::string& row, float v) { AppendLE(row, v); }
void AppendF64(std::string& row, double v) { AppendLE(row, v); }
std::string LE32(uint32_t v) {
  std::string out;
  AppendLE(out, v);
  return out;
}
void AppendText(std::string& row, std::string_view text, size_t width) {
  // Truncates, then NUL-pads, so the field always takes exactly width bytes: "abc" at width 5
  // gives "abc\0\0".
  std::string field(text.substr(0, width));
  field.resize(width, '\0');
  row += field;
}

// Magnitude in the low 27 bits, sign in bit 27, and for positive decimals bit 31 plus decimals in
// bits 28-30: (-125, 2) gives 0xA800007D.
uint32_t PackDecimal(int64_t mantissa, int decimals) {
  uint32_t w = static_cast<uint32_t>(std::llabs(mantissa)) & 0x07FFFFFFu;
  if (mantissa < 0) w |= 0x08000000u;
  if (decimals > 0) w |= 0x80000000u | (static_cast<uint32_t>(decimals) << 28);
  return w;
}

uint16_t HxRowWidth(const HxPageSpec& spec) {
  if (spec.row_width != 0) return spec.row_width;
  uint32_t sum = 0;
  for (const auto& f : spec.fields) sum += f.length;
  return static_cast<uint16_t>(sum);
}

// Byte k of row r moves to k * rowCount + r: two rows "abc" and "def" become "adbecf". Bytes past
// rowCount * rowWidth stay zero.
std::string ToBytePlanar(std::string_view rows, uint32_t rowCount, uint16_t rowWidth) {
  std::string out(rows.size(), '\0');
  for (uint32_t r = 0; r < rowCount; ++r) {
    for (uint32_t k = 0; k < rowWidth; ++k) out[size_t{k} * rowCount + r] = rows[size_t{r} * rowWidth + k];
  }
  return out;
}

std::string EncodeHxPage(const HxPageSpec& spec, HxRows mode) {
  const uint16_t width = HxRowWidth(spec);
  std::string ext;
  for (const auto& e : spec.extensions) {
    appendDescriptor(ext, e.id, e.type, e.format, static_cast<uint16_t>(e.value.size()));
    ext += e.value;
  }
  // Eight zero bytes, the size of one empty descriptor, end the extension list unless the spec
  // turns this off.
  if (spec.terminate_extensions) ext.append(8, '\0');

  // The 16 fixed bytes are u32 row count, u32 head size, u16 width, u16 field count and u32
  // extension size.
  const uint32_t headSize = static_cast<uint32_t>(16 + 8 * spec.fields.size() + spec.extra_head.size() + 6);
  std::string out;
  AppendLE(out, spec.row_count);
  AppendLE(out, headSize);
  AppendLE(out, width);
  AppendLE(out, static_cast<uint16_t>(spec.fields.size()));
  AppendLE(out, static_cast<uint32_t>(ext.size()));
  for (const auto& f : spec.fields) appendDescriptor(out, f.id, f.type, f.format, f.length);
  out += spec.extra_head;
  if (mode == HxRows::kPlain) {
    out += spec.rows;
  } else {
    std::string planar = ToBytePlanar(spec.rows, spec.row_count, width);
    // The flag is true only for kUnzip3.
    std::string stream = EncodeUnzip3(AsBytes(planar), mode == HxRows::kUnzip3);
    AppendLE(out, static_cast<uint32_t>(stream.size()));
    out += stream;
  }
  out += ext;
  return out;
}

std::string EncodeHxItem(char version, std::string_view payload) {
  std::string out = "0000";
  out += version;
  out += '0';
  if (version == '2' || version == '3') {
    std::string compressed;
    snappy::Compress(payload.data(), payload.size(), &compressed);
    out += compressed;
  } else {
    out += payload;
  }
  return out;
}

std::string EncodeHxPageItem(const HxPageSpec& spec, HxRows mode, bool snappy) {
  const bool planar = mode != HxRows::kPlain;
  // '0' plain, '1' planar, '2' plain with snappy, '3' planar with snappy.
  char version = snappy ? (planar ? '3' : '2') : (planar ? '1' : '0');
  return EncodeHxItem(version, EncodeHxPage(spec, mode));
}

// 2+4+4+2+4+1 = 17 bytes, matching the default head_length.
std::string EncodePacketHead(const ReplyHead& head, uint32_t dataLength, uint8_t dataCount) {
  std::string out;
  AppendLE(out, head.head_length);
  AppendLE(out, head.instance_id);
  AppendLE(out, head.packet_type);
  AppendLE(out, head.data_format);
  AppendLE(out, dataLength);
  out += static_cast<char>(dataCount);
  return out;
}

std::string EncodeReplyBody(const ReplyHead& head, const std::vector<std::string>& items) {
  std::string data;
  for (const auto& item : items) {
    AppendLE(data, static_cast<uint32_t>(item.size()));
    data += item;
  }
  // Unset counts fall back to the real totals; set ones let tests send heads that disagree with
  // the items.
  std::string out = EncodePacketHead(head, head.data_length.value_or(static_cast<uint32_t>(data.size())),
                                     head.data_count.value_or(static_cast<uint8_t>(items.size())));
  return out + data;
}

std::string EncodeHqFile(const HqFileSpec& spec) {
  uint32_t recordLength = spec.record_length;
  if (recordLength == 0) {
    for (const auto& f : spec.fields) recordLength += f.length;
  }
  std::string index;
  if (spec.with_index) {
    std::string head;
    AppendLE(head, int32_t{0});
    AppendLE(head, static_cast<int32_t>(spec.index.size()));
    AppendLE(head, int32_t{0});
    head += static_cast<char>(spec.index_head_len);
    head += static_cast<char>(spec.index_stru_len);
    head += static_cast<char>(15);
    head += '\0';
    // Three i32 (0, entry count, 0), the two length bytes, 15 and a zero, padded to index_head_len
    // when it lies in [16, 128), else to 16.
    head.resize(spec.index_head_len >= 16 && spec.index_head_len < 128 ? spec.index_head_len : 16, '\0');
    index = head;
    for (const auto& e : spec.index) {
      std::string rec;
      rec += static_cast<char>(e.market);
      AppendText(rec, e.code, 15);
      AppendLE(rec, e.alloc_count);
      AppendLE(rec, e.cur_count);
      AppendLE(rec, e.cur_first_index);
      // Market byte, 15-byte code and three u32 make 28 bytes, padded to index_stru_len when it
      // lies in [28, 128).
      rec.resize(spec.index_stru_len >= 28 && spec.index_stru_len < 128 ? spec.index_stru_len : 28, '\0');
      index += rec;
    }
  }
  // 32-byte file head, 8 bytes per field word, then the index.
  const uint32_t headLength = static_cast<uint32_t>(32 + 8 * spec.fields.size() + index.size());
  const uint32_t used =
      spec.used_record_count.value_or(recordLength ? static_cast<uint32_t>(spec.records.size() / recordLength) : 0);
  std::string out = spec.head_flag.substr(0, 4);
  out.resize(4, ' ');
  out.append(4, '\0');
  AppendLE(out, headLength);
  AppendLE(out, used);
  AppendLE(out, used);
  AppendLE(out, recordLength);
  AppendLE(out, uint32_t{0});
  out += static_cast<char>(32);
  out += static_cast<char>(8);
  AppendLE(out, static_cast<uint16_t>(spec.fields.size()));
  for (const auto& f : spec.fields) {
    AppendLE(out, f.id | (uint32_t{f.type} & 7) << 12);
    AppendLE(out, uint16_t{0});
    AppendLE(out, f.length);
  }
  out += index;
  out += spec.records;
  return out;
}

std::string EncodeHqReply(std::string_view file, std::string_view preamble) {
  std::string out(preamble);
  AppendLE(out, static_cast<uint32_t>(file.size()));
  out += file;
  return out;
}

}  // namespace quote::testing
