// Strict JSON reading of requests: syntax (RFC 8259), nesting depth, member
// names of [a-z0-9_]+ only, no duplicate member in one object, exactly one top
// value. Numbers keep their text until a field reads them: one beyond the
// float range is valid JSON and fails only where a field takes it. They are
// never converted through floating point on their way to integer fields; a
// value's exact text is available for raw members.
//
// One pass over the document checks all of it (texts' UTF-8 included) and
// records where every value ends, so a record's members and a list's elements
// are then found without reading the text again. The pass draws from the
// call's budget (budget.h): it ends at the call's deadline with the call's
// error, and every value of a reply counts toward the reply's fields. A
// repeated member name is found as it is read; only the names of the objects
// still open are kept.
//
// Records are decoded through a field table (one line per member), so each
// request record describes its JSON form once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/budget.h"
#include "internal/support/context.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/limits.h"
#include "internal/support/result.h"
#include "internal/support/time.h"
#include "internal/support/value.h"

namespace quote::json {

inline constexpr int kMaxDepth = 64;

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// Where each value of a parsed document ends (json_reader.cc).
struct ValueEnds;

// One JSON value as written: its kind and exact text (no surrounding blanks).
// A value that came from Parse or ParseReply (or from Members or Elements of
// one) also shares the ends recorded when its document was read; a value made
// by hand has none, and its children are then found by scanning its text.
struct RawValue {
  Kind kind = Kind::kNull;
  std::string_view text;
  std::shared_ptr<const ValueEnds> ends;
  uint32_t node = 0;  // this value's place among `ends`

