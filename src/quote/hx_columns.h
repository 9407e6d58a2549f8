// Typed records read from hx pages and from field rows of hx and hq files,
// described once as a column table: field id, how the value is read, and
// whether the field may be absent. One generic decoder resolves the columns
// against a page's layout and fills one record per row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "internal/marketwire/hx_page.h"
#include "internal/support/result.h"
#include "internal/support/value.h"
#include "quote/field_values.h"
#include "quote/rows_packet.h"

namespace quote {

// The page accessor a column is read with.
enum class Read : uint8_t {
  kUint32,   // first four bytes, little-endian unsigned
  kInt64,    // the unsigned value zero-extended (8-byte fields read in full)
  kFloat64,  // packed decimal, float or unsigned; a no-value marker gives NaN
  kString,   // text up to the first NUL (GBK converted but for fields 5 and 55)
};

// An optional column that a page lacks, or whose value cannot be read, leaves
// the member at its default.
inline constexpr bool kOptional = true;

// When the columns are resolved again after the first page.
enum class Relayout : uint8_t {
  kOnNewLayout,  // a later page whose layout differs
  kEveryPage,
};

template <typename T>
struct HxColumn {
  uint32_t id = 0;
  Read read = Read::kUint32;
  bool optional = false;
  // One cell of a page into the record; "field <id> missing" when unreadable.
  Status (*fromPage)(marketwire::HxPage&, int64_t row, const marketwire::HxFieldMeta&, uint32_t id, T&) = nullptr;
  // One field of a row keyed by field id.
  Status (*fromRow)(const FieldRow&, uint32_t id, bool optional, T&) = nullptr;
};

namespace detail {

template <typename M>
struct ColumnMemberOf;
template <typename C, typename V>
struct ColumnMemberOf<V C::*> {
  using Class = C;
  using Type = V;
};

template <typename Dst, typename Src>
void assignColumn(Dst& dst, Src&& v) {
  if constexpr (std::is_arithmetic_v<Dst>) {
    dst = static_cast<Dst>(v);
  } else {
    dst = std::forward<Src>(v);
  }
}

Error columnFieldMissing(uint32_t id);

template <auto M, Read R>
Status columnFromPage(marketwire::HxPage& page, int64_t row, const marketwire::HxFieldMeta& meta, uint32_t id,
                      typename ColumnMemberOf<decltype(M)>::Class& out) {
  using V = typename ColumnMemberOf<decltype(M)>::Type;
  if constexpr (R == Read::kString) {
    static_assert(std::is_same_v<V, std::string>, "a text column needs a std::string member");
    auto s = page.String(row, id);
    if (!s) return columnFieldMissing(id);
    out.*M = std::move(*s);
    return {};
  } else {
    static_assert(std::is_arithmetic_v<V>, "a numeric column needs an arithmetic member");
    if constexpr (R == Read::kUint32) {
      QUOTE_ASSIGN_OR_RETURN(uint32_t v, requireUint32WithMeta(page, row, meta, id));
      assignColumn(out.*M, v);
    } else if constexpr (R == Read::kInt64) {
      QUOTE_ASSIGN_OR_RETURN(int64_t v, requireInt64WithMeta(page, row, meta, id));
      assignColumn(out.*M, v);
    } else {
      QUOTE_ASSIGN_OR_RETURN(double v, requireFloat64WithMeta(page, row, meta, id));
      assignColumn(out.*M, v);
    }
    return {};
  }
}

template <auto M, Read R>
Status columnFromRow(const FieldRow& row, uint32_t id, bool optional,
                     typename ColumnMemberOf<decltype(M)>::Class& out) {
  if constexpr (R == Read::kString) {
    QUOTE_ASSIGN_OR_RETURN(out.*M, optionalString(row, id));
  } else if constexpr (R == Read::kFloat64) {
    QUOTE_ASSIGN_OR_RETURN(double v, optionalFloat64(row, id));
    assignColumn(out.*M, v);
  } else {
    auto it = row.find(id);
    if (optional && (it == row.end() || it->second.IsAbsent())) return {};
    if constexpr (R == Read::kUint32) {
      QUOTE_ASSIGN_OR_RETURN(uint32_t v, requiredUint32Field(row, id));
      assignColumn(out.*M, v);
    } else {
      QUOTE_ASSIGN_OR_RETURN(int64_t v, requiredInt64Field(row, id));
      assignColumn(out.*M, v);
    }
  }
  return {};
}

}  // namespace detail

// `Col<&Tick::price>(10, Read::kFloat64)`, `Col<&Tick::order_id>(75, Read::kUint32, kOptional)`.
template <auto M, typename R = typename detail::ColumnMemberOf<decltype(M)>::Class>
constexpr HxColumn<R> Col(uint32_t id, Read read, bool optional = false) {
  using V = typename detail::ColumnMemberOf<decltype(M)>::Type;
  HxColumn<R> c{id, read, optional, nullptr, nullptr};
  bool fits = false;
  if constexpr (std::is_same_v<V, std::string>) {
    if (read == Read::kString) {
      c.fromPage = detail::columnFromPage<M, Read::kString>;
      c.fromRow = detail::columnFromRow<M, Read::kString>;
      fits = true;
    }
  } else if constexpr (std::is_arithmetic_v<V>) {
    fits = true;
    switch (read) {
      case Read::kUint32:
        c.fromPage = detail::columnFromPage<M, Read::kUint32>;
        c.fromRow = detail::columnFromRow<M, Read::kUint32>;
        break;
      case Read::kInt64:
        c.fromPage = detail::columnFromPage<M, Read::kInt64>;
        c.fromRow = detail::columnFromRow<M, Read::kInt64>;
        break;
      case Read::kFloat64:
        c.fromPage = detail::columnFromPage<M, Read::kFloat64>;
        c.fromRow = detail::columnFromRow<M, Read::kFloat64>;
        break;
      case Read::kString: fits = false; break;
    }
  }
  if (!fits) throw "column read kind does not fit the member type";
  return c;
}

// Reads one field row (hx or hq file) into a record, column by column.
template <typename T, size_t N>
Status readFieldRow(const FieldRow& row, const std::array<HxColumn<T>, N>& columns, T& out) {
  for (const HxColumn<T>& c : columns) QUOTE_TRY(c.fromRow(row, c.id, c.optional, out));
  return {};
}

// The page decoder of a column table. CodeMember, when given (&Rec::code),
// receives the page's code text (cachedCodeString) in every row.
template <typename T, const auto& Columns, Relayout Relay = Relayout::kOnNewLayout, auto CodeMember = nullptr>
class HxTableDecoder final : public hxPageDecoder<T> {
  static constexpr size_t kN = std::size(Columns);

