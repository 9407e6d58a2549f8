// One hx page payload through the page view (every accessor on every field of
// the first rows) and through the materialising reader. The first byte holds
// the compressed-rows and subscription flags.
#include "internal/marketwire/hx_file.h"
#include "internal/marketwire/hx_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool compressed = data[0] & 1;
  const bool subscription = data[0] & 2;
  quote::Bytes payload(data + 1, size - 1);

  quote::marketwire::HxPage page;
  std::string scratch;
  if (quote::marketwire::BuildHxPageInto(page, compressed, payload, subscription, scratch).has_value()) {
    (void)page.CodeKey();
    const int64_t rows = page.row_count < 16 ? page.row_count + 1 : 16;
    for (const auto& [id, meta] : *page.fields) {
      for (int64_t r = -1; r < rows; ++r) {
        (void)page.Uint32WithMeta(r, meta);
        (void)page.Uint64WithMeta(r, meta);
        (void)page.Int64WithMeta(r, meta);
        (void)page.Float64WithMeta(r, meta);
        (void)page.HxLongWithMeta(r, meta);
        (void)page.Int32Float64WithMeta(r, meta);
        (void)page.String(r, id);
      }
    }
  }
  quote::marketwire::HxFile hx;
  if (hx.ParsePage(compressed, payload, subscription).has_value()) {
    (void)hx.AppendPage(compressed, payload, subscription);
  }
  return 0;
}
