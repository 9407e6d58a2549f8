#include "internal/support/json_value.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <unordered_map>

// reader.h first: its internal headers are then found under the path the
// fuzz build's sanitizer ignore list names.
#include <rapidjson/reader.h>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include "internal/support/json_writer.h"
#include "internal/support/text.h"

namespace quote {

namespace {

constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag |
                            rapidjson::kParseIterativeFlag;

// True when two of the names are equal (sorted copy: objects may be large).
bool hasRepeatedName(std::vector<std::string_view> names) {
  if (names.size() < 2) return false;
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// Builds the tree on an explicit stack of open containers. The finished
// children of open containers wait on one shared stack each (elements and
// members), and a container is made at its end with exactly their number: a
// document of many short rows then makes one allocation per row instead of
// regrowing each row's list.
struct Builder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
  struct Frame {
    JsonValue value;  // an empty array or object: the kind of the container
    size_t base = 0;  // where its children start on their stack
    std::string key;  // the pending member name of an object
  };
  std::vector<Frame> open;
  std::vector<JsonValue> pending_elements;
  std::vector<JsonValue::Member> pending_members;
  JsonValue root;
  size_t nodes = 0;
  JsonDuplicates dup = JsonDuplicates::kRefuse;
  std::string failure;  // set when the handler itself stops the parse

  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }
  bool count() {
    if (++nodes > kMaxJsonValueNodes) {
      return fail("JSON value has more than " + std::to_string(kMaxJsonValueNodes) + " elements");
    }
    return true;
  }
  bool add(JsonValue v) {
    if (open.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& top = open.back();
    if (top.value.AsArray() != nullptr) {
      pending_elements.push_back(std::move(v));
    } else {
      pending_members.emplace_back(std::move(top.key), std::move(v));
      top.key.clear();
    }
    return true;
  }

  bool Null() { return count() && add(JsonValue()); }
  bool Bool(bool b) { return count() && add(JsonValue(b)); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    if (!count()) return false;
    double d = 0;
    auto [ptr, ec] = std::from_chars(s, s + n, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small a magnitude reads as zero, as float parsers do; too large fails.
      std::string_view text(s, n);
      const size_t e = text.find_first_of("eE");
      if (e == std::string_view::npos || e + 1 >= n || text[e + 1] != '-') {
        return fail("JSON number " + std::string(text) + " out of range");
      }
      d = text.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != s + n) {
      return fail("JSON number " + std::string(s, n) + " unreadable");
    }
    std::string_view text(s, n);
    if (text.find_first_of(".eE") == std::string_view::npos) {
      int64_t i = 0;
      auto [end, iec] = std::from_chars(s, s + n, i);
      if (iec == std::errc() && end == s + n) return add(JsonValue::Integer(i, d));
    }
    return add(JsonValue(d));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    std::string_view text(s, n);
    // An escaped lone surrogate comes through as bytes that are not UTF-8.
    if (!ValidUTF8(text)) return fail("JSON text is not valid UTF-8");
    return count() && add(JsonValue(std::string(text)));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    std::string_view text(s, n);
    if (!ValidUTF8(text)) return fail("JSON member name is not valid UTF-8");
    open.back().key.assign(text);
    return true;
  }
  bool begin(JsonValue v) {
    if (!count()) return false;
    if (open.size() >= static_cast<size_t>(kMaxJsonValueDepth)) {
      return fail("JSON nesting exceeds " + std::to_string(kMaxJsonValueDepth) + " levels");
    }
    const size_t base = v.AsArray() != nullptr ? pending_elements.size() : pending_members.size();
    open.push_back({std::move(v), base, {}});
    return true;
  }
  bool StartObject() { return begin(JsonValue(JsonValue::Object{})); }
  bool StartArray() { return begin(JsonValue(JsonValue::Array{})); }
  bool EndObject(rapidjson::SizeType) {
    const size_t base = open.back().base;
    open.pop_back();
    JsonValue::Object done;
    done.reserve(pending_members.size() - base);
    std::move(pending_members.begin() + static_cast<std::ptrdiff_t>(base), pending_members.end(),
              std::back_inserter(done));
    pending_members.resize(base);
    JsonValue v(std::move(done));
    JsonValue::Object& members = *v.AsObject();
    std::vector<std::string_view> names;
    if (members.size() >= 2) {
      names.reserve(members.size());
      for (const auto& m : members) names.push_back(m.first);
    }
    if (hasRepeatedName(names)) {
      if (dup == JsonDuplicates::kRefuse) return fail("JSON object repeats a member name");
      // Later values replace earlier ones in the earlier member's place.
      JsonValue::Object kept;
      std::unordered_map<std::string, size_t> at;
      for (auto& m : members) {
        auto [it, inserted] = at.try_emplace(m.first, kept.size());
        if (inserted) {
          kept.push_back(std::move(m));
        } else {
          kept[it->second].second = std::move(m.second);
        }
      }
      members = std::move(kept);
    }
    return add(std::move(v));
  }
  bool EndArray(rapidjson::SizeType) {
    const size_t base = open.back().base;
    open.pop_back();
    JsonValue::Array done;
    done.reserve(pending_elements.size() - base);
    std::move(pending_elements.begin() + static_cast<std::ptrdiff_t>(base), pending_elements.end(),
              std::back_inserter(done));
    pending_elements.resize(base);
    return add(JsonValue(std::move(done)));
  }
};

// Syntax, UTF-8 and repeated names only: no tree, no caps.
struct Checker : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Checker> {
  std::vector<std::vector<std::string>> names;  // per open container

  bool Default() { return true; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool String(const char* s, rapidjson::SizeType n, bool) { return ValidUTF8(std::string_view(s, n)); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!ValidUTF8(std::string_view(s, n))) return false;
    names.back().emplace_back(s, n);
    return true;
  }
  bool StartObject() {
    names.emplace_back();
    return true;
  }
  bool StartArray() {
    names.emplace_back();
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    const bool repeated = hasRepeatedName({names.back().begin(), names.back().end()});
    names.pop_back();
    return !repeated;
  }
  bool EndArray(rapidjson::SizeType) {
    names.pop_back();
    return true;
  }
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

// The reader takes a NUL byte for the end of input, so one anywhere would hide
// what follows it; no JSON document holds a raw NUL.
namespace {
bool hasNul(std::string_view doc) { return doc.find('\0') != std::string_view::npos; }
}  // namespace

Result<JsonValue> ParseJsonValue(std::string_view doc, JsonDuplicates dup) {
  if (hasNul(doc)) return Error::New("invalid JSON: NUL byte in document");
  Builder b;
  b.dup = dup;
  rapidjson::MemoryStream ms(doc.data(), doc.size());
  rapidjson::Reader reader;
  rapidjson::ParseResult r = reader.Parse<kFlags>(ms, b);
  if (r.IsError()) {
    if (!b.failure.empty()) return Error::New(b.failure);
    return Error::New(std::string("invalid JSON: ") + rapidjson::GetParseError_En(r.Code()) + " at offset " +
                      std::to_string(r.Offset()));
  }
  return std::move(b.root);
}

bool IsSingleJsonValue(std::string_view doc) {
  if (hasNul(doc)) return false;
  Checker c;
  rapidjson::MemoryStream ms(doc.data(), doc.size());
  rapidjson::Reader reader;
  return !reader.Parse<kFlags>(ms, c).IsError();
}

}  // namespace quote