 public:
  Status AppendHxPage(marketwire::HxPage& page) override {
    if (!ready_ || Relay == Relayout::kEveryPage || (page.LayoutID() != 0 && page.LayoutID() != layout_)) {
      QUOTE_TRY(resolve(page));
    }
    const std::string* code = nullptr;
    if constexpr (CodeMember != nullptr) code = &cachedCodeString(page, codeKey_, codeText_);
    return items_.appendPageRows(page, [&](int64_t row, T& slot) -> Status {
      for (size_t i = 0; i < kN; ++i) {
        if (!present_[i]) continue;
        const HxColumn<T>& c = Columns[i];
        Status st = c.fromPage(page, row, metas_[i], c.id, slot);
        if (!st && !c.optional) return st;
      }
      if constexpr (CodeMember != nullptr) slot.*CodeMember = *code;
      return {};
    });
  }
  void Reset() override { items_.Reset(); }
  std::vector<T>& Result() override { return items_.Result(); }

 private:
  // Columns in table order; the first required one the layout lacks fails.
  Status resolve(const marketwire::HxPage& page) {
    ready_ = false;
    for (size_t i = 0; i < kN; ++i) {
      auto meta = page.Meta(Columns[i].id);
      present_[i] = meta.has_value();
      if (meta) {
        metas_[i] = *meta;
      } else if (!Columns[i].optional) {
        return detail::columnFieldMissing(Columns[i].id);
      }
    }
    layout_ = page.LayoutID();
    ready_ = true;
    return {};
  }

  decoderItems<T> items_;
  std::array<marketwire::HxFieldMeta, kN> metas_{};
  std::array<bool, kN> present_{};
  uint64_t layout_ = 0;
  bool ready_ = false;
  marketwire::HxCodeKey codeKey_{};
  std::string codeText_;
};

}  // namespace quote
