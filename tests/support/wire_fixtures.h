// Builders of quote reply bytes for tests, benchmarks, fuzz seeds and the fake
// quote server (the unzip3, LZP1 and zlib encoders are in codec_encoders.h):
// hx pages (plain, byte-planar unzip3, snappy-wrapped items),
// reply bodies with their 17-byte head, hq files and hq reply envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/bytes.h"

namespace quote::testing {

struct HxFieldSpec {
  uint32_t id = 0;
  uint8_t type = 0;
  uint16_t length = 0;
  uint8_t format = 0;
};

struct HxExtensionSpec {
  uint32_t id = 0;
  uint8_t type = 0;
  std::string value;
  uint8_t format = 0;
};

enum class HxRows {
  kPlain,      // row-major rows in the page
  kUnzip3,     // byte-planar rows as a literal-only unzip3 stream
  kUnzip3Runs, // byte-planar rows as an unzip3 stream with runs
};

struct HxPageSpec {
  std::vector<HxFieldSpec> fields;
  // Row bytes in row-major order, rowCount * rowWidth bytes. rowWidth 0 means
  // the sum of the field lengths.
  std::string rows;
  uint32_t row_count = 0;
  uint16_t row_width = 0;
  std::vector<HxExtensionSpec> extensions;
  bool terminate_extensions = true;  // append 8 zero bytes after the entries
  std::string extra_head;            // bytes between the descriptors and the rows
};

uint16_t HxRowWidth(const HxPageSpec& spec);

// Appends one field value, little-endian, to a row being built.
void AppendU32(std::string& row, uint32_t v);
void AppendU64(std::string& row, uint64_t v);
void AppendF32(std::string& row, float v);
void AppendF64(std::string& row, double v);
void AppendText(std::string& row, std::string_view text, size_t width);  // NUL padded
// v as four little-endian bytes.
std::string LE32(uint32_t v);

// Packed decimal word of value / 10^decimals (decimals 0..7), for test data.
uint32_t PackDecimal(int64_t mantissa, int decimals);

// Row-major rows to byte-planar order.
std::string ToBytePlanar(std::string_view rows, uint32_t rowCount, uint16_t rowWidth);

// The page payload that follows the 6-byte version header.
std::string EncodeHxPage(const HxPageSpec& spec, HxRows mode = HxRows::kPlain);

// One page item: 6-byte version header ("0000" + version + "0") and payload;
// versions '2' and '3' snappy-compress the payload.
std::string EncodeHxItem(char version, std::string_view payload);
// The matching version for a page mode, optionally snappy-wrapped.
std::string EncodeHxPageItem(const HxPageSpec& spec, HxRows mode = HxRows::kPlain, bool snappy = false);

struct ReplyHead {
  uint16_t head_length = 17;
  uint32_t instance_id = 1;
  uint32_t packet_type = 0;
  uint16_t data_format = 0x0001;
  std::optional<uint32_t> data_length;  // default: total item bytes
  std::optional<uint8_t> data_count;    // default: number of items
};

std::string EncodePacketHead(const ReplyHead& head, uint32_t dataLength, uint8_t dataCount);
// Head plus items, each prefixed by its u32 length.
std::string EncodeReplyBody(const ReplyHead& head, const std::vector<std::string>& items);

// hq files.
struct HqFieldSpec {
  uint32_t id = 0;
  uint8_t type = 0;  // value type number 0..7, stored in bits 12-14 of the word
  uint16_t length = 0;
};
struct HqIndexSpec {
  uint8_t market = 0;
  std::string code;
  uint32_t alloc_count = 0;
  uint32_t cur_count = 0;
  uint32_t cur_first_index = 0;
};
struct HqFileSpec {
  std::vector<HqFieldSpec> fields;
  uint32_t record_length = 0;                 // 0: the sum of the field lengths
  std::optional<uint32_t> used_record_count;  // default: records / recordLength
  std::string records;
  bool with_index = false;
  std::vector<HqIndexSpec> index;
  uint8_t index_head_len = 16;
  uint8_t index_stru_len = 28;
  std::string head_flag = "HQF1";
};
std::string EncodeHqFile(const HqFileSpec& spec);
// preamble + u32 length + file.
std::string EncodeHqReply(std::string_view file, std::string_view preamble = {});

}  // namespace quote::testing
