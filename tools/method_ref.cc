// Keeps docs/methods.md in step with the request binders' field tables.
//   quote_method_ref --check docs/methods.md   list where they disagree (exit 1)
//   quote_method_ref --write docs/methods.md   regenerate the params blocks,
//                                              keeping the hand-written cells
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/method_reference.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "--check" && std::string_view(argv[1]) != "--write")) {
    std::fprintf(stderr, "usage: %s --check|--write docs/methods.md\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (std::string_view(argv[1]) == "--check") {
    auto problems = quote::tools::checkReference(text.str());
    for (const std::string& p : problems) std::cerr << p << "\n";
    return problems.empty() ? 0 : 1;
  }
  std::string updated = quote::tools::updateReference(text.str());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << updated;
  return out ? 0 : 1;
}
