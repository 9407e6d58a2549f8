// Cloud file store replies: the wire reader, the upload and download replies
// and the block snapshot built from a download (nested ids, values, names and
// list strings). A value or an error, never a crash or an overread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/cloud/client.h"
#include "internal/cloud/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace quote::cloud;
  (void)parseWireFields(body);
  (void)unmarshalUploadResponse(body);
  (void)unmarshalEntityFileValue(body);
  (void)unmarshalBlockOrderValue(body);
  auto download = unmarshalDownloadResponse(body);
  if (download) {
    CloudResponse resp;
    resp.http_status = 200;
    resp.status_code = download->code;
    resp.version = download->version;
    resp.files = std::move(download->files);
    (void)parseBlockSnapshot(resp);
  }
  return 0;
}
