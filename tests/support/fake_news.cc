/*
 * Builds information server replies and news host payloads. InfoExtReply wraps a payload as the
 * single binary item of a quote reply. The info list XML and the category tree bytes both go out
 * behind a four-byte little-endian length from prefixed. MarkerRowsReply makes a one-page hx
 * reply, and the two news page functions write JSON text directly.
 */
#include "support/fake_news.h"

#include "internal/support/bytes.h"
#include "support/wire_fixtures.h"

namespace quote::testing {

std::string InfoExtReply(std::string_view payload) {
  ReplyHead head;
  head.data_format = 0x0003;  // one uncompressed binary item
  return EncodeReplyBody(head, {std::string(payload)});
}

namespace {
// A 10-byte document becomes 0A 00 00 00 followed by its ten bytes.
std::string prefixed(std::string_view doc) {
  std::string out;
  AppendLE<uint32_t>(out, static_cast<uint32_t>(doc.size()));
  out += doc;
  return out;
}
}  // namespace

std::string InfoListPayload(const std::vector<FakeInfoItem>& items, std::string_view infoid) {
  // Ids, titles, codes and properties are pasted in unescaped, so markup in them becomes markup in
  // the document.
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><infodata><dataset infoid=\"" + std::string(infoid) +
                    "\">";
  for (const FakeInfoItem& it : items) {
    doc += "<data><op>add</op><time>" + std::to_string(it.time) + "</time><title>" + it.title + "</title><id>" +
           it.id + "</id><code>" + it.code + "</code><stock></stock><properties>" + it.properties +
           "</properties></data>";
  }
  doc += "</dataset></infodata>";
  return prefixed(doc);
}

std::string InfoTreePayload(const std::vector<FakeTreeNode>& nodes) {
  std::string p = "tree";
  // The header is "tree" padded with NUL bytes to 30 bytes, then three 16-bit words, the middle
  // one being the node count.
  p.resize(30, '\0');
  AppendLE<uint16_t>(p, 1);
  AppendLE<uint16_t>(p, static_cast<uint16_t>(nodes.size()));
  AppendLE<uint16_t>(p, 0);
  for (const FakeTreeNode& n : nodes) {
    // Each node takes 18 header bytes before its name and URL, with both lengths held as 16-bit
    // values: name "ab" and URL "u" make 21 bytes.
    AppendLE<uint16_t>(p, 0);
    AppendLE<uint16_t>(p, n.node);
    AppendLE<uint16_t>(p, 0);
    AppendLE<uint32_t>(p, 1);
    AppendLE<uint16_t>(p, static_cast<uint16_t>(n.name.size()));
    AppendLE<uint16_t>(p, static_cast<uint16_t>(n.url.size()));
    AppendLE<uint16_t>(p, 0);
    AppendLE<uint16_t>(p, 0);
    p += n.name;
    p += n.url;
  }
  return prefixed(p);
}

std::string MarkerRowsReply(const std::vector<FakeMarker>& rows) {
  HxPageSpec spec;
  // Each row is a 4-byte time followed by a title written at a width of 32.
  spec.fields = {{1, 4, 4, 0}, {3520, 1, 32, 0}};
  for (const FakeMarker& m : rows) {
    AppendU32(spec.rows, m.time);
    AppendText(spec.rows, m.title, 32);
  }
  spec.row_count = static_cast<uint32_t>(rows.size());
  return EncodeReplyBody(ReplyHead{}, {EncodeHxPageItem(spec)});
}

std::string FlowNewsPage(int n, std::string_view offset, int status) {
  // Status 0 reads "ok" and any other value "busy". The offset is echoed unescaped, and n of zero
  // or less yields an empty data array.
  std::string out = "{\"status_code\":" + std::to_string(status) + ",\"status_msg\":\"" +
                    (status == 0 ? "ok" : "busy") + "\",\"offset\":\"" + std::string(offset) + "\",\"data\":[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    const std::string k = std::to_string(i);
    out += "{\"itemId\":\"" + k + "\",\"jumpUrl\":\"http://n.invalid/" + k + "\",\"title\":\"title " + k +
           "\",\"date\":\"2024-05-06 10:00:00\",\"tag\":\"t\",\"abstract\":\"abstract of item " + k + "\"}";
  }
  return out + "]}";
}

std::string FlashNewsPage(int n) {
  // Every item carries the same stock and tag entries and a title with spaces around it; total
  // equals n.
  std::string out = "{\"code\":200,\"msg\":\"ok\",\"time\":1700000000,\"data\":{\"list\":[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    const std::string k = std::to_string(i);
    out += "{\"id\":" + k + ",\"seq\":\"" + k + "\",\"title\":\" flash " + k +
           " \",\"digest\":\"d\",\"stock\":[{\"stockCode\":\"17:600000\",\"name\":\"A\"}],\"fields\":[{\"stockCode\":"
           "\"USHA600000\"}],\"tags\":[{\"id\":1,\"name\":\"x\"}],\"ctime\":1700000000}";
  }
  return out + "],\"filter\":[],\"total\":" + std::to_string(n) + "}}";
}

}  // namespace quote::testing
