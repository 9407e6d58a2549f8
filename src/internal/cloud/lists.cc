#include "internal/cloud/lists.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "internal/support/text.h"

namespace quote::cloud {
namespace {

constexpr int32_t kFirstBlockID = 35;
constexpr int32_t kLastBlockID = 523;
constexpr int32_t kReservedBlockID = 232;

// Every '|' item trimmed, empty ones kept so positions stay meaningful.
std::vector<std::string_view> pipeItems(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  while (true) {
    size_t bar = text.find('|');
    out.push_back(TrimSpace(text.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return out;
}

std::vector<Security> pairItems(std::string_view text) {
  size_t comma = text.find(',');
  std::string_view codes_part = text.substr(0, comma);
  std::string_view markets_part = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  std::vector<std::string_view> codes = pipeItems(codes_part);
  std::vector<std::string_view> markets = pipeItems(markets_part);
  std::vector<Security> out;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].empty()) continue;
    out.push_back(Security{std::string(codes[i]), i < markets.size() ? std::string(markets[i]) : std::string()});
  }
  return out;
}

}  // namespace

std::vector<std::string> splitPipe(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view item : pipeItems(text)) {
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

std::vector<Security> ParseSelfStockString(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty() || text == ",") return {};
  return pairItems(text);
}

std::vector<Security> ParseBlockContext(std::string_view text) {
  if (text.empty()) return {};
  return pairItems(text);
}

std::vector<Security> compactSecurities(const std::vector<Security>& list) {
  std::vector<Security> out;
  out.reserve(list.size());
  for (const Security& s : list) {
    std::string_view code = TrimSpace(s.code);
    if (code.empty()) continue;
    out.push_back(Security{std::string(code), std::string(TrimSpace(s.market))});
  }
  return out;
}

std::string securityKey(const Security& s) {
  std::string key(TrimSpace(s.market));
  key.push_back('|');
  key.append(TrimSpace(s.code));
  return key;
}

std::vector<Security> distinctSecurities(const std::vector<Security>& list) {
  std::vector<Security> out;
  std::set<std::string, std::less<>> seen;
  for (const Security& s : list) {
    std::string key = securityKey(s);
    if (key == "|" || !seen.insert(std::move(key)).second) continue;
    out.push_back(s);
  }
  return out;
}

std::string EncodeSelfStockString(const std::vector<Security>& list) {
  std::vector<Security> compact = compactSecurities(list);
  if (compact.empty()) return ",";
  std::string codes, markets;
  for (size_t i = 0; i < compact.size(); ++i) {
    if (i > 0) {
      codes.push_back('|');
      markets.push_back('|');
    }
    codes.append(compact[i].code);
    markets.append(compact[i].market);
  }
  return codes + "," + markets;
}

std::vector<int64_t> parseBlockOrder(std::string_view text) {
  std::vector<int64_t> out;
  if (TrimSpace(text).empty()) return out;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = TrimSpace(text.substr(0, comma));
    bool neg = false;
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
      neg = item.front() == '-';
      item.remove_prefix(1);
    }
    // Magnitude in an unsigned value so that -8000000000000000 still reads.
    uint64_t mag = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), mag, 16);
    bool ok = !item.empty() && ec == std::errc() && end == item.data() + item.size() &&
              (neg ? mag <= uint64_t{1} << 63 : mag < uint64_t{1} << 63);
    if (ok) out.push_back(neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string encodeBlockOrder(const std::vector<int64_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    int64_t id = ids[i];
    uint64_t mag = id < 0 ? 0 - static_cast<uint64_t>(id) : static_cast<uint64_t>(id);
    if (id < 0) out.push_back('-');
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), mag, 16);
    (void)ec;
    out.append(ToUpperASCII(std::string_view(buf, static_cast<size_t>(end - buf))));
  }
  return out;
}

void ensureDefaultBlock(BlockSnapshot* snapshot) {
  if (snapshot == nullptr) return;
  if (snapshot->blocks.empty()) {
    snapshot->blocks[kDefaultBlockID] = BlockEntry{kDefaultBlockID, std::string(kDefaultBlockName), {}, {}, 0};
    snapshot->order = {kDefaultBlockID};
  } else if (snapshot->order.empty()) {
    for (const auto& [id, entry] : snapshot->blocks) snapshot->order.push_back(id);
  }
}

Result<int32_t> nextBlockID(const BlockSnapshot& snapshot) {
  // Ids that stand only in the order count as taken too, or the order would
  // list the new group twice.
  for (int32_t id = kFirstBlockID; id <= kLastBlockID; ++id) {
    if (id == kReservedBlockID || snapshot.blocks.contains(id)) continue;
    if (std::find(snapshot.order.begin(), snapshot.order.end(), id) != snapshot.order.end()) continue;
    return id;
  }
  return Error::New("no free block id");
}

}  // namespace quote::cloud
