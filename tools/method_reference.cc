/*
 * Keeps a Markdown methods reference in step with what each public method's binder describes.
 * describe turns a method's argument kind into rows of key and type, binding an empty object or a
 * one-element array while a json::Describer collects the member paths and types. findBlocks
 * locates each params block between an opening comment that names a method and the closing
 * comment, and renderBlock rebuilds the exact lines wanted, carrying the hand-written required and
 * notes cells over by key. checkReference compares those lines with the document and checks each
 * method's section for a json example that binds. updateReference rewrites the blocks in place and
 * appends any that are missing.
 */
#include "tools/method_reference.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "capi/envelope.h"
#include "capi/methods.h"
#include "capi/startup.h"
#include "internal/support/json_reader.h"

namespace quote::tools {

namespace {

constexpr std::string_view kBlockOpen = "<!-- params: ";
constexpr std::string_view kBlockOpenEnd = " -->";
constexpr std::string_view kBlockClose = "<!-- /params -->";
constexpr std::string_view kTableHead = "| key | type | required | values, units, default |";
constexpr std::string_view kTableRule = "| --- | --- | --- | --- |";
constexpr std::string_view kNoParams = "No parameters: `params` is absent, `null` or `{}`.";
constexpr std::string_view kTextType = "string, or object with one member `text`, `query`, `value` or `link_key`";

// Runs the startup sequence and waits for it before the lookup, then dereferences the result, so
// the name must be one that findPublicMethod finds; callers pass only names from publicMethodNames
// or names already matched in byName.
const capi::PublicMethod& methodNamed(std::string_view name) {
  capi::beginStartup();
  capi::waitStartup();
  return *capi::findPublicMethod(name);
}

// Only kNone clears takes_params; the other kinds keep it true. For the two binding kinds, the
// rows are the members the Describer reports after a bind made while it is alive, and the bind's
// own result is discarded.
MethodParams describe(std::string_view name) {
  const capi::PublicMethod& m = methodNamed(name);
  MethodParams out{std::string(name), true, {}};
  switch (m.kind) {
    case capi::ArgKind::kNone: out.takes_params = false; break;
    case capi::ArgKind::kText: out.rows.push_back({"params", std::string(kTextType)}); break;
    case capi::ArgKind::kSecurities: {
      // Also given bare, as the array itself.
      out.rows.push_back({"securities", "array of object"});
      // The prefix puts every member path under the array element, and "[{}]" gives the binder
      // exactly one element to walk.
      json::Describer d("securities[]");
      (void)m.bind(json::RawValue(json::Kind::kArray, "[{}]"));
      for (const json::DescribedMember& member : d.members()) out.rows.push_back({member.path, member.type});
      break;
    }
    case capi::ArgKind::kRecord: {
      json::Describer d;
      (void)m.bind(json::RawValue(json::Kind::kObject, "{}"));
      for (const json::DescribedMember& member : d.members()) out.rows.push_back({member.path, member.type});
      break;
    }
  }
  return out;
}

// The views point into doc, so doc must outlive them. A trailing newline adds no empty last line:
// "a\nb\n" gives {"a","b"}, while "a\n\nb" gives {"a","","b"}, and an empty doc gives no lines.
std::vector<std::string_view> splitLines(std::string_view doc) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < doc.size()) {
    size_t end = doc.find('\n', start);
    if (end == std::string_view::npos) end = doc.size();
    lines.push_back(doc.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Also drops a trailing '\r', so a file with CRLF endings compares equal to its LF form.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The cells of a table row "| a | b |", split at pipes not escaped as "\|".
std::vector<std::string> cells(std::string_view row) {
  // For example, "| `k` | t |" loses its outer pipes to become " `k` | t ", which splits into
  // "`k`" and "t". An escaped "\|" stays in its cell as written.
  row = trim(row);
  std::vector<std::string> out;
  if (row.size() < 2 || row.front() != '|' || row.back() != '|') return out;
  row = row.substr(1, row.size() - 2);
  std::string cell;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += "\\|";
      ++i;
    } else if (row[i] == '|') {
      out.emplace_back(trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  out.emplace_back(trim(cell));
  return out;
}

// Inverse of stripTicks, so the hand cells keyed by the stripped key match row.key when the block
// is rendered again.
std::string keyCell(std::string_view key) { return std::string("`").append(key).append("`"); }

std::string stripTicks(std::string_view cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
  return std::string(cell);
}

// The method a block opening line names, or "" when the line opens none.
std::string blockName(std::string_view line) {
  line = trim(line);
  // For example, "<!-- params: get_x -->" gives "get_x".
  if (!line.starts_with(kBlockOpen) || !line.ends_with(kBlockOpenEnd)) return {};
  line.remove_prefix(kBlockOpen.size());
  line.remove_suffix(kBlockOpenEnd.size());
  return std::string(trim(line));
}

// The method a section heading "### `name`" names, or "".
std::string sectionName(std::string_view line) {
  // For example, "### `list_news_items` (since)" gives "list_news_items"; a heading with no
  // closing tick gives "".
  if (!line.starts_with("### `")) return {};
  line.remove_prefix(5);
  size_t end = line.find('`');
  return end == std::string_view::npos ? std::string() : std::string(line.substr(0, end));
}

// A section's example is searched for only up to the next heading at level two or three.
bool isHeading(std::string_view line) { return line.starts_with("## ") || line.starts_with("### "); }

struct HandCells {
  std::string required;
  std::string notes;
};

struct Block {
  std::string name;
  size_t first = 0;  // the opening line
  size_t last = 0;   // the closing line
  std::vector<std::vector<std::string>> rows;  // table rows after the head and rule
  std::vector<std::string_view> body;          // every line between open and close
};

// The scan for the close stops early at another opening line, so an unclosed block is reported and
// skipped. The outer loop then resumes at that opening line. Any line starting with a pipe, other
// than the head and the rule, counts as a row.
std::vector<Block> findBlocks(const std::vector<std::string_view>& lines, std::vector<std::string>* problems) {
  std::vector<Block> blocks;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name = blockName(lines[i]);
    if (name.empty()) continue;
    Block b{name, i, i, {}, {}};
    size_t j = i + 1;
    while (j < lines.size() && trim(lines[j]) != kBlockClose && blockName(lines[j]).empty()) ++j;
    if (j == lines.size() || trim(lines[j]) != kBlockClose) {
      if (problems) problems->push_back(name + ": the params block is not closed with " + std::string(kBlockClose));
      continue;
    }
    b.last = j;
    for (size_t k = i + 1; k < j; ++k) {
      b.body.push_back(lines[k]);
      std::string_view t = trim(lines[k]);
      if (t == kTableHead || t == kTableRule || !t.starts_with("|")) continue;
      b.rows.push_back(cells(t));
    }
    blocks.push_back(std::move(b));
    // Resumes after the closing line, so lines inside a block are never taken as openings.
    i = j;
  }
  return blocks;
}

// Yields lines in trimmed form, the same form checkReference builds from the document. A key
// missing from hand gets empty required and notes cells, and a documented key the binder no longer
// reports is dropped.
std::vector<std::string> renderBlock(const MethodParams& m, const std::map<std::string, HandCells>& hand) {
  std::vector<std::string> out;
  out.push_back(std::string(kBlockOpen) + m.wire_name + std::string(kBlockOpenEnd));
  if (!m.takes_params) {
    out.emplace_back(kNoParams);
  } else {
    out.emplace_back(kTableHead);
    out.emplace_back(kTableRule);
    for (const ParamRow& row : m.rows) {
      HandCells h;
      if (auto it = hand.find(row.key); it != hand.end()) h = it->second;
      std::string line("| ");
      line.append(keyCell(row.key)).append(" | ").append(row.type).append(" | ").append(h.required);
      line.append(" | ").append(h.notes).append(" |");
      out.push_back(std::move(line));
    }
  }
  out.emplace_back(kBlockClose);
  return out;
}

// The text of the first ```json fence in lines [from, to).
std::optional<std::string> exampleIn(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (trim(lines[i]) != "```json") continue;
    std::string text;
    for (size_t j = i + 1; j < to; ++j) {
      if (trim(lines[j]) == "```") return text;
      text += std::string(lines[j]) + "\n";
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<MethodParams> describePublicMethods() {
  capi::beginStartup();
  capi::waitStartup();
  std::vector<MethodParams> out;
  for (std::string_view name : capi::publicMethodNames()) out.push_back(describe(name));
  return out;
}

std::vector<std::string> checkReference(std::string_view doc) {
  std::vector<std::string> problems;
  const std::vector<MethodParams> methods = describePublicMethods();
  const std::vector<std::string_view> lines = splitLines(doc);
  const std::vector<Block> blocks = findBlocks(lines, &problems);

  std::map<std::string, const MethodParams*> byName;
  for (const MethodParams& m : methods) byName[m.wire_name] = &m;
  std::set<std::string> seen;
  for (const Block& b : blocks) {
    auto it = byName.find(b.name);
    if (it == byName.end()) {
      problems.push_back(b.name + ": a params block for a method that is not public");
      continue;
    }
    if (!seen.insert(b.name).second) problems.push_back(b.name + ": more than one params block");
    const MethodParams& m = *it->second;
    std::map<std::string, HandCells> hand;
    for (const auto& row : b.rows) {
      // A row without exactly four cells contributes no hand cells, so its rendered line differs
      // and the block is reported.
      if (row.size() == 4) hand[stripTicks(row[0])] = {row[2], row[3]};
    }
    std::vector<std::string> want = renderBlock(m, hand);
    std::vector<std::string> have;
    // Trimmed lines are compared, so indentation and '\r' do not count as differences.
    for (size_t k = b.first; k <= b.last; ++k) have.emplace_back(trim(lines[k]));
    // A differing block is reported once, and its empty-cell check is skipped until the block is
    // rewritten.
    if (want != have) {
      problems.push_back(b.name + ": the params block differs from the binder's tables; run quote_method_ref --write");
      continue;
    }
    for (const auto& row : b.rows) {
      if (row.size() == 4 && (row[2].empty() || row[3].empty())) {
        problems.push_back(b.name + ": " + row[0] + " has an empty hand-written cell");
      }
    }
  }
  for (const MethodParams& m : methods) {
    if (!seen.contains(m.wire_name)) problems.push_back(m.wire_name + ": no params block");
  }

  // Every section of a public method shows one request its binder accepts.
  std::set<std::string> sections;
  // Only headings naming a public method are checked. The example must decode as a request, call
  // that same method, and be accepted by its binder.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name = sectionName(lines[i]);
    if (name.empty() || !byName.contains(name)) continue;
    sections.insert(name);
    size_t end = i + 1;
    while (end < lines.size() && !isHeading(lines[end])) ++end;
    std::optional<std::string> example = exampleIn(lines, i + 1, end);
    if (!example) {
      problems.push_back(name + ": no example request");
      continue;
    }
    capi::Request req;
    if (capi::decodeRequest(*example, req) != capi::RequestText::kOk) {
      problems.push_back(name + ": the example is not a valid request");
      continue;
    }
    if (req.method != name) {
      problems.push_back(name + ": the example calls " + req.method);
      continue;
    }
    if (!methodNamed(name).bind(req.params)) problems.push_back(name + ": the example's params are refused");
  }
  for (const MethodParams& m : methods) {
    if (!sections.contains(m.wire_name)) problems.push_back(m.wire_name + ": no section ### `" + m.wire_name + "`");
  }
  return problems;
}

// Each line is written back with "\n", so a document with no final newline gains one. Blocks for
// unknown methods, and repeats of a block already written, are dropped together with their lines.
std::string updateReference(std::string_view doc) {
  const std::vector<MethodParams> methods = describePublicMethods();
  std::map<std::string, const MethodParams*> byName;
  for (const MethodParams& m : methods) byName[m.wire_name] = &m;
  const std::vector<std::string_view> lines = splitLines(doc);
  const std::vector<Block> blocks = findBlocks(lines, nullptr);

  std::string out;
  std::set<std::string> written;
  size_t next = 0;
  for (const Block& b : blocks) {
    // Copies the text between blocks unchanged, then skips past the block's closing line whether
    // or not the block is rewritten.
    for (; next < b.first; ++next) out += std::string(lines[next]) + "\n";
    next = b.last + 1;
    auto it = byName.find(b.name);
    if (it == byName.end() || written.contains(b.name)) continue;  // dropped
    written.insert(b.name);
    std::map<std::string, HandCells> hand;
    for (const auto& row : b.rows) {
      if (row.size() == 4) hand[stripTicks(row[0])] = {row[2], row[3]};
    }
    for (const std::string& line : renderBlock(*it->second, hand)) out += line + "\n";
  }
  for (; next < lines.size(); ++next) out += std::string(lines[next]) + "\n";
  // An appended method gets a fresh heading and a block with empty hand-written cells and no
  // example. A later --check still reports it for those empty cells and for having no example
  // request.
  for (const MethodParams& m : methods) {
    if (written.contains(m.wire_name)) continue;
    out += "\n### `" + m.wire_name + "`\n\n";
    for (const std::string& line : renderBlock(m, {})) out += line + "\n";
  }
  return out;
}

}  // namespace quote::tools
