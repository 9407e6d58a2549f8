#include "internal/support/json_value.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "internal/support/budget.h"
#include "internal/support/json_reader.h"
#include "internal/support/json_writer.h"
#include "internal/support/name_index.h"
#include "internal/support/text.h"

namespace quote {

// The reply reader refuses deeper nesting already, in its one pass.
static_assert(kMaxJsonValueDepth == json::kMaxGenericDepth);

namespace {

// True when two of the members' names are equal. One hashed pass, each name
// touched once and drawing steps for its bytes: a sort would compare long
// names n log n times inside steps that each stand for one name. Out of
// line, as the pass below: the tree's builder stays small.
[[gnu::noinline]] Result<bool> hasRepeatedName(const JsonValue::Object& members) {
  if (members.size() < 2) return false;
  NameIndex seen;
  seen.Reserve(members.size());
  const auto nameAt = [&](size_t i) -> std::string_view { return members[i].first; };
  for (size_t i = 0; i < members.size(); ++i) {
    QUOTE_TRY(budget::StepBytes(members[i].first.size()));
    NameIndex::Probe probe;
    QUOTE_TRY(seen.Find(members[i].first, nameAt, probe));
    if (probe.place != NameIndex::npos) return true;
    QUOTE_TRY(seen.Add(probe, i, nameAt));
  }
  return false;
}

// Later values replace earlier ones in the earlier member's place.
[[gnu::noinline]] Status keepLastOfEachName(JsonValue::Object& members) {
  // Room for every member up front: the index views the kept names, which
  // stay where they are.
  JsonValue::Object kept;
  kept.reserve(members.size());
  NameIndex at;
  const auto nameAt = [&](size_t i) -> std::string_view { return kept[i].first; };
  for (auto& m : members) {
    QUOTE_TRY(budget::StepBytes(m.first.size()));
    NameIndex::Probe probe;
    QUOTE_TRY(at.Find(m.first, nameAt, probe));
    if (probe.place == NameIndex::npos) {
      kept.push_back(std::move(m));
      QUOTE_TRY(at.Add(probe, kept.size() - 1, nameAt));
    } else {
      kept[probe.place].second = std::move(m.second);
    }
  }
  members = std::move(kept);
  return {};
}

Error nodesError() {
  return Error::New("JSON value has more than " + std::to_string(kMaxJsonValueNodes) + " elements");
}

// A number as a 64-bit float: one beyond the float range is an infinity of
// its sign (readers of a loose reply treat it like any number they cannot
// use), one too small for it reads as zero.
Result<JsonValue> numberValue(std::string_view text) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ptr != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return Error::New("JSON number " + std::string(text) + " unreadable");
  }
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text.front() == '-';
    if (json::AboveFloatRange(text)) {
      d = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      d = negative ? -0.0 : 0.0;
    }
  }
  if (text.find_first_of(".eE") == std::string_view::npos) {
    int64_t i = 0;
    auto [end, iec] = std::from_chars(text.data(), text.data() + text.size(), i);
    if (iec == std::errc() && end == text.data() + text.size()) return JsonValue::Integer(i, d);
  }
  return JsonValue(d);
}

// Builds the tree from a document the reader has already checked (and whose
// values it has counted as the reply's fields: nothing is counted again here).
// Each container is reserved once from its child count, checked first against
// the values still allowed, so memory grows only with what is built; the
// call's deadline is looked at every few thousand values.
class TreeBuilder {
 public:
  explicit TreeBuilder(JsonDuplicates dup) : dup_(dup) {}

  // `open` is the number of containers around v.
  Status Build(const json::RawValue& v, size_t open, JsonValue& out) {
    if (++nodes_ > kMaxJsonValueNodes) return nodesError();
    QUOTE_TRY(budget::Step());
    switch (v.kind) {
      case json::Kind::kNull: out = JsonValue(); return {};
      case json::Kind::kBool: out = JsonValue(v.text == "true"); return {};
      case json::Kind::kNumber: {
        QUOTE_ASSIGN_OR_RETURN(out, numberValue(v.text));
        return {};
      }
      case json::Kind::kString: {
        QUOTE_ASSIGN_OR_RETURN(std::string s, json::GetString(v));
        out = JsonValue(std::move(s));
        return {};
      }
      case json::Kind::kArray:
      case json::Kind::kObject: break;
    }
    if (open >= static_cast<size_t>(kMaxJsonValueDepth)) {
      return Error::New("JSON nesting exceeds " + std::to_string(kMaxJsonValueDepth) + " levels");
    }
    if (v.kind == json::Kind::kArray) return BuildArray(v, open + 1, out);
    return BuildObject(v, open + 1, out);
  }

