#include "internal/cloud/lists.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "internal/support/budget.h"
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

// The '|' items of a list, one at a time, trimmed; empty ones kept so
// positions stay meaningful. Nothing is collected: a list of markets longer
// than its codes is never split past the last code.
class PipeItems {
 public:
  explicit PipeItems(std::string_view text) : rest_(text), done_(text.empty()) {}

  // The next item, and the raw bytes it took (the work of cutting it).
  bool Next(std::string_view& item, size_t& raw) {
    if (done_) return false;
    size_t bar = rest_.find('|');
    std::string_view piece = rest_.substr(0, bar);
    raw = bar == std::string_view::npos ? piece.size() : bar + 1;
    item = TrimSpace(piece);
    if (bar == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(bar + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_;
};

// The securities of a "codes,markets" text, counted toward the reply: records
// before the lists are split (one per code item, so a text of separators
// alone cannot build more than a reply may hold), steps per item in
// proportion to its bytes, and the texts each security copies.
Result<std::vector<Security>> pairItems(std::string_view text) {
  size_t comma = text.find(',');
  std::string_view codes_part = text.substr(0, comma);
  std::string_view markets_part = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  QUOTE_TRY(budget::Records(codeItemBound(text)));
  PipeItems codes(codes_part);
  PipeItems markets(markets_part);
  std::vector<Security> out;
  std::string_view code, market;
  size_t code_raw = 0, market_raw = 0;
  while (codes.Next(code, code_raw)) {
    const bool has_market = markets.Next(market, market_raw);
    if (!has_market) {
      market = {};
      market_raw = 0;
    }
    QUOTE_TRY(budget::StepBytes(code_raw + market_raw));
    if (code.empty()) continue;
    QUOTE_TRY(budget::Text(code.size() + market.size()));
    out.push_back(Security{std::string(code), std::string(market)});
  }
  return out;
}

// The uncounted readers (tests, the fake service) run without a budget, where
// nothing can fail.
std::vector<Security> orEmpty(Result<std::vector<Security>> list) {
  return list ? std::move(*list) : std::vector<Security>{};
}

}  // namespace

std::vector<std::string> splitPipe(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view item : pipeItems(text)) {
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

size_t codeItemBound(std::string_view text) {
  std::string_view codes = text.substr(0, text.find(','));
  if (TrimSpace(codes).empty()) return 0;
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), '|')) + 1;
}

Result<std::vector<Security>> ReadSelfStockString(std::string_view text) {
  QUOTE_TRY(budget::StepBytes(text.size()));
  text = TrimSpace(text);
  if (text.empty() || text == ",") return std::vector<Security>{};
  return pairItems(text);
}

Result<std::vector<Security>> ReadBlockContext(std::string_view text) {
  if (text.empty()) return std::vector<Security>{};
  return pairItems(text);
}

std::vector<Security> ParseSelfStockString(std::string_view text) { return orEmpty(ReadSelfStockString(text)); }

std::vector<Security> ParseBlockContext(std::string_view text) { return orEmpty(ReadBlockContext(text)); }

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

Result<std::vector<Security>> distinctSecurities(const std::vector<Security>& list) {
  std::vector<Security> out;
  // Hashed: a sorted set compares long keys with a common start many times
  // over, and the list may come from a reply.
  std::unordered_set<std::string> seen;
  for (const Security& s : list) {
    QUOTE_TRY(budget::StepBytes(s.code.size() + s.market.size()));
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
