// hq files: a fixed header, field descriptors, an optional index of securities
// and fixed-length records, as carried by some quote replies (statistics,
// server-side rankings, short-term event tables). The reply envelope (LZP1,
// text preamble, length prefix) is unwrapped by the protocol layer.
#pragma once

#include "internal/support/limits.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/bytes.h"
#include "internal/support/result.h"
#include "internal/support/value.h"

namespace quote::marketwire {

inline constexpr int64_t kHqMaxPayload = kMaxPayloadBytes;
inline constexpr int64_t kHqMaxRecords = 262144;
inline constexpr int64_t kHqMaxFields = 2097152;

struct HqFileHeader {
  std::string head_flag;  // the first 4 bytes as they are
  uint32_t head_length = 0;
  uint32_t allocated_record_count = 0;
  uint32_t used_record_count = 0;
  uint32_t record_length = 0;
  uint32_t compress_method = 0;
  uint8_t self_size = 0;
  uint8_t field_info_length = 0;
  uint16_t field_count = 0;

  Status ParseBuffer(Bytes b);
};

struct HqFileFieldDescriptor {
  uint32_t data_item = 0;  // field id: the word with bits 12-14 cleared
  uint32_t data_type = 0;  // word & 0x7000; the value type is data_type >> 12
  uint16_t field_format = 0;
  uint16_t field_content_len = 0;

  Status ParseBuffer(Bytes b);
};

struct HqFileIndexHeader {
  int32_t index_len = 0;
  int32_t index_count_n = 0;
  int32_t index_count_m = 0;
  int8_t index_head_len = 0;
  int8_t index_stru_len = 0;
  int8_t index_code_len = 0;
  int8_t index_format = 0;

  Status ParseBuffer(Bytes b);
};

struct HqFileIndex {
  std::string code;  // market code + code text, or the bare text for unknown market bytes
  uint32_t alloc_count = 0;
  uint32_t cur_count = 0;
  uint32_t cur_first_index = 0;

  Status ParseBuffer(Bytes b);
};

// The four-letter market code of an index market byte, empty when unknown.
std::string_view HqMarketCode(uint8_t marketByte);
// Checks the market byte table once at start-up.
Status BuildHqTables();

class HqFile {
 public:
  HqFileHeader header;
  std::vector<HqFileFieldDescriptor> fields;
  HqFileIndexHeader index_header;
  HqFileIndex index;  // the single index record of a one-entry index
  std::vector<FieldRow> rows;
  std::vector<HqFileIndex> indexes;
  std::vector<std::vector<FieldRow>> row_groups;  // one per index record when there are 0 or 2+
  FieldRow extensions;                            // [5] = index.code for a one-entry index

  // Resets the file and decodes the hq file bytes. On failure the file holds
  // what was decoded before the failing step.
  Status ParsePayload(Bytes data);
  void Reset();
};

}  // namespace quote::marketwire
