// The decompressors draw from the call's budget: their output counts toward
// the reply's decoded bytes before it is reserved, and a long stream ends at
// the call's deadline.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/codec/lzp1.h"
#include "internal/codec/unzip3.h"
#include "internal/codec/zlib.h"
#include "internal/support/budget.h"
#include "support/codec_encoders.h"

namespace quote::codec {
namespace {

struct Codec {
  std::string name;
  std::string stream;
  std::function<Status(std::string& out, Bytes in)> decode;
};

// Streams of a few chunks of output each (the decoders look at the deadline
// once per chunk).
std::vector<Codec> codecs() {
  std::string data(200'000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) ^ (i >> 5));
  const Bytes b = AsBytes(data);
  return {
      {"unzip3", testing::EncodeUnzip3(b, true),
       [](std::string& out, Bytes in) -> Status {
         auto r = DecodeUnzip3AtInto(out, in, 0);
         if (!r) return r.error();
         return {};
       }},
      // One token: a run of extended counts as long as the output.
      {"unzip3 run", testing::EncodeUnzip3(AsBytes(std::string(200'000, '\0'))),
       [](std::string& out, Bytes in) -> Status {
         auto r = DecodeUnzip3AtInto(out, in, 0);
         if (!r) return r.error();
         return {};
       }},
      {"lzp1", testing::EncodeLZP1(b, true), [](std::string& out, Bytes in) { return DecodeLZP1Into(out, in); }},
      {"zlib", testing::ZlibCompress(b, 1),
       [](std::string& out, Bytes in) -> Status {
         auto r = ZlibDecompressInto(out, in);
         if (!r) return r.error();
         return {};
       }},
  };
}

TEST(CodecBudgetTest, OutputCountsTowardTheReplyBeforeItIsReserved) {
  for (const Codec& c : codecs()) {
    budget::Scope scope(Context::Background());
    ASSERT_TRUE(budget::DecodedBytes(budget::kMaxDecodedBytes - 1000).has_value());
    std::string out;
    Status st = c.decode(out, AsBytes(c.stream));
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(Is(st.error(), budget::ErrReplyTooLarge)) << c.name << ": " << st.error().message();
    // unzip3 and LZP1 count what the stream declares before their buffer;
    // zlib stops after its first chunk of output.
    EXPECT_LT(out.capacity(), size_t{1} << 17) << c.name;
  }
  for (const Codec& c : codecs()) {  // the same streams within the limits
    budget::Scope scope(Context::Background());
    std::string out;
    EXPECT_TRUE(c.decode(out, AsBytes(c.stream))) << c.name;
    EXPECT_GE(budget::Current().bytes, 200'000u) << c.name;
  }
}

TEST(CodecBudgetTest, AnEndedCallStopsTheDecode) {
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  for (const Codec& c : codecs()) {
    {
      budget::Scope scope(ended);
      std::string out;
      Status st = c.decode(out, AsBytes(c.stream));
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(Is(st.error(), ErrCanceled)) << c.name << ": " << st.error().message();
    }
    std::string out;  // no budget installed: nothing ends early
    EXPECT_TRUE(c.decode(out, AsBytes(c.stream))) << c.name;
  }
}

}  // namespace
}  // namespace quote::codec
