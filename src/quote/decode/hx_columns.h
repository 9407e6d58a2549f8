// Typed records read from hx pages and from field rows of hx and hq files,
// described once as a column table: field id, how the value is read, and
// whether the field may be absent. One generic decoder resolves the columns
// against a page's layout and fills one record per row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/marketwire/hx_page.h"
#include "internal/support/budget.h"
#include "internal/support/result.h"
#include "internal/support/value.h"
#include "quote/decode/field_values.h"
#include "quote/decode/rows_packet.h"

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
  Status (*from_page)(marketwire::HxPage&, int64_t row, const marketwire::HxFieldMeta&, uint32_t id, T&) = nullptr;
  // One field of a row keyed by field id.
  Status (*from_row)(const FieldRow&, uint32_t id, bool optional, T&) = nullptr;
  // A value the page's column reader produced into the record (numeric
  // columns: integers for kUint32 and kInt64, doubles for kFloat64).
  void (*set_integer)(T&, int64_t) = nullptr;
  void (*set_float)(T&, double) = nullptr;
  // The double member a kFloat64 column fills (its raw cells can be kept).
  double T::*number = nullptr;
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
    // A text cell goes into the record: text the reply's result holds.
    QUOTE_TRY(budget::Text(s->size()));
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
void columnSetInteger(typename ColumnMemberOf<decltype(M)>::Class& out, int64_t v) {
  // The reader widened the value; it is narrowed back to what the cell held.
  if constexpr (R == Read::kUint32) {
    assignColumn(out.*M, static_cast<uint32_t>(v));
  } else {
    assignColumn(out.*M, v);
  }
}

template <auto M>
void columnSetFloat(typename ColumnMemberOf<decltype(M)>::Class& out, double v) {
  assignColumn(out.*M, v);
}

