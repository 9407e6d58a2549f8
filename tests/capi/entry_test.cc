// The C entry points: bounded request reading, result codes, fixed texts.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quote_c.h"
#include "support/capi_helpers.h"

namespace quote {
namespace {

using testing::CallJson;

// The largest request accepted, in bytes. RequestSizeBound shows that one byte more is refused.
constexpr size_t kLimit = 1048576;

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::DisableRateLimit(); }
};

// A valid version request padded with blanks to exactly n bytes.
std::string PaddedVersion(size_t n) {
  // Blanks after the object are allowed, so padding changes the size and nothing else.
  std::string r = R"({"method":"version"})";
  r.resize(n, ' ');
  return r;
}

// A refusal is still a complete response. Call returns 0 and writes the size-limit message when
// the buffer can hold it.
TEST_F(EntryTest, RequestSizeBound) {
  std::string at = PaddedVersion(kLimit);
  EXPECT_EQ(CallJson(at).rfind(R"({"ok":true,"data":{"abi_version":"2.0.0")", 0), 0u);

  std::string over = PaddedVersion(kLimit + 1);
  const std::string too_long =
      R"({"ok":false,"error":{"code":"invalid_request","message":"request exceeds the size limit"}})";
  EXPECT_EQ(CallJson(over), too_long);
  std::vector<char> buf(256, 'x');
  EXPECT_EQ(Call(over.data(), buf.data(), static_cast<int>(buf.size())), 0);
  EXPECT_EQ(std::string(buf.data()), too_long);
}

// A null request gets its own message, unlike an empty one, and FreeResult accepts null. Empty
// text and invalid UTF-8 share the UTF-8 message.
TEST_F(EntryTest, NullAndEmptyRequests) {
  char* out = CallAlloc(nullptr);
  EXPECT_STREQ(out, R"({"ok":false,"error":{"code":"invalid_request","message":"input is required"}})");
  FreeResult(out);
  FreeResult(nullptr);

  EXPECT_EQ(CallJson(""),
            R"({"ok":false,"error":{"code":"invalid_request","message":"request must be valid UTF-8 JSON within the size limit"}})");
  EXPECT_EQ(CallJson("{\"method\":\"\xff\"}"),
            R"({"ok":false,"error":{"code":"invalid_request","message":"request must be valid UTF-8 JSON within the size limit"}})");

  // Bytes after the first NUL are not part of the request.
  std::string with_tail = std::string(R"({"method":"version"})") + '\0' + "garbage";
  std::vector<char> buf(512);
  ASSERT_EQ(Call(with_tail.data(), buf.data(), static_cast<int>(buf.size())), 0);
  EXPECT_EQ(std::string(buf.data()).rfind(R"({"ok":true)", 0), 0u);
}

// Traced: -2 is returned for a null request, a null buffer or a size of zero or less. -1 is
// returned when the buffer equals the response length, leaving no room for the NUL. In both cases
// the buffer is untouched, and one more byte gives 0.
TEST_F(EntryTest, CallResultCodesLeaveBufferUntouched) {
  std::string req = R"({"method":"version"})";
  std::vector<char> buf(64, 'x');
  const std::vector<char> pristine = buf;
  EXPECT_EQ(Call(nullptr, buf.data(), 64), -2);
  EXPECT_EQ(Call(req.data(), nullptr, 64), -2);
  EXPECT_EQ(Call(req.data(), buf.data(), 0), -2);
  EXPECT_EQ(Call(req.data(), buf.data(), -5), -2);
  EXPECT_EQ(buf, pristine);

  std::string response = CallJson(req);
  int exact = static_cast<int>(response.size());
  std::vector<char> small(static_cast<size_t>(exact), 'y');
  EXPECT_EQ(Call(req.data(), small.data(), exact), -1);
  EXPECT_EQ(small, std::vector<char>(static_cast<size_t>(exact), 'y'));

  std::vector<char> fits(static_cast<size_t>(exact) + 1, 'y');
  EXPECT_EQ(Call(req.data(), fits.data(), exact + 1), 0);
  EXPECT_EQ(std::string(fits.data()), response);
}

// Eight threads alternate between two methods with the limiter off. Each response must start with
// the ok member and end with its closing brace, so no response is cut short or mixed with another.
TEST_F(EntryTest, ConcurrentCallsGetWholeResponses) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      std::string req = (i % 2 == 0) ? R"({"method":"methods"})" : R"({"method":"version"})";
      std::vector<char> buf(8192);
      if (Call(req.data(), buf.data(), static_cast<int>(buf.size())) == 0) got[i] = buf.data();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : got) {
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), '}');
    EXPECT_EQ(s.rfind(R"({"ok":)", 0), 0u);
  }
}

}  // namespace
}  // namespace quote
