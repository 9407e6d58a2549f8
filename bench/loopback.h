// What the benchmarks and the instruction-count driver share: every server
// name and HTTP host of the library pointed at the loopback fakes, and the
// synthetic five-level order books they serve. The driver builds against older
// trees of the library too, so this uses only what their test support has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/protocol/routing.h"
#include "internal/support/endpoints.h"
#include "support/fake_series.h"
#include "support/wire_fixtures.h"

namespace quote::bench {

// The named quote servers (news, screening, ...) are the one fake quote
// server; each HTTP host is a path of the one fake HTTP server
// (http://127.0.0.1:PORT).
inline void PointAtLoopback(int quote_port, const std::string& http_base_url) {
  for (const char* name : {"zx", "analysis", "bk", "search", "sorvai", "supercalc", "realorder"}) {
    protocol::setAddressOverrideForTesting(name, "127.0.0.1", quote_port);
  }
  for (HttpHost host : allHttpHosts()) {
    SetHttpHostOverrideForTesting(host, http_base_url + "/" + std::string(httpHostKind(host)));
  }
}

// An order book page's fields: the code, then five bid and five ask levels of
// price and volume.
inline std::vector<testing::HxFieldSpec> OrderBookFields() {
  std::vector<testing::HxFieldSpec> fields = {{5, testing::kSeriesText, 10, 0}};
  for (uint32_t id : {24, 25, 26, 27, 28, 29, 150, 151, 154, 155, 30, 31, 32, 33, 34, 35, 152, 153, 156, 157}) {
    fields.push_back({id, testing::kSeriesPacked, 4, 0});
  }
  return fields;
}

// n books of 600000 with prices and volumes that vary from row to row.
inline std::vector<testing::SeriesRow> OrderBookRows(size_t n) {
  std::vector<testing::SeriesRow> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto base = static_cast<int64_t>(1000 + i % 700);
    testing::SeriesRow row = {std::string("600000")};
    for (int side : {-1, 1}) {
      for (int level = 1; level <= 5; ++level) {
        row.push_back(testing::PackDecimal(base + side * level, 2));
        row.push_back(testing::PackDecimal(100 * level + static_cast<int64_t>(i % 13), 0));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quote::bench
