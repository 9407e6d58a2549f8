// The cell-by-cell reading of a column table (every cell through the checked
// page accessors, one record per row), which the table decoders' column runs
// must match: the same records bit for bit and the same error.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "quote/decode/hx_columns.h"

namespace quote::fuzzref {

template <typename T, const auto& Columns, auto CodeMember = nullptr>
class cellTableDecoder final : public HxPageDecoder<T> {
  static constexpr size_t kN = std::size(Columns);

 public:
  Status AppendHxPage(marketwire::HxPage& page) override {
    if (!ready_ || (page.LayoutID() != 0 && page.LayoutID() != layout_)) {
      ready_ = false;
      for (size_t i = 0; i < kN; ++i) {
        auto meta = page.Meta(Columns[i].id);
        present_[i] = meta.has_value();
        if (meta) {
          metas_[i] = *meta;
        } else if (!Columns[i].optional) {
          return Error::New("field " + std::to_string(Columns[i].id) + " missing");
        }
      }
      layout_ = page.LayoutID();
      ready_ = true;
    }
    std::string code;
    if constexpr (CodeMember != nullptr) code = cachedCodeString(page, codeKey_, codeText_);
    return items_.appendPageRows(page, [&](int64_t row, T& slot) -> Status {
      for (size_t i = 0; i < kN; ++i) {
        if (!present_[i]) continue;
        Status st = Columns[i].from_page(page, row, metas_[i], Columns[i].id, slot);
        if (!st && !Columns[i].optional) return st;
      }
      if constexpr (CodeMember != nullptr) slot.*CodeMember = code;
      return {};
    });
  }
  void Reset() override { items_.Reset(); }
  std::vector<T>& Result() override { return items_.Result(); }

 private:
  DecoderItems<T> items_;
  std::array<marketwire::HxFieldMeta, kN> metas_{};
  std::array<bool, kN> present_{};
  uint64_t layout_ = 0;
  bool ready_ = false;
  marketwire::HxCodeKey codeKey_{};
  std::string codeText_;
};

// Traps unless both outcomes agree; `same` compares two records.
template <typename T, typename Same>
void expectSameRows(const Status& got, const std::vector<T>& gotRows, const Status& want,
                    const std::vector<T>& wantRows, Same&& same) {
  if (got.has_value() != want.has_value()) __builtin_trap();
  if (!got.has_value()) {
    if (got.error().message() != want.error().message()) __builtin_trap();
    return;
  }
  if (gotRows.size() != wantRows.size()) __builtin_trap();
  for (size_t i = 0; i < gotRows.size(); ++i) {
    if (!same(gotRows[i], wantRows[i])) __builtin_trap();
  }
}

// Records of numbers only: byte for byte (NaN payloads included).
template <typename T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace quote::fuzzref
