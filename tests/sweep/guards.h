// The limits and guards the library holds replies to, one row per limit the
// README lists, each with the decoding paths a public method takes to it.
// Every (row, path) pair has a shape that stands just past the guard and
// expects the guard's answer (Sweep.EveryGuardIsReachedOnEveryPath), and the
// README's list of limits names exactly these rows
// (Sweep.TheReadmeListsEveryLimit): a limit added later without a row, or a
// row without a shape, fails the sweep.
#pragma once

#include <string_view>
#include <vector>

namespace quote::testing::sweep {

struct GuardPath {
  // The path (and, where a path has several checks of the limit, which one):
  // what a shape names in Shape::path.
  std::string_view path;
  // A piece of the library's own error past the guard (a shape's `limit`
  // must hold it); empty for a guard whose answer is the code alone.
  std::string_view error;
  // The answer past the guard.
  std::string_view expect = "query_failed";
};

struct GuardRow {
  // As the README's table of limits names it (first column, in backticks).
  std::string_view name;
  std::vector<GuardPath> paths;
};

const std::vector<GuardRow>& Guards();

// The row whose shapes make the deadline fall inside a pass
// (Shape::deadline_falls_at): its answer is "timeout".
inline constexpr std::string_view kDeadlineGuard = "deadline";

}  // namespace quote::testing::sweep
