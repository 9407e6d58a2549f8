#include "internal/support/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quote {
namespace {

// Names that all share one hash cost the index a bounded number of name
// compares per look-up: a chain of them is probed only until the probes pass
// the table's allowance, and the names then move to its ordered map. Every
// name is found at its place, and absent ones are not.
TEST(NameIndex, NamesSharingAHashStayCheapToFind) {
  name_index::CollideAllForTesting(true);
  NameIndex index;
  name_index::CollideAllForTesting(false);
  constexpr size_t kNames = 20'000;
  std::vector<std::string> names;
  names.reserve(kNames);
  size_t compares = 0;
  const auto nameAt = [&](size_t i) -> std::string_view {
    ++compares;
    return names[i];
  };
  for (size_t i = 0; i < kNames; ++i) {
    names.push_back("name" + std::to_string(i * 7919 % kNames));
    NameIndex::Probe probe;
    ASSERT_TRUE(index.Find(names.back(), nameAt, probe));
    ASSERT_EQ(probe.place, NameIndex::npos) << i;
    ASSERT_TRUE(index.Add(probe, i, nameAt));
  }
  for (size_t i = 0; i < kNames; ++i) {
    NameIndex::Probe probe;
    ASSERT_TRUE(index.Find(names[i], nameAt, probe));
    ASSERT_EQ(probe.place, i);
    ASSERT_EQ(index.Lookup(names[i], nameAt), i);
  }
  EXPECT_EQ(index.Lookup("name", nameAt), NameIndex::npos);
  EXPECT_EQ(index.Lookup("name" + std::to_string(kNames), nameAt), NameIndex::npos);
  // Probing the chain would compare about kNames^2 / 2 names.
  EXPECT_LT(compares, 4 * kNames);
}

}  // namespace
}  // namespace quote
