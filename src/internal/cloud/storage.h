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
  std::string id;     // an encoded id message
  std::string value;  // an encoded value message
  int64_t version = 0;

  bool operator==(const CloudFile&) const = default;
};

struct WireField {
  int number = 0;
  int wire_type = 0;  // 0 or 2
  uint64_t varint = 0;
  std::string bytes;  // own copy of a length-delimited content
};

struct EntityFileValue {
  std::string ln;
  std::string xn;
  std::string context;
};

struct UploadResponse {
  int32_t code = 0;
  int64_t version = 0;
};

struct DownloadResponse {
  int32_t code = 0;
  int64_t version = 0;
  std::vector<CloudFile> files;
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
