// Replies of the information server and payloads of the news hosts, for the
// news end-to-end tests, the news benchmark and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quote::testing {

// A quote reply body whose one binary item is `payload` (the hx file's
// extension bytes on the client side).
std::string InfoExtReply(std::string_view payload);

struct FakeInfoItem {
  std::string id;
  int64_t time = 0;
  std::string title;
  std::string code;        // "17:600000"
  std::string properties;  // "summ=..\nsource=.."
};

// <infodata><dataset infoid=..> with one data element per item, behind the
// 4-byte length prefix.
std::string InfoListPayload(const std::vector<FakeInfoItem>& items, std::string_view infoid = "");

struct FakeTreeNode {
  uint16_t node = 0;
  std::string name;
  std::string url;
};
// The category tree payload (header and items, Size 0 items) behind a prefix.
std::string InfoTreePayload(const std::vector<FakeTreeNode>& nodes);

// A reply body with one hx page of marker rows: field 1 (time), 3520 (title).
struct FakeMarker {
  uint32_t time = 0;
  std::string title;
};
std::string MarkerRowsReply(const std::vector<FakeMarker>& rows);

// A flow host news page of `n` synthetic items (JSON) and the same page as a
// flash news reply.
std::string FlowNewsPage(int n, std::string_view offset = "next", int status = 0);
std::string FlashNewsPage(int n);

}  // namespace quote::testing
