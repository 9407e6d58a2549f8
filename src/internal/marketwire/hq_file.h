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
  std::string HeadFlag;  // the first 4 bytes as they are
  uint32_t HeadLength = 0;
  uint32_t AllocatedRecordCount = 0;
  uint32_t UsedRecordCount = 0;
  uint32_t RecordLength = 0;
  uint32_t CompressMethod = 0;
  uint8_t SelfSize = 0;
  uint8_t FieldInfoLength = 0;
  uint16_t FieldCount = 0;

  Status ParseBuffer(Bytes b);
};

struct HqFileFieldDescriptor {
  uint32_t DataItem = 0;  // field id: the word with bits 12-14 cleared
  uint32_t DataType = 0;  // word & 0x7000; the value type is DataType >> 12
  uint16_t FieldFormat = 0;
  uint16_t FieldContentLen = 0;

  Status ParseBuffer(Bytes b);
};

struct HqFileIndexHeader {
  int32_t IndexLen = 0;
  int32_t IndexCountN = 0;
  int32_t IndexCountM = 0;
  int8_t IndexHeadLen = 0;
  int8_t IndexStruLen = 0;
  int8_t IndexCodeLen = 0;
  int8_t IndexFormat = 0;

  Status ParseBuffer(Bytes b);
};

struct HqFileIndex {
  std::string Code;  // market code + code text, or the bare text for unknown market bytes
  uint32_t AllocCount = 0;
  uint32_t CurCount = 0;
  uint32_t CurFirstIndex = 0;

  Status ParseBuffer(Bytes b);
};

// The four-letter market code of an index market byte, empty when unknown.
std::string_view HqMarketCode(uint8_t marketByte);
// Checks the market byte table once at start-up.
Status BuildHqTables();

class HqFile {
 public:
  HqFileHeader Header;
  std::vector<HqFileFieldDescriptor> Fields;
  HqFileIndexHeader IndexHeader;
  HqFileIndex Index;  // the single index record of a one-entry index
  std::vector<FieldRow> Rows;
  std::vector<HqFileIndex> Indexes;
  std::vector<std::vector<FieldRow>> RowGroups;  // one per index record when there are 0 or 2+
  FieldRow Extensions;                           // [5] = Index.Code for a one-entry index

  // Resets the file and decodes the hq file bytes. On failure the file holds
  // what was decoded before the failing step.
  Status ParsePayload(Bytes data);
  void Reset();
};

}  // namespace quote::marketwire