template <auto M, Read R>
Status columnFromRow(const FieldRow& row, uint32_t id, bool optional,
                     typename ColumnMemberOf<decltype(M)>::Class& out) {
  if constexpr (R == Read::kString) {
    QUOTE_ASSIGN_OR_RETURN(std::string s, optionalString(row, id));
    QUOTE_TRY(budget::Text(s.size()));
    out.*M = std::move(s);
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
  HxColumn<R> c{id, read, optional, nullptr, nullptr, nullptr, nullptr, nullptr};
  bool fits = false;
  if constexpr (std::is_same_v<V, std::string>) {
    if (read == Read::kString) {
      c.from_page = detail::columnFromPage<M, Read::kString>;
      c.from_row = detail::columnFromRow<M, Read::kString>;
      fits = true;
    }
  } else if constexpr (std::is_arithmetic_v<V>) {
    fits = true;
    switch (read) {
      case Read::kUint32:
        c.from_page = detail::columnFromPage<M, Read::kUint32>;
        c.from_row = detail::columnFromRow<M, Read::kUint32>;
        c.set_integer = detail::columnSetInteger<M, Read::kUint32>;
        break;
      case Read::kInt64:
        c.from_page = detail::columnFromPage<M, Read::kInt64>;
        c.from_row = detail::columnFromRow<M, Read::kInt64>;
        c.set_integer = detail::columnSetInteger<M, Read::kInt64>;
        break;
      case Read::kFloat64:
        c.from_page = detail::columnFromPage<M, Read::kFloat64>;
        c.from_row = detail::columnFromRow<M, Read::kFloat64>;
        c.set_float = detail::columnSetFloat<M>;
        if constexpr (std::is_same_v<V, double>) c.number = M;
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
  for (const HxColumn<T>& c : columns) QUOTE_TRY(c.from_row(row, c.id, c.optional, out));
  return {};
}

// The page decoder of a column table. CodeMember, when given (&Rec::code),
// receives the page's code text (cachedCodeString) in every row.
//
// A page whose rows lie inside its bytes is read in runs of rows: each column
// through the reader picked for it once per page (no bounds check or type
// dispatch per cell), then one record per row built from the runs' values and
// appended in place. A run where some cell fails, and a page that fails the
// bounds check, are read cell by cell instead, which gives the exact error.
template <typename T, const auto& Columns, Relayout Relay = Relayout::kOnNewLayout, auto CodeMember = nullptr>
class HxTableDecoder final : public HxPageDecoder<T> {
  static constexpr size_t kN = std::size(Columns);
  static constexpr int64_t kRun = 256;

  static constexpr bool isFloat(size_t i) { return Columns[i].read == Read::kFloat64; }
  static constexpr bool kNumeric = [] {
    for (size_t i = 0; i < kN; ++i) {
      if (Columns[i].read == Read::kString) return false;
    }
    return true;
  }();
  // Column i's place among the columns of its value kind.
  static constexpr std::array<size_t, kN> kSlot = [] {
    std::array<size_t, kN> slot{};
    size_t floats = 0, ints = 0;
    for (size_t i = 0; i < kN; ++i) slot[i] = isFloat(i) ? floats++ : ints++;
    return slot;
  }();
  static constexpr size_t kFloats = [] {
    size_t n = 0;
    for (size_t i = 0; i < kN; ++i) n += isFloat(i) ? 1 : 0;
    return n;
  }();
  static constexpr size_t kInts = kN - kFloats;
  // Raw cells are kept for the double members of the float columns.
  static constexpr bool kWire = [] {
    size_t n = 0;
    for (size_t i = 0; i < kN; ++i) {
      if (isFloat(i) && Columns[i].number == nullptr) return false;
      n += isFloat(i) ? 1 : 0;
    }
    return n > 0 && n <= WireRows<T>::kMaxColumns;
  }();

 public:
  Status AppendHxPage(marketwire::HxPage& page) override { return AppendHxPageRows(page, 0, page.row_count); }
  bool DecodesRowRanges() const override { return true; }
  // The layout and the code are the page's (the code from its row 0 or its
  // key) whichever rows are read.
  Status AppendHxPageRows(marketwire::HxPage& page, int64_t first, int64_t n) override {
    if (first < 0 || n > page.row_count - first) return Error::New("row range outside the page");
    if (!ready_ || Relay == Relayout::kEveryPage || (page.LayoutID() != 0 && page.LayoutID() != layout_)) {
      QUOTE_TRY(resolve(page));
    }
    const std::string* code = nullptr;
    if constexpr (CodeMember != nullptr) code = &cachedCodeString(page, codeKey_, codeText_);
    wireOk_ = false;
    if (n <= 0) return {};
    QUOTE_TRY(items_.makeRoom(n));
    if constexpr (kNumeric) {
      if (pageRowsInBounds(page)) return appendRuns(page, code, first, n);
    }
    return appendCells(page, first, n, code);
  }
  void KeepWire(bool on) override { keepWire_ = kWire && on; }
  const WireRows<T>* Wire() const override { return wireOk_ ? &wire_ : nullptr; }
  void Reset() override {
    items_.Reset();
    wireOk_ = false;
  }
  void ReserveRows(int64_t rows) override { items_.reserveTotal(rows); }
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

  static constexpr PageColumnValue valueOf(Read r) {
    switch (r) {
      case Read::kUint32: return PageColumnValue::kUint32;
      case Read::kInt64: return PageColumnValue::kInt64;
      default: return PageColumnValue::kFloat64;
    }
  }

  // Rows [first, first + n) cell by cell, through the checked accessors.
  Status appendCells(marketwire::HxPage& page, int64_t first, int64_t n, const std::string* code) {
    for (int64_t r = first; r < first + n; ++r) {
      QUOTE_TRY(budget::Step());
      T& slot = items_.items.emplace_back();
      for (size_t i = 0; i < kN; ++i) {
        if (!present_[i]) continue;
        const HxColumn<T>& c = Columns[i];
        Status st = c.from_page(page, r, metas_[i], c.id, slot);
        if (!st && !c.optional) return st;
      }
      if constexpr (CodeMember != nullptr) {
        // The page's code is copied into every row: each copy counts.
        QUOTE_TRY(budget::Text(code->size()));
        slot.*CodeMember = *code;
      }
    }
    return {};
  }

  Status appendRuns(marketwire::HxPage& page, const std::string* code, int64_t begin, int64_t count) {
    // Readers per column for this page; an optional column none of whose
    // cells can be read is left at its default, like an absent one.
    std::array<PageColumnReader, kN> readers{};
    std::array<bool, kN> used{};
    for (size_t i = 0; i < kN; ++i) {
      if (!present_[i]) continue;
      readers[i] = pageColumnReader(page, metas_[i], valueOf(Columns[i].read));
      used[i] = !(Columns[i].optional && readers[i].cell == PageColumnReader::Cell::kNone);
    }
    bool keepWire = keepWire_;
    if constexpr (kWire) {
      if (keepWire) startWire(readers, used, count);
    }
    const int64_t end = begin + count;
    for (int64_t first = begin; first < end; first += kRun) {
      const int64_t n = std::min(kRun, end - first);
      QUOTE_TRY(budget::Steps(static_cast<size_t>(n)));
      bool clean = true;
      for (size_t i = 0; i < kN && clean; ++i) {
        if (!used[i]) continue;
        const int64_t bad = isFloat(i) ? readPageColumn(page, readers[i], first, n, floats_[kSlot[i]].data())
                                       : readPageColumn(page, readers[i], first, n, ints_[kSlot[i]].data());
        clean = bad == n;
      }
      if (!clean) {
        keepWire = false;  // these rows' cells are read one by one
        QUOTE_TRY(appendCells(page, first, n, code));
        continue;
      }
      if constexpr (kWire) {
        if (keepWire) keepWords(page, readers, used, first - begin, first, n);
      }
      if constexpr (CodeMember != nullptr) QUOTE_TRY(budget::Text(static_cast<uint64_t>(n) * code->size()));
      for (int64_t r = 0; r < n; ++r) {
        T rec{};
        setColumns(rec, r, used, std::make_index_sequence<kN>{});
        if constexpr (CodeMember != nullptr) rec.*CodeMember = *code;
        items_.items.push_back(std::move(rec));
      }
    }
    wireOk_ = keepWire;
    return {};
  }

  // The wire columns of this append: one per float column, of the kind its
  // reader gives (kNone for an unused column, whose member keeps its default).
  void startWire(const std::array<PageColumnReader, kN>& readers, const std::array<bool, kN>& used, int64_t count) {
    wire_.rows = static_cast<size_t>(count);
    wire_.columns = kFloats;
    wire_.mapped_table = nullptr;
    for (size_t i = 0; i < kN; ++i) {
      if (!isFloat(i)) continue;
      wire_.members[kSlot[i]] = Columns[i].number;
      wire_.kinds[kSlot[i]] = used[i] ? wireKindOf(readers[i]) : WireKind::kNone;
    }
    words_.resize(kFloats * static_cast<size_t>(count));
    wire_.words = words_.data();
  }
  void keepWords(const marketwire::HxPage& page, const std::array<PageColumnReader, kN>& readers,
                 const std::array<bool, kN>& used, int64_t at, int64_t first, int64_t n) {
    for (size_t i = 0; i < kN; ++i) {
      if (!isFloat(i) || !used[i]) continue;
      (void)readPageWords(page, readers[i], first, n, words_.data() + kSlot[i] * wire_.rows + at);
    }
  }

  template <size_t... I>
  void setColumns(T& rec, int64_t r, const std::array<bool, kN>& used, std::index_sequence<I...>) const {
    (setColumn<I>(rec, r, used[I]), ...);
  }
  template <size_t I>
  void setColumn(T& rec, int64_t r, bool used) const {
    if (!used) return;
    if constexpr (isFloat(I)) {
      constexpr auto set = Columns[I].set_float;
      set(rec, floats_[kSlot[I]][r]);
    } else if constexpr (Columns[I].read != Read::kString) {
      constexpr auto set = Columns[I].set_integer;
      set(rec, ints_[kSlot[I]][r]);
    }
  }

  DecoderItems<T> items_;
  std::array<marketwire::HxFieldMeta, kN> metas_{};
  std::array<bool, kN> present_{};
  uint64_t layout_ = 0;
  bool ready_ = false;
  marketwire::HxCodeKey codeKey_{};
  std::string codeText_;
  // One run's values per column, by value kind.
  std::array<std::array<double, kRun>, kFloats> floats_;
  std::array<std::array<int64_t, kRun>, kInts> ints_;
  // Raw number cells of the last append (KeepWire).
  bool keepWire_ = false;
  bool wireOk_ = false;
  WireRows<T> wire_;
  std::vector<uint64_t> words_;
};

}  // namespace quote
