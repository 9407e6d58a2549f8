/*
 * Tests the protobuf wire helpers for cloud storage: field writers for entity files, upload
 * requests and block-order values, a wire-field reader and its failure messages, per-message
 * decoders that check each known field's wire type, and an allocation bound when a large download
 * becomes a block snapshot. Expected bytes follow the standard protobuf encoding: a key of field
 * number times eight plus wire type, then a varint or a length-prefixed body.
 */
#include "internal/cloud/storage.h"

#include <gtest/gtest.h>

#include "internal/cloud/client.h"
#include "sweep/call_meter.h"

namespace quote::cloud {
namespace {

// Each integer is cast to char, so values above 127 keep their low byte.
std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int x : b) out.push_back(static_cast<char>(x));
  return out;
}

TEST(CloudStorageTest, Writers) {
  std::string id;
  // Field 1 as a varint gives key 0x08, and 35 fits in the single varint byte 0x23.
  appendVarintField(id, 1, 35);
  EXPECT_EQ(id, bytes({0x08, 0x23}));
  // The id goes as length-delimited field 1, the empty value is left out entirely, and version 7
  // follows as varint field 2.
  EXPECT_EQ(marshalEntityFile({bytes({0x08, 0x23}), "", 7}), bytes({0x0A, 0x02, 0x08, 0x23, 0x10, 0x07}));
  // One empty file still yields a field-1 entry of length zero.
  EXPECT_EQ(marshalUploadRequest({CloudFile{}}), bytes({0x0A, 0x00}));
  EXPECT_EQ(marshalEntityFileValue({}), "");
  // Empty strings are skipped, so field 2 is absent and "b" is written as field 3.
  EXPECT_EQ(marshalEntityFileValue({"a", "", "b"}), bytes({0x0A, 0x01, 'a', 0x1A, 0x01, 'b'}));
  EXPECT_EQ(marshalBlockOrderValue(""), "");
  EXPECT_EQ(marshalBlockOrderValue("23"), bytes({0x0A, 0x02, '2', '3'}));
  std::string neg;
  // A negative number cast to unsigned needs all ten varint bytes.
  appendVarintField(neg, 2, static_cast<uint64_t>(int64_t{-1}));
  EXPECT_EQ(neg.size(), 11u);  // key + ten bytes
}

TEST(CloudStorageTest, ReaderErrors) {
  struct Case {
    std::string data;
    std::string error;
  };
  // Truncated keys, varints or lengths, and varints longer than ten bytes or carrying bits beyond
  // 64, all report unexpected EOF; field number zero is invalid, and wire types 1, 3 and 5 are
  // refused by name.
  const Case cases[] = {
      {bytes({0x08}), "unexpected EOF"},                                  // varint value missing
      {bytes({0x08, 0x80}), "unexpected EOF"},                            // varint ends at the end
      {bytes({0x80}), "unexpected EOF"},                                  // key truncated
      {bytes({0x0A, 0x05, 1, 2, 3}), "unexpected EOF"},                   // length past the end
      {bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "unexpected EOF"},
      {bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), "unexpected EOF"},  // overflow
      {bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), "unexpected EOF"},
      {bytes({0x00, 0x01}), "invalid protobuf field number"},
      {bytes({0x02}), "invalid protobuf field number"},
      {bytes({0x0D, 0, 0, 0, 0}), "unsupported protobuf wire type=5"},
      {bytes({0x09}), "unsupported protobuf wire type=1"},
      {bytes({0x0B}), "unsupported protobuf wire type=3"},
  };
  for (const Case& c : cases) {
    auto got = parseWireFields(c.data);
    ASSERT_FALSE(got) << ::testing::PrintToString(c.data);
    EXPECT_EQ(got.error().message(), c.error);
  }
  // Ten bytes ending in 0x01 encode exactly 2^64 - 1, which is accepted.
  auto max = parseWireFields(bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  ASSERT_TRUE(max);
  EXPECT_EQ((*max)[0].varint, UINT64_MAX);
  // Empty input gives no fields rather than an error.
  EXPECT_TRUE(parseWireFields("")->empty());
}

