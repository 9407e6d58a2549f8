// hx pages and hq files draw from the call's budget: a page or file whose
// records or fields would pass the reply's limits fails before its rows are
// decoded or built, and an ended call stops the row loops.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_file.h"
#include "internal/marketwire/hx_page.h"
#include "internal/support/budget.h"
#include "support/wire_fixtures.h"

namespace quote::marketwire {
namespace {

using testing::HxPageSpec;
using testing::HxRows;

// rows x fields of 4-byte unsigned zeros.
HxPageSpec zeroSpec(uint32_t rows, uint16_t fields) {
  HxPageSpec spec;
  for (uint16_t i = 0; i < fields; ++i) spec.fields.push_back({100u + i, 4, 4});
  spec.row_count = rows;
  spec.rows.assign(size_t{rows} * 4 * fields, '\0');
  return spec;
}

std::string hqFile(uint32_t rows, uint16_t fields = 2) {
  testing::HqFileSpec spec;
  for (uint16_t i = 0; i < fields; ++i) spec.fields.push_back({10u + i, 3, 4});
  spec.records.assign(size_t{rows} * 4 * fields, '\0');
  return testing::EncodeHqFile(spec);
}

struct Reader {
  std::string name;
  std::string data;  // `rows` records of `fields` fields
  std::function<Status(Bytes, std::string& decoded)> read;
};

std::vector<Reader> readers(uint32_t rows, uint16_t fields = 2) {
  return {
      {"page view", testing::EncodeHxPage(zeroSpec(rows, fields), HxRows::kUnzip3),
       [](Bytes b, std::string& decoded) {
         HxPage page;
         return BuildHxPageInto(page, true, b, false, decoded);
       }},
      {"hx file", testing::EncodeHxPage(zeroSpec(rows, fields), HxRows::kUnzip3),
       [](Bytes b, std::string&) {
         HxFile f;
         return f.ParsePage(true, b, false);
       }},
      {"hq file", hqFile(rows, fields),
       [](Bytes b, std::string&) {
         HqFile f;
         return f.ParsePayload(b);
       }},
  };
}

TEST(PageBudgetTest, RecordsAndFieldsPastTheReplyLimitsFailBeforeTheRows) {
  struct Limit {
    std::string name;
    std::function<Status()> spend;  // what earlier pages of the reply took
  };
  const std::vector<Limit> limits = {
      {"records", [] { return budget::Records(budget::kMaxRecords - 19); }},
      {"fields", [] { return budget::Fields(budget::kMaxFields - 39); }},
  };
  for (const Limit& l : limits) {
    for (const Reader& r : readers(20)) {
      budget::Scope scope(Context::Background());
      ASSERT_TRUE(l.spend().has_value());
      std::string decoded;
      Status st = r.read(AsBytes(r.data), decoded);
      ASSERT_FALSE(st) << l.name << " " << r.name;
      EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << l.name << " " << r.name << ": " << st.error().message();
      EXPECT_TRUE(decoded.empty()) << l.name << " " << r.name;  // the rows were not decompressed
    }
  }
  for (const Reader& r : readers(20)) {  // one record and field short of them, the page reads
    budget::Scope scope(Context::Background());
    ASSERT_TRUE(budget::Records(budget::kMaxRecords - 20).has_value());
    ASSERT_TRUE(budget::Fields(budget::kMaxFields - 40).has_value());
    std::string decoded;
    EXPECT_TRUE(r.read(AsBytes(r.data), decoded)) << r.name;
    EXPECT_EQ(budget::Current().records, budget::kMaxRecords) << r.name;
  }
}

TEST(PageBudgetTest, AnEndedCallStopsTheRows) {
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  for (const Reader& r : readers(3 * budget::kStride)) {
    {
      budget::Scope scope(ended);
      std::string decoded;
      Status st = r.read(AsBytes(r.data), decoded);
      ASSERT_FALSE(st) << r.name;
      EXPECT_TRUE(Is(st.error(), ErrCanceled)) << r.name << ": " << st.error().message();
    }
    std::string decoded;
    EXPECT_TRUE(r.read(AsBytes(r.data), decoded)) << r.name;
  }
}

// A few rows of many fields each: the row loops draw a step per field, so an
// ended call stops them within a row, however few rows there are.
TEST(PageBudgetTest, AnEndedCallStopsRowsOfManyFields) {
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  for (const Reader& r : readers(2, 3 * budget::kStride)) {
    budget::Scope scope(ended);
    std::string decoded;
    Status st = r.read(AsBytes(r.data), decoded);
    ASSERT_FALSE(st) << r.name;
    EXPECT_TRUE(Is(st.error(), ErrCanceled)) << r.name << ": " << st.error().message();
  }
}

}  // namespace
}  // namespace quote::marketwire
