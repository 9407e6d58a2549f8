// Dynamic values: rows keyed by field id and loosely typed JSON replies hold
// values whose kind is known only at run time. The kinds stay apart (a 32-bit
// integer is not a 64-bit one, a text holding "12" is not a number), because
// the conversion helpers accept exact kinds only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quote {

struct Value;

// The platform-width integers of loosely typed sources, kept apart from the
// fixed widths because helpers treat them differently.
struct NativeInt {
  int64_t v = 0;
  bool operator==(const NativeInt&) const = default;
};
struct NativeUint {
  uint64_t v = 0;
  bool operator==(const NativeUint&) const = default;
};
// A number kept as its decimal text (a JSON number read without conversion).
struct NumberText {
  std::string text;
  bool operator==(const NumberText&) const = default;
};

using ByteList = std::vector<uint8_t>;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value, std::less<>>;

struct Value {
  using Variant = std::variant<std::monostate,  // absent
                               std::string, bool, int8_t, int16_t, int32_t, int64_t, NativeInt, uint8_t,
                               uint16_t, uint32_t, uint64_t, NativeUint, float, double, ByteList,
                               NumberText, ValueList, ValueMap>;
  Variant v;

  Value() = default;
  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::decay_t<T>, Value>)
  Value(T&& x) : v(std::forward<T>(x)) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s) : v(std::string(s)) {}  // NOLINT(google-explicit-constructor)

  bool IsAbsent() const { return std::holds_alternative<std::monostate>(v); }
  template <typename T>
  bool Holds() const { return std::holds_alternative<T>(v); }
  template <typename T>
  const T* GetIf() const { return std::get_if<T>(&v); }
  template <typename T>
  T* GetIf() { return std::get_if<T>(&v); }
  void Clear() { v = std::monostate{}; }

  bool operator==(const Value& o) const { return v == o.v; }
};

// A row keyed by field id, as the hx and hq readers build them.
using FieldRow = std::unordered_map<uint32_t, Value>;
// A row keyed by field name.
using NamedRow = ValueMap;

}  // namespace quote
