/*
 * Builds the reply bodies the fake quote server sends for reference-data requests, plus an HTTP
 * handler for the concept-tag service. Each reply goes through EncodeReplyBody with a ReplyHead
 * whose packet type, data format and counts are set per kind. Texts given as UTF-8 are converted
 * to GBK before their lengths are written.
 */
#include "support/fake_reference.h"

#include "internal/codec/gbk.h"
#include "internal/support/bytes.h"

namespace quote::testing {

std::string BinaryExtensionReply(std::string_view payload) {
  ReplyHead head;
  // Data format 0x0003 marks the one item as binary.
  head.data_format = 0x0003;
  return EncodeReplyBody(head, {std::string(payload)});
}

std::string HxRowsReply(const HxPageSpec& page) { return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(page)}); }

std::string ReadinessReply(uint32_t packetType, std::string_view text) {
  ReplyHead head;
  head.packet_type = packetType;
  head.data_format = 0x0002;
  // An empty text gives length 0, count 0 and no item at all, not one empty item.
  if (text.empty()) {
    head.data_length = 0;
    head.data_count = 0;
    return EncodeReplyBody(head, {});
  }
  return EncodeReplyBody(head, {std::string(text)});
}

std::string EncodeSecurityNamesPayload(std::string_view header, const std::array<std::string, 3>& segments,
                                       NamesTotal total) {
  std::string body = *codec::EncodeUTF8ToGBK(header);
  body.push_back('\0');
  for (const std::string& s : segments) {
    std::string gbk = *codec::EncodeUTF8ToGBK(s);
    AppendLE(body, static_cast<uint32_t>(gbk.size()));
    body += gbk;
  }
  std::string out;
  // The total either covers its own 4 bytes or not: for a 10-byte body, kWholePayload writes 14
  // and kAfterLength writes 10.
  AppendLE(out, static_cast<uint32_t>(total == NamesTotal::kWholePayload ? body.size() + 4 : body.size()));
  return out + body;
}

std::string SyntheticNameTable(std::string_view section, std::string_view version, size_t entries,
                               size_t deletedEvery) {
  std::string out = std::string("[").append(section).append("]\r\nConfigVer=").append(version).append("\r\n");
  out.reserve(out.size() + entries * 24);
  for (size_t i = 0; i < entries; ++i) {
    out += std::to_string(600000 + i) + "=";
    // With deletedEvery 3, entries 600002, 600005, ... are written as "key=" with an empty name; 0
    // keeps every name.
    if (deletedEvery == 0 || (i + 1) % deletedEvery != 0) out += "名称" + std::to_string(i);
    out += "\r\n";
  }
  return out;
}


std::function<FakeHTTPReply(const RecordedRequest&)> ConceptTagsHandler(std::string body) {
  // The body is moved into the lambda once, and every call returns a 200 reply with a copy of it.
  return [body = std::move(body)](const RecordedRequest&) { return FakeHTTPReply(200, body); };
}

}  // namespace quote::testing
