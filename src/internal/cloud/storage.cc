/*
 * Writes and reads the cloud file store's messages in the protocol-buffers wire format, using only
 * varint and length-delimited fields. The marshal functions append each member that is set as a
 * key followed by its value, and an upload request nests each entity file as bytes. On the way
 * back, parseWireFields splits a message into WireField records, drawing budget steps and field
 * counts. Each unmarshal function then picks fields by number and checks their wire type. Other
 * numbers are skipped, except in unmarshalEntityFileValue, which wants every field
 * length-delimited.
 */
#include "internal/cloud/storage.h"

#include <algorithm>

#include "internal/support/budget.h"

namespace quote::cloud {
namespace {

// A 64-bit value needs at most ten 7-bit groups.
constexpr size_t kMaxVarintBytes = 10;

Error eof() { return Error::New("unexpected EOF"); }

Error wireTypeError(std::string_view what, int wire_type) {
  return Error::New(std::string(what) + " wire type=" + std::to_string(wire_type));
}

// Reads one varint at data[*pos]; false when it runs past the end, takes more
// than ten bytes or overflows 64 bits.
bool readVarint(std::string_view data, size_t* pos, uint64_t* out) {
  uint64_t v = 0;
  for (size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (*pos >= data.size()) return false;
    auto b = static_cast<uint8_t>(data[(*pos)++]);
    // The tenth byte carries only bit 63, so it may be 0 or 1. Anything larger would overflow or
    // ask for an eleventh byte.
    if (i == kMaxVarintBytes - 1 && b > 1) return false;
    // Groups arrive lowest first: 0xAC 0x02 gives 0x2C, then adds 2 shifted left by 7, which makes
    // 300.
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      *out = v;
      return true;
    }
  }
  return false;
}

// Writes seven bits at a time, lowest first, with the high bit set on every byte but the last. So
// 300 becomes 0xAC 0x02, and any value below 128 takes one byte.
void appendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

void appendVarintField(std::string& out, int number, uint64_t value) {
  // The key is the field number shifted left by three, with wire type 0 in the low bits.
  appendVarint(out, static_cast<uint64_t>(number) << 3);
  appendVarint(out, value);
}

void appendBytesField(std::string& out, int number, std::string_view content) {
  // Wire type 2 is followed by the length and then the bytes: field 1 holding "ab" is 0x0A 0x02 a
  // b.
  appendVarint(out, (static_cast<uint64_t>(number) << 3) | 2);
  appendVarint(out, content.size());
  out.append(content);
}

Result<std::vector<WireField>> parseWireFields(std::string_view data) {
  std::vector<WireField> fields;
  // Room for the few fields of a message, never more than its bytes can hold
  // (a field takes two bytes at least): an empty message, as every empty file
  // of a download is, reserves nothing.
  fields.reserve(std::min<size_t>(8, data.size() / 2));
  size_t pos = 0;
  while (pos < data.size()) {
    QUOTE_TRY(budget::Step());
    // Every field of a reply's message counts toward its fields, before it is kept.
    QUOTE_TRY(budget::Fields(1));
    uint64_t key = 0;
    if (!readVarint(data, &pos, &key)) return eof();
    uint64_t number = key >> 3;
    // Field number 0 is never valid and fails the whole parse.
    if (number == 0) return Error::New("invalid protobuf field number");
    // Field numbers past int range cannot name a field of these messages;
    // they are kept out of range rather than wrapped onto a real one.
    WireField f;
    f.number = number > 0x1FFFFFFF ? -1 : static_cast<int>(number);
    // The low three bits are the wire type, and only 0 and 2 are accepted below.
    f.wire_type = static_cast<int>(key & 7);
    if (f.wire_type == 0) {
      if (!readVarint(data, &pos, &f.varint)) return eof();
    } else if (f.wire_type == 2) {
      uint64_t len = 0;
      if (!readVarint(data, &pos, &len)) return eof();
      // The length is compared with the bytes left rather than with pos plus len, so a huge length
      // cannot wrap around.
      if (len > data.size() - pos) return eof();
      f.bytes.assign(data.substr(pos, static_cast<size_t>(len)));
      pos += static_cast<size_t>(len);
    } else {
      return Error::New("unsupported protobuf wire type=" + std::to_string(f.wire_type));
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

// Empty and zero members are left out and read back as defaults. A negative version goes out as a
// ten-byte varint and comes back through the int64 cast in unmarshalEntityFile.
std::string marshalEntityFile(const CloudFile& file) {
  std::string out;
  if (!file.id.empty()) appendBytesField(out, 1, file.id);
  if (file.version != 0) appendVarintField(out, 2, static_cast<uint64_t>(file.version));
  if (!file.value.empty()) appendBytesField(out, 3, file.value);
  return out;
}

std::string marshalUploadRequest(const std::vector<CloudFile>& files) {
  std::string out;
  // Each file becomes its own message, nested as a repeated field 1.
  for (const CloudFile& f : files) appendBytesField(out, 1, marshalEntityFile(f));
  return out;
}

std::string marshalEntityFileValue(const EntityFileValue& value) {
  std::string out;
  if (!value.ln.empty()) appendBytesField(out, 1, value.ln);
  if (!value.xn.empty()) appendBytesField(out, 2, value.xn);
  if (!value.context.empty()) appendBytesField(out, 3, value.context);
  return out;
}

std::string marshalBlockOrderValue(std::string_view text) {
  std::string out;
  if (!text.empty()) appendBytesField(out, 1, text);
  return out;
}

Result<UploadResponse> unmarshalUploadResponse(std::string_view data) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<WireField> fields, parseWireFields(data));
  UploadResponse out;
  // A repeated code or version keeps its last value.
  for (const WireField& f : fields) {
    if (f.number == 1) {
      if (f.wire_type != 0) return wireTypeError("upload response code", f.wire_type);
      // code keeps the low 32 bits, read as signed, so a varint of all ones in 64 bits gives -1.
      out.code = static_cast<int32_t>(static_cast<uint32_t>(f.varint));
    } else if (f.number == 2) {
      if (f.wire_type != 0) return wireTypeError("upload response version", f.wire_type);
      out.version = static_cast<int64_t>(f.varint);
    }
  }
  return out;
}

Result<DownloadResponse> unmarshalDownloadResponse(std::string_view data) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<WireField> fields, parseWireFields(data));
  DownloadResponse out;
  for (const WireField& f : fields) {
    if (f.number == 1) {
      if (f.wire_type != 0) return wireTypeError("download response code", f.wire_type);
      out.code = static_cast<int32_t>(static_cast<uint32_t>(f.varint));
    } else if (f.number == 2) {
      if (f.wire_type != 0) return wireTypeError("download response version", f.wire_type);
      out.version = static_cast<int64_t>(f.varint);
    } else if (f.number == 3) {
      if (f.wire_type != 2) return wireTypeError("download response file", f.wire_type);
      // Each file counts as a record before its nested message is parsed, and a bad nested message
      // fails the whole response.
      QUOTE_TRY(budget::Records(1));
      QUOTE_ASSIGN_OR_RETURN(CloudFile file, unmarshalEntityFile(f.bytes));
      out.files.push_back(std::move(file));
    }
  }
  return out;
}