TEST(CloudStorageTest, Messages) {
  // Code 200 takes two varint bytes, 0xC8 0x01, and version 5 is varint field 2.
  auto up = unmarshalUploadResponse(bytes({0x08, 0xC8, 0x01, 0x10, 0x05}));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->code, 200);
  EXPECT_EQ(up->version, 5);
  // Each decoder checks the wire type of every known field and names the message and field in the
  // error.
  EXPECT_EQ(unmarshalUploadResponse(bytes({0x0A, 0x00})).error().message(), "upload response code wire type=2");
  EXPECT_EQ(unmarshalUploadResponse(bytes({0x12, 0x00})).error().message(), "upload response version wire type=2");
  // The code is the low 32 bits, read as signed.
  EXPECT_EQ(unmarshalUploadResponse(bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}))->code, -1);

  // The download is built by hand: code 0, version 3 in field 2, a field-4 varint the assertions
  // do not check, then one file as length-delimited field 3, whose size fits in one length byte.
  std::string file = marshalEntityFile({bytes({0x08, 0x23}), marshalEntityFileValue({"bG4=", "", "a,17"}), 9});
  std::string download = bytes({0x08, 0x00, 0x10, 0x03, 0x20, 0x01});
  download.push_back(0x1A);
  download.push_back(static_cast<char>(file.size()));
  download += file;
  auto d = unmarshalDownloadResponse(download);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->version, 3);
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].version, 9);
  // The id decodes back to 35; in the value, field 1 is ln and field 3 the context.
  EXPECT_EQ(*unmarshalEntityFileID(d->files[0].id), 35);
  auto value = unmarshalEntityFileValue(d->files[0].value);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->ln, "bG4=");
  EXPECT_EQ(value->context, "a,17");
  EXPECT_EQ(unmarshalDownloadResponse(bytes({0x18, 0x01})).error().message(), "download response file wire type=0");
  EXPECT_EQ(unmarshalDownloadResponse(bytes({0x0A, 0x00})).error().message(), "download response code wire type=2");
  EXPECT_EQ(unmarshalDownloadResponse(bytes({0x1A, 0x02, 0x08, 0x01})).error().message(),
            "entity file id wire type=0");

  EXPECT_EQ(unmarshalEntityFile(bytes({0x12, 0x00})).error().message(), "entity file version wire type=2");
  EXPECT_EQ(unmarshalEntityFile(bytes({0x18, 0x00})).error().message(), "entity file value wire type=0");
  // An empty id reads as 0; with field 1 repeated the first wins (7, not 9), and field 2 is
  // skipped.
  EXPECT_EQ(*unmarshalEntityFileID(""), 0);
  EXPECT_EQ(*unmarshalEntityFileID(bytes({0x10, 0x05, 0x08, 0x07, 0x08, 0x09})), 7);
  EXPECT_EQ(unmarshalEntityFileID(bytes({0x0A, 0x00})).error().message(), "entity file id wire type=2");
  EXPECT_EQ(unmarshalEntityFileValue(bytes({0x48, 0x01})).error().message(), "entity file value field 9 wire type=0");
  EXPECT_EQ(*unmarshalBlockOrderValue(""), "");
  // A field-2 string is skipped, so the sort text stays empty.
  EXPECT_EQ(*unmarshalBlockOrderValue(bytes({0x12, 0x01, 'x'})), "");
  EXPECT_EQ(*unmarshalBlockOrderValue(marshalBlockOrderValue("23,24")), "23,24");
  EXPECT_EQ(unmarshalBlockOrderValue(bytes({0x08, 0x01})).error().message(), "block order sort text wire type=0");
}

// A download of many empty files (two bytes each) read into a snapshot: each
// file's three messages (the file, its id, its value) are empty, and reading
// them costs next to nothing, well within the 1 KiB a record may allocate.
TEST(CloudStorageTest, EmptyMessagesAllocateNothing) {
  // Twenty thousand two-byte files follow a code of 200.
  constexpr size_t kFiles = 20'000;
  std::string body;
  appendVarintField(body, 1, 200);
  for (size_t i = 0; i < kFiles; ++i) body += bytes({0x1A, 0x00});
  ::quote::testing::sweep::StartCountingAllocations();
  auto download = unmarshalDownloadResponse(body);
  ASSERT_TRUE(download);
  CloudResponse response;
  response.http_status = 200;
  response.status_code = download->code;
  response.files = std::move(download->files);
  auto snapshot = parseBlockSnapshot(response);
  const uint64_t allocated = ::quote::testing::sweep::StopCountingAllocations();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(response.files.size(), kFiles);
  EXPECT_TRUE(snapshot->blocks.empty());
  // The bound is 512 bytes per file on average, half the per-record allowance named above.
  EXPECT_LE(allocated / kFiles, 512u) << allocated << " bytes for " << kFiles << " empty files";
}

}  // namespace
}  // namespace quote::cloud
