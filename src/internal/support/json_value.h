// A generic JSON value for loosely typed service replies: null, boolean,
// number (64-bit float), text, array and object with its members in document
// order. Read by the reply reader (json_reader.h), which keeps its open
// containers on the heap, so a hostile document cannot exhaust the stack while
// it is checked; the tree itself is capped in depth and in element count, so
// walks over it (and its destructor) stay bounded too. Texts decode as the
// reply reader decodes them (an escaped surrogate without its partner is
// U+FFFD); a number beyond the float range is an infinity of its sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/support/result.h"

namespace quote {

// Containers nested deeper than this fail the parse: recursive readers of a
// value may rely on at most this many levels.
inline constexpr int kMaxJsonValueDepth = 256;
// Values (every scalar, array and object counts one) in one document.
inline constexpr size_t kMaxJsonValueNodes = size_t{1} << 21;

class JsonValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;
  explicit JsonValue(bool b) : v_(b) {}
  explicit JsonValue(double d) : v_(Number{d, 0, false}) {}
  // A number written as an integer literal: its value as a float and exactly.
  static JsonValue Integer(int64_t i, double d) {
    JsonValue v;
    v.v_ = Number{d, i, true};
    return v;
  }
  explicit JsonValue(std::string s) : v_(std::move(s)) {}
  explicit JsonValue(const char* s) : v_(std::string(s)) {}
  explicit JsonValue(Array a) : v_(std::move(a)) {}
  explicit JsonValue(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const double* AsNumber() const {
    const Number* n = std::get_if<Number>(&v_);
    return n != nullptr ? &n->d : nullptr;
  }
  // The exact value of a number written as an integer literal (no fraction,
  // no exponent) within the 64-bit range; null for any other value.
  const int64_t* AsExactInteger() const {
    const Number* n = std::get_if<Number>(&v_);
    return n != nullptr && n->exact ? &n->i : nullptr;
  }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const Array* AsArray() const { return std::get_if<Array>(&v_); }
  const Object* AsObject() const { return std::get_if<Object>(&v_); }
  Array* AsArray() { return std::get_if<Array>(&v_); }
  Object* AsObject() { return std::get_if<Object>(&v_); }

  // The first member of that exact name of an object; null for a missing
  // member and for any value that is not an object.
  const JsonValue* Find(std::string_view name) const;

  // Compact JSON text of the value (members in order; numbers in the shortest
  // round-trip form). Deterministic, used where a reply puts a container where
  // a text was expected.
  std::string Text() const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  struct Number {
    double d = 0;
    int64_t i = 0;
    bool exact = false;
    // Equal numbers are equal however they were written.
    friend bool operator==(const Number& a, const Number& b) { return a.d == b.d; }
  };
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

enum class JsonDuplicates : uint8_t {
  kRefuse,   // a member name repeated in one object fails the parse
  kLastWins  // the later value replaces the earlier one, which keeps its place
};

// Parses exactly one JSON value (white space around it allowed). Fails on bad
// syntax, invalid UTF-8, trailing data, a repeated member name (when refused),
// nesting deeper than kMaxJsonValueDepth (found in the first pass over the
// text), more than kMaxJsonValueNodes values or an array longer than
// json::kMaxListElements (a container with more children than are allowed
// fails before it is made), and with the call's error once its deadline has
// passed; inside a call, its values count toward the reply's fields (budget.h).
Result<JsonValue> ParseJsonValue(std::string_view doc, JsonDuplicates dup = JsonDuplicates::kRefuse);

// True when `doc` is exactly one JSON value with valid UTF-8, no repeated
// member name in any object and no NUL byte. Builds nothing, so it answers for
// documents that ParseJsonValue would refuse for their size alone; a document
// it stops reading (nested deeper than kMaxJsonValueDepth, past the reply's
// fields, the call ended) counts as one, and ParseJsonValue then refuses it
// for that reason at once. Inside a call it draws from the call's budget as
// ParseJsonValue does.
bool IsSingleJsonValue(std::string_view doc);

}  // namespace quote