Result<CloudFile> unmarshalEntityFile(std::string_view data) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<WireField> fields, parseWireFields(data));
  CloudFile out;
  // The fields are taken by non-const reference so that their bytes can be moved out. A repeated
  // field keeps its last value.
  for (WireField& f : fields) {
    if (f.number == 1) {
      if (f.wire_type != 2) return wireTypeError("entity file id", f.wire_type);
      out.id = std::move(f.bytes);
    } else if (f.number == 2) {
      if (f.wire_type != 0) return wireTypeError("entity file version", f.wire_type);
      out.version = static_cast<int64_t>(f.varint);
    } else if (f.number == 3) {
      if (f.wire_type != 2) return wireTypeError("entity file value", f.wire_type);
      out.value = std::move(f.bytes);
    }
  }
  return out;
}

Result<int64_t> unmarshalEntityFileID(std::string_view data) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<WireField> fields, parseWireFields(data));
  for (const WireField& f : fields) {
    // The first field 1 wins. With none, the id is 0, the same as the explicit zero of
    // kOrderFileID.
    if (f.number != 1) continue;
    if (f.wire_type != 0) return wireTypeError("entity file id", f.wire_type);
    return static_cast<int64_t>(f.varint);
  }
  return int64_t{0};
}

Result<EntityFileValue> unmarshalEntityFileValue(std::string_view data) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<WireField> fields, parseWireFields(data));
  EntityFileValue out;
  for (WireField& f : fields) {
    // Every field must be length-delimited, unknown numbers included, so a varint field of any
    // number fails the value.
    if (f.wire_type != 2) {
      return Error::New("entity file value field " + std::to_string(f.number) +
                        " wire type=" + std::to_string(f.wire_type));
    }
    if (f.number == 1) out.ln = std::move(f.bytes);
    if (f.number == 2) out.xn = std::move(f.bytes);
    if (f.number == 3) out.context = std::move(f.bytes);
  }
  return out;
}

Result<std::string> unmarshalBlockOrderValue(std::string_view data) {
  QUOTE_ASSIGN_OR_RETURN(std::vector<WireField> fields, parseWireFields(data));
  for (WireField& f : fields) {
    // The first field 1 is the text, and without one the text is empty.
    if (f.number != 1) continue;
    if (f.wire_type != 2) return wireTypeError("block order sort text", f.wire_type);
    return std::move(f.bytes);
  }
  return std::string();
}

}  // namespace quote::cloud
