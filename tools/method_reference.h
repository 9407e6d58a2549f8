// The parameter tables of docs/methods.md, made from the field tables the
// request binders decode with, so the reference cannot drift from the code.
//
// Each public method's section holds one generated block:
//
//   <!-- params: list_security_k_lines -->
//   | key | type | required | values, units, default |
//   | --- | --- | --- | --- |
//   | `security` | object | yes | ... |
//   <!-- /params -->
//
// The key and type columns come from the tables; the last two are written by
// hand and kept when the block is regenerated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quote::tools {

struct ParamRow {
  std::string key;
  std::string type;
};

struct MethodParams {
  std::string wire_name;
  bool takes_params = true;  // false: params must be absent, null or {}
  std::vector<ParamRow> rows;
};

// Every public method in wire-name order, its parameters read from its binder.
std::vector<MethodParams> describePublicMethods();

// Where the reference disagrees with the tables: a missing, repeated or
// unknown block, rows whose keys or types differ, an empty hand-written cell,
// a section without an example request, or an example whose params the
// method's binder refuses. Empty when the reference is in step.
std::vector<std::string> checkReference(std::string_view doc);

// The reference with every block regenerated from the tables (hand-written
// cells kept by key); sections for methods it lacks are appended at the end.
std::string updateReference(std::string_view doc);

}  // namespace quote::tools