  RawValue() = default;
  RawValue(Kind k, std::string_view t) : kind(k), text(t) {}
  RawValue(Kind k, std::string_view t, std::shared_ptr<const ValueEnds> e, uint32_t n)
      : kind(k), text(t), ends(std::move(e)), node(n) {}
  bool IsNull() const { return kind == Kind::kNull; }
};

struct Member {
  std::string name;  // unescaped
  RawValue value;
};

inline constexpr ErrorId ErrInvalidJSON{"invalid JSON"};

// Checks the whole document against the strict rules.
Status Validate(std::string_view doc);
// Validates and returns the document's single top value. Nothing but blanks
// may follow it (a NUL byte neither).
Result<RawValue> Parse(std::string_view doc);
// A request text, which ends at its first NUL byte (what follows it is never
// looked at); *read is where reading stopped: that NUL, or the end.
Result<RawValue> Parse(std::string_view doc, size_t* read);

// Server replies: member names of any spelling and deep nesting (up to
// kMaxReplyDepth) are fine; syntax, invalid UTF-8, a repeated member name in
// one object and trailing data (a NUL byte too) still fail. Every value counts
// toward the reply's fields (budget::Fields), so a reply of more values than
// that fails with budget::ErrReplyTooLarge; a call that ends while its reply is
// read fails with the call's error.
inline constexpr int kMaxReplyDepth = 10000;
Status ValidateReply(std::string_view doc);
Result<RawValue> ParseReply(std::string_view doc);
// Replies read into generic values: as ParseReply, nested at most
// kMaxGenericDepth containers deep (deeper fails with "JSON nesting exceeds 256
// levels" as soon as it is read), and with repeated member names when allowed
// (the caller then chooses which one counts; no name is kept for the check).
// A repeated name that is refused fails with "JSON object repeats a member
// name" (an ErrInvalidJSON).
inline constexpr int kMaxGenericDepth = 256;
enum class Repeats : uint8_t { kRefuse, kAllow };
Status ValidateGeneric(std::string_view doc);
Result<RawValue> ParseGeneric(std::string_view doc, Repeats repeats);
// Members of an object value in document order (the value must come from Parse
// or ParseReply, or be made by hand from text they accept). Members are the
// fields of one record and count no record: the reply's field count bounds
// them; a caller that makes a record of each member counts them itself.
Result<std::vector<Member>> Members(const RawValue& object);
// The same without collecting them: visit(ctx, name, value) for each member in
// order, stopping at the first failure (the call's deadline too). The
// unescaped name lasts for the call.
using MemberVisitor = Status (*)(void* ctx, std::string_view name, const RawValue& value);
Status VisitMembers(const RawValue& object, MemberVisitor visit, void* ctx);
// A reply holds at most this many records: a longer list fails before
// anything is reserved for it.
inline constexpr size_t kMaxListElements = kMaxRecordsPerReply;
// The number of elements of an array value, or an error naming the count and
// the limit when there are more than kMaxListElements.
Result<size_t> ListLength(const RawValue& array);
// The number of elements of an array value, or of members of an object value
// (no limit).
Result<size_t> ElementCount(const RawValue& array);
Result<size_t> MemberCount(const RawValue& object);
// Elements of an array value in order; a list longer than kMaxListElements
// fails, and the elements collected count as records of the reply.
Result<std::vector<RawValue>> Elements(const RawValue& array);
// The same without collecting them (and without the limit): visit(ctx, value)
// for each element in order, stopping at the first failure (the call's
// deadline too).
using ElementVisitor = Status (*)(void* ctx, const RawValue& value);
Status VisitElements(const RawValue& array, ElementVisitor visit, void* ctx);

// Scalar decoding. Null is refused here; DecodeValue below treats null as
// "leave the zero value".
Result<std::string> GetString(const RawValue& v);
Result<bool> GetBool(const RawValue& v);
Result<int64_t> GetInt64(const RawValue& v);
Result<uint64_t> GetUint64(const RawValue& v);
Result<double> GetDouble(const RawValue& v);
// Whether a number that a float cannot hold (`from_chars` found it out of
// range) lies above the float range rather than below it.
bool AboveFloatRange(std::string_view number);

// A JSON value as a dynamic value: null as absent, numbers as 64-bit floats,
// texts unescaped; arrays and objects keep only their kind (empty).
Result<Value> ScalarValue(const RawValue& v);

// Parses an RFC 3339 date-time text.
Result<Time> ParseRFC3339(std::string_view s);

// DecodeValue overloads: a null leaves the target unchanged; a wrong kind or an
// out-of-range integer is an error. Record types provide their own overload
// (usually through DecodeObject with a field table).
Status DecodeValue(const RawValue& v, std::string& out);
Status DecodeValue(const RawValue& v, bool& out);
Status DecodeValue(const RawValue& v, int64_t& out);
Status DecodeValue(const RawValue& v, int32_t& out);
Status DecodeValue(const RawValue& v, uint64_t& out);
Status DecodeValue(const RawValue& v, uint32_t& out);
Status DecodeValue(const RawValue& v, double& out);
Status DecodeValue(const RawValue& v, Time& out);
Status DecodeValue(const RawValue& v, RawValue& out);  // untyped: keeps the exact text

// A list longer than kMaxListElements, or one that would take the reply past
// its records (summed over all its lists), fails before anything is reserved;
// each record is built as its element is decoded, so a failing element ends
// the list without the rest ever being made.
template <typename T>
Status DecodeValue(const RawValue& v, std::vector<T>& out) {
  if (v.IsNull()) return {};
  if (v.kind != Kind::kArray) return ErrInvalidJSON;
  auto n = ListLength(v);
  if (!n) return n.error();
  QUOTE_TRY(budget::Records(*n));
  // Reserved once from the element count, in kept storage when a large list
  // of the same records was given back (keptvectors::Give).
  struct Target {
    std::vector<T> list;
  } target{keptvectors::Take<T>(*n)};
  const Status decoded = VisitElements(
      v,
      [](void* ctx, const RawValue& e) -> Status {
        std::vector<T>& list = static_cast<Target*>(ctx)->list;
        return DecodeValue(e, list.emplace_back());
      },
      &target);
  if (!decoded) return decoded;
  out = std::move(target.list);
  return {};
}

template <typename T>
Status DecodeValue(const RawValue& v, std::optional<T>& out) {
  if (v.IsNull()) return {};
  T value{};
  QUOTE_TRY(DecodeValue(v, value));
  out = std::move(value);
  return {};
}

// A record's JSON form: its member names and where each goes.
template <typename R>
struct Field {
  std::string_view name;
  Status (*decode)(const RawValue&, R&);
};

namespace detail {
template <typename M>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Class = C;
};
}  // namespace detail