 private:
  Status Reserve(size_t n) const {
    if (n > kMaxJsonValueNodes - nodes_) return nodesError();
    return {};
  }

  Status BuildArray(const json::RawValue& v, size_t open, JsonValue& out) {
    // A list is a reply's records or a record's values: at most a reply's records.
    QUOTE_ASSIGN_OR_RETURN(size_t n, json::ListLength(v));
    QUOTE_TRY(Reserve(n));
    struct Target {
      TreeBuilder& b;
      size_t open;
      JsonValue::Array list;
    } t{*this, open, {}};
    t.list.reserve(n);
    const Status built = json::VisitElements(
        v,
        [](void* ctx, const json::RawValue& e) -> Status {
          Target& target = *static_cast<Target*>(ctx);
          return target.b.Build(e, target.open, target.list.emplace_back());
        },
        &t);
    if (!built) return built;
    out = JsonValue(std::move(t.list));
    return {};
  }

  Status BuildObject(const json::RawValue& v, size_t open, JsonValue& out) {
    QUOTE_ASSIGN_OR_RETURN(size_t n, json::MemberCount(v));
    QUOTE_TRY(Reserve(n));
    struct Target {
      TreeBuilder& b;
      size_t open;
      JsonValue::Object members;
    } t{*this, open, {}};
    t.members.reserve(n);
    const Status built = json::VisitMembers(
        v,
        [](void* ctx, std::string_view name, const json::RawValue& value) -> Status {
          Target& target = *static_cast<Target*>(ctx);
          JsonValue::Member& m = target.members.emplace_back(std::string(name), JsonValue());
          return target.b.Build(value, target.open, m.second);
        },
        &t);
    if (!built) return built;
    JsonValue::Object& members = t.members;
    // A repeat to refuse was found by the reader already, as it was read.
    bool repeated = false;
    if (dup_ == JsonDuplicates::kLastWins) {
      QUOTE_ASSIGN_OR_RETURN(repeated, hasRepeatedName(members));
    }
    if (repeated) QUOTE_TRY(keepLastOfEachName(members));
    out = JsonValue(std::move(members));
    return {};
  }

  JsonDuplicates dup_;
  size_t nodes_ = 0;
};

void writeValue(JsonWriter& w, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: w.Null(); break;
    case JsonValue::Kind::kBool: w.Bool(*v.AsBool()); break;
    case JsonValue::Kind::kNumber: w.Double(*v.AsNumber()); break;
    case JsonValue::Kind::kString: w.String(*v.AsString()); break;
    case JsonValue::Kind::kArray:
      w.BeginArray();
      for (const auto& e : *v.AsArray()) writeValue(w, e);  // depth is capped by the parser
      w.EndArray();
      break;
    case JsonValue::Kind::kObject:
      w.BeginObject();
      for (const auto& [k, e] : *v.AsObject()) {
        w.Key(k);
        writeValue(w, e);
      }
      w.EndObject();
      break;
  }
}

}  // namespace

const JsonValue* JsonValue::Find(std::string_view name) const {
  const Object* o = AsObject();
  if (o == nullptr) return nullptr;
  for (const auto& m : *o) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

std::string JsonValue::Text() const {
  JsonWriter w;
  writeValue(w, *this);
  return w.Take();
}

// The reader takes a NUL byte after the value for the end of the document, so
// one would hide what follows it; no JSON document holds a raw NUL.
namespace {
bool hasNul(std::string_view doc) { return doc.find('\0') != std::string_view::npos; }
}  // namespace

Result<JsonValue> ParseJsonValue(std::string_view doc, JsonDuplicates dup) {
  if (hasNul(doc)) return Error::New("invalid JSON: NUL byte in document");
  // A repeat to keep the last of is settled by the builder.
  auto raw = json::ParseGeneric(doc, dup == JsonDuplicates::kRefuse ? json::Repeats::kRefuse : json::Repeats::kAllow);
  if (!raw) return raw.error();
  JsonValue out;
  QUOTE_TRY(TreeBuilder(dup).Build(*raw, 0, out));
  return out;
}

bool IsSingleJsonValue(std::string_view doc) {
  if (hasNul(doc)) return false;
  // Only a document found not to be JSON is refused here; one that is read no
  // further (too deep, beyond the reply's limits, the call ended) is left to
  // the parse, which refuses it with that reason. The parse counts the
  // reply's values; this look ahead of it does not.
  budget::Uncounted look;
  const Status s = json::ValidateGeneric(doc);
  return s || !Is(s.error(), json::ErrInvalidJSON);
}

}  // namespace quote
