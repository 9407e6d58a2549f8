// Messages of the cloud file store in the protocol-buffers wire encoding,
// restricted to varints and length-delimited fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/result.h"

namespace quote::cloud {

struct CloudFile {
  std::string ID;     // an encoded id message
  std::string Value;  // an encoded value message
  int64_t Version = 0;

  bool operator==(const CloudFile&) const = default;
};

struct WireField {
  int Number = 0;
  int WireType = 0;  // 0 or 2
  uint64_t Varint = 0;
  std::string Bytes;  // own copy of a length-delimited content
};

struct EntityFileValue {
  std::string Ln;
  std::string Xn;
  std::string Context;
};

struct UploadResponse {
  int32_t Code = 0;
  int64_t Version = 0;
};

struct DownloadResponse {
  int32_t Code = 0;
  int64_t Version = 0;
  std::vector<CloudFile> Files;
};

// The order file's id: field 1 with an explicit zero.
inline constexpr std::string_view kOrderFileID{"\x08\x00", 2};

void appendVarintField(std::string& out, int number, uint64_t value);
void appendBytesField(std::string& out, int number, std::string_view content);

// Every field of a message. Fails with "unexpected EOF" (truncated or over-long
// varint, length past the end), "invalid protobuf field number" and
// "unsupported protobuf wire type=N".
Result<std::vector<WireField>> parseWireFields(std::string_view data);

std::string marshalUploadRequest(const std::vector<CloudFile>& files);
std::string marshalEntityFile(const CloudFile& file);
std::string marshalEntityFileValue(const EntityFileValue& value);
std::string marshalBlockOrderValue(std::string_view text);

Result<UploadResponse> unmarshalUploadResponse(std::string_view data);
Result<DownloadResponse> unmarshalDownloadResponse(std::string_view data);
Result<CloudFile> unmarshalEntityFile(std::string_view data);
Result<int64_t> unmarshalEntityFileID(std::string_view data);
Result<EntityFileValue> unmarshalEntityFileValue(std::string_view data);
Result<std::string> unmarshalBlockOrderValue(std::string_view data);

}  // namespace quote::cloud