// A field-table entry for a data member: `json::F<&Request::code>("code")`.
template <auto M>
constexpr Field<typename detail::MemberOf<decltype(M)>::Class> F(std::string_view name) {
  using R = typename detail::MemberOf<decltype(M)>::Class;
  return {name, [](const RawValue& v, R& r) -> Status { return DecodeValue(v, r.*M); }};
}

enum class Unknown { kRefuse, kIgnore };

// ---- describing record tables ----
// While a Describer is installed on a thread, DecodeObject on that thread
// decodes nothing into its record: it reports each member of its table and
// the JSON that member's own decoder accepts (found by offering it sample
// values), so a reference of the request records comes from the very tables
// the request binders use. Only the method-reference generator installs one.
struct DescribedMember {
  std::string path;  // "security.code", "securities[].market"
  std::string type;  // "string", "integer", "array of object", ...
};

class Describer {
 public:
  // Installs itself on this thread for its lifetime; `prefix` is put before
  // the paths of the outermost record's members ("" for none).
  explicit Describer(std::string prefix = {});
  ~Describer();
  Describer(const Describer&) = delete;
  Describer& operator=(const Describer&) = delete;

  const std::vector<DescribedMember>& members() const { return members_; }

  // DecodeObject's side: one member, tried through `decode` with the samples.
  using MemberDecode = Status (*)(void* ctx, const RawValue& value);
  void Member(std::string_view name, MemberDecode decode, void* ctx);

 private:
  std::string prefix_;
  std::vector<DescribedMember> members_;
  Describer* previous_;
  int depth_ = 0;
};

namespace detail {
Describer* activeDescriber();
}  // namespace detail

// Decodes an object whose members must all be in the table (requests), or
// whose other members are skipped (server replies). Names match exactly. A
// null value leaves the record as it is.
template <typename R, size_t N>
Status DecodeObject(const RawValue& v, R& out, const std::array<Field<R>, N>& fields,
                    Unknown unknown = Unknown::kRefuse) {
  if (v.IsNull()) return {};
  if (v.kind != Kind::kObject) return ErrInvalidJSON;
  if (Describer* d = detail::activeDescriber(); d != nullptr) [[unlikely]] {
    for (const Field<R>& f : fields) {
      struct Probe {
        const Field<R>& field;
        R& out;
      } probe{f, out};
      d->Member(
          f.name,
          [](void* ctx, const RawValue& value) -> Status {
            Probe& p = *static_cast<Probe*>(ctx);
            return p.field.decode(value, p.out);
          },
          &probe);
    }
    return {};
  }
  struct Target {
    R& out;
    const std::array<Field<R>, N>& fields;
    Unknown unknown;
  } target{out, fields, unknown};
  return VisitMembers(
      v,
      [](void* ctx, std::string_view name, const RawValue& value) -> Status {
        Target& t = *static_cast<Target*>(ctx);
        const Field<R>* f = nullptr;
        for (const auto& cand : t.fields) {
          if (cand.name == name) {
            f = &cand;
            break;
          }
        }
        if (f == nullptr) return t.unknown == Unknown::kIgnore ? Status{} : Status(ErrInvalidJSON);
        if (value.IsNull()) return {};
        return f->decode(value, t.out);
      },
      &target);
}

// Strict decoding of a whole document into a target: validation, then
// DecodeValue. Any failure is the one error ErrInvalidJSON.
template <typename T>
Status DecodeStrict(std::string_view doc, T& out) {
  auto v = Parse(doc);
  if (!v) return v.error();
  return DecodeValue(*v, out);
}

}  // namespace quote::json
