// Session methods and K-lines end to end: CallAlloc against a loopback quote
// server (and the fake authentication service for password logins).
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capi/session.h"
#include "internal/auth/endpoints.h"
#include "internal/support/context.h"
#include "internal/protocol/routing.h"
#include "quote/core/session_file.h"
#include "support/capi_helpers.h"
#include "support/fake_auth_server.h"
#include "support/fake_quote_server.h"
#include "support/kline_fixtures.h"
#include "support/session_fixtures.h"

namespace quote {
namespace {

using testing::CallJson;
using testing::FakeQuoteServer;
using testing::FakeStep;

constexpr const char* kNotAuthenticated =
    R"({"ok":false,"error":{"code":"not_authenticated","message":"authentication is required"}})";

class SessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::DisableRateLimit();
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    for (const char* name : {"", "zhu", "fu"}) protocol::setAddressOverrideForTesting(name, "127.0.0.1", quote_.port());
  }
  void TearDown() override {
    CallJson(R"({"method":"_close"})");
    protocol::clearAddressOverridesForTesting();
    auth::SetServiceURLOverrideForTesting({});
  }

  std::string Params(const std::string& extra = "") const {
    return R"({"session_dir":")" + dir_ + "\"" + extra + "}";
  }
  std::string Call(const std::string& method, const std::string& params) const {
    return CallJson(R"({"method":")" + method + R"(","params":)" + params + "}");
  }
  std::string SessionFile() const { return dir_ + "/account.session"; }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The names in the session directory.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  void SaveSession(const std::string& account) {
    ASSERT_TRUE(testing::WriteSavedSession(dir_, account));
  }

  static std::string Status(bool authenticated, bool saved) {
    return std::string(R"({"ok":true,"data":{"abi_version":"2.0.0","authenticated":)") +
           (authenticated ? "true" : "false") + R"(,"session_saved":)" + (saved ? "true" : "false") + "}}";
  }

  FakeQuoteServer quote_;
  testing::TempDir tmp_;
  std::string dir_;
};

TEST_F(SessionE2E, SavedSessionCloseRestoreLogout) {
  EXPECT_EQ(Call("auth", Params()),
            R"({"ok":false,"error":{"code":"session_unavailable","message":"login credentials or a saved session are unavailable"}})");
  SaveSession("alice");
  EXPECT_EQ(Call("auth", Params()), Status(true, true));
  EXPECT_EQ(quote_.authenticated(), 1u);
  // Installed: a second saved-session auth answers at once.
  EXPECT_EQ(Call("auth", Params()), Status(true, true));
  EXPECT_EQ(quote_.authenticated(), 1u);

  EXPECT_EQ(CallJson(R"({"method":"account_permissions"})"),
            R"({"ok":true,"data":{"loaded":true,"a_stock_level2":true,"a_stock_extended_level2":true,)"
            R"("hong_kong_level2":false,"ai_intraday_top_bottom":false,"magic_wave":false,"main_capital":false,)"
            R"("us_stock_realtime":true,"cme_realtime":false,"cbot_realtime":false,"comex_realtime":false,)"
            R"("nymex_realtime":false}})");

  EXPECT_EQ(Call("_close", Params()), R"({"ok":true,"data":{"authenticated":false,"session_deleted":false}})");
  EXPECT_EQ(CallJson(R"({"method":"account_permissions"})"), kNotAuthenticated);
  EXPECT_EQ(Call("auth", Params()), Status(true, true));
  EXPECT_EQ(Call("logout", Params()), R"({"ok":true,"data":{"authenticated":false,"session_deleted":true}})");
  EXPECT_FALSE(std::filesystem::exists(SessionFile()));
}

// auth answers the status of the client it installed, even when a _close
// takes the call lock the moment auth lets it go: the hook runs another
// thread's _close to its end between auth's release of the lock and its answer.
TEST_F(SessionE2E, AuthAnswersTheClientItInstalledWhenACloseFollowsAtOnce) {
  testing::FakeAuthServer auth_server;
  auth_server.SetAccount("user", "pw");
  auth::ServiceURLOverride o;
  o.auth_base_url = auth_server.BaseURL();
  auth::SetServiceURLOverrideForTesting(o);
  SaveSession("alice");

  static std::atomic<int> closes{0};
  struct HookGuard {
    HookGuard() {
      capi::setAuthUnlockedHookForTesting([] {
        std::thread([] {
          CallJson(R"({"method":"_close"})");
          ++closes;
        }).join();
      });
    }
    ~HookGuard() { capi::setAuthUnlockedHookForTesting(nullptr); }
  } hook;
  const struct {
    const char* branch;
    std::string params;
  } cases[] = {
      {"saved session", Params()},
      {"account", Params(R"(,"username":"user","password":"pw")")},
  };
  for (const auto& c : cases) {
    closes = 0;
    EXPECT_EQ(Call("auth", c.params), Status(true, true)) << c.branch;
    EXPECT_EQ(closes, 1) << c.branch;
    // The close came after the login: the client is gone again.
    EXPECT_EQ(CallJson(R"({"method":"account_permissions"})"), kNotAuthenticated) << c.branch;
  }
}

TEST_F(SessionE2E, RefusedSavedSessionIsUnavailable) {
  SaveSession("alice");
  quote_.SetVerifyCode(7);
  EXPECT_EQ(Call("auth", Params()),
            R"({"ok":false,"error":{"code":"session_unavailable","message":"login credentials or a saved session are unavailable"}})");
  EXPECT_EQ(CallJson(R"({"method":"account_permissions"})"), kNotAuthenticated);
}

TEST_F(SessionE2E, PasswordLoginSavesSession) {
  testing::FakeAuthServer auth_server;
  auth_server.SetAccount("user", "pass word");
  auth::ServiceURLOverride o;
  o.auth_base_url = auth_server.BaseURL();
  auth::SetServiceURLOverrideForTesting(o);

  EXPECT_EQ(Call("auth", Params(R"(,"username":"user","password":"wrong")")),
            R"({"ok":false,"error":{"code":"auth_failed","message":"request could not be completed"}})");
  // The login sends both trimmed; the inner space stays.
  EXPECT_EQ(Call("auth", Params(R"(,"username":" user ","password":" pass word ")")), Status(true, true));
  EXPECT_EQ(auth_server.LastDecryptedAccount(), "user");
  EXPECT_EQ(auth_server.LastDecryptedPassword(), "pass word");
  EXPECT_TRUE(std::filesystem::exists(SessionFile()));
  struct stat st {};
  ASSERT_EQ(stat(SessionFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The saved file holds no password.
  std::ifstream in(SessionFile());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find("pass word"), std::string::npos);
}

constexpr const char* kAuthFailed =
    R"({"ok":false,"error":{"code":"auth_failed","message":"request could not be completed"}})";
constexpr std::string_view kTestPassport = "userid=700001|sid=36,1;88,1|M_hqdns=127.0.0.1:9601|signlength=4";
const std::string kTestSignature("\x01\xFF\x10\x7F", 4);

// A login reply's texts are checked against the sizes they can have before
// they enter the token: the public key's pubkey (carried, never read) and the
// whole passport, whose pieces after the signed part are not bounded by the
// auth pack. At the limit the login succeeds and is saved; one past it the
// login is refused and nothing is saved.
TEST_F(SessionE2E, LoginReplyTextsPastTheirSizesRefuseTheLogin) {
  testing::FakeAuthServer auth_server;
  auth_server.SetAccount("user", "pw");
  auth::ServiceURLOverride o;
  o.auth_base_url = auth_server.BaseURL();
  auth::SetServiceURLOverrideForTesting(o);
  // Many short pieces after the signed part, up to the given size.
  auto passport = [](size_t size) {
    std::string p(kTestPassport);
    while (p.size() + 4 <= size) p.append("|a=1");
    p.append(size - p.size(), 'x');
    return p;
  };
  const struct {
    const char* name;
    size_t pubkey;
    size_t passport;
    bool ok;
  } cases[] = {
      {"pubkey at its limit", auth::kMaxLoginFieldBytes, 0, true},
      {"pubkey past its limit", auth::kMaxLoginFieldBytes + 1, 0, false},
      {"passport at its limit", 0, auth::kMaxPassportBytes, true},
      {"passport past its limit", 0, auth::kMaxPassportBytes + 1, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(SessionFile());
    auth_server.SetPubkey(std::string(c.pubkey, 'k'));
    auth_server.SetPassport(c.passport == 0 ? std::string(kTestPassport) : passport(c.passport), kTestSignature);
    EXPECT_EQ(Call("auth", Params(R"(,"username":"user","password":"pw")")), c.ok ? Status(true, true) : kAuthFailed)
        << c.name;
    EXPECT_EQ(std::filesystem::exists(SessionFile()), c.ok) << c.name;
    Call("_close", Params());
  }
}

// session_saved is true only for a file the library restores: a token whose
// file would pass the read limit (the JSON form writes '<' as six bytes) is
// not written, and the file of an earlier login, kept as it was, does not
// stand in for it.
TEST_F(SessionE2E, SessionSavedOnlyForAFileTheLibraryRestores) {
  testing::FakeAuthServer auth_server;
  auth_server.SetAccount("user", "pw");
  auth::ServiceURLOverride o;
  o.auth_base_url = auth_server.BaseURL();
  auth::SetServiceURLOverrideForTesting(o);
  auto login = [&](size_t escaped, size_t plain) {
    auth_server.SetPassport(std::string(kTestPassport) + "|x=" + std::string(escaped, '<') + std::string(plain, 'a'),
                            kTestSignature);
    return Call("auth", Params(R"(,"username":"user","password":"pw")"));
  };
  ASSERT_EQ(login(0, 0), Status(true, true));
  const auto room = static_cast<size_t>(kAuthTokenFileLimit) - std::filesystem::file_size(SessionFile());
  const size_t escaped = room / 6;
  const size_t plain = room % 6;
  Call("_close", Params());
  std::filesystem::remove(SessionFile());  // or the next auth restores it

  ASSERT_EQ(login(escaped, plain), Status(true, true));
  EXPECT_EQ(std::filesystem::file_size(SessionFile()), static_cast<uintmax_t>(kAuthTokenFileLimit));
  Call("_close", Params());
  const size_t before = quote_.authenticated();
  EXPECT_EQ(Call("auth", Params()), Status(true, true));  // restored from the file
  EXPECT_EQ(quote_.authenticated(), before + 1);
  Call("_close", Params());

  // Another account's file, which this login would replace: it stays.
  SaveSession("alice");
  const std::string alice = ReadFile(SessionFile());
  EXPECT_EQ(login(escaped, plain + 1), Status(true, false));
  EXPECT_EQ(ReadFile(SessionFile()), alice);
  Call("_close", Params());
  EXPECT_EQ(Call("auth", Params()), Status(true, true));  // alice's session
}

// Takes the write permission bits into account on this thread even for root
// (whose CAP_DAC_OVERRIDE otherwise writes anywhere), and gives it back. A
// call runs on its caller's thread, so the save inside auth sees the bits.
class PermissionBitsApply {
 public:
  PermissionBitsApply() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) lowered[0].effective &= ~(1u << cap);
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~PermissionBitsApply() {
    if (lowered_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  PermissionBitsApply(const PermissionBitsApply&) = delete;
  PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

// A save that fails leaves the earlier session file as it was and no
// temporary file behind, and the login answers session_saved false: writes
// that fail (a file-size limit, as on a full disk), a directory whose entries
// cannot change (the earlier file can be neither replaced nor removed), and
// an entry "account.session" that is a directory.
TEST_F(SessionE2E, FailedSaveKeepsTheEarlierFileAndAnswersNotSaved) {
  testing::FakeAuthServer auth_server;
  auth_server.SetAccount("user", "pw");
  auth::ServiceURLOverride o;
  o.auth_base_url = auth_server.BaseURL();
  auth::SetServiceURLOverrideForTesting(o);
  const std::string login = Params(R"(,"username":"user","password":"pw")");

  {  // Writes past 64 bytes fail with EFBIG (the signal they raise ignored).
    SaveSession("alice");
    const std::string alice = ReadFile(SessionFile());
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const std::string answer = Call("auth", login);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(answer, Status(true, false));
    EXPECT_EQ(ReadFile(SessionFile()), alice);
    EXPECT_EQ(Entries(), std::vector<std::string>{"account.session"});
    Call("_close", Params());
    EXPECT_EQ(Call("auth", Params()), Status(true, true));  // alice's session, as saved
    Call("_close", Params());
  }
  {  // An entry of that name that is a directory (with an entry of its own).
    std::filesystem::remove(SessionFile());
    std::filesystem::create_directories(SessionFile() + "/kept");
    EXPECT_EQ(Call("auth", login), Status(true, false));
    EXPECT_TRUE(std::filesystem::is_directory(SessionFile() + "/kept"));
    EXPECT_EQ(Entries(), std::vector<std::string>{"account.session"});
    // A status without a login reads the entry's existence, whatever it holds.
    EXPECT_EQ(Call("auth", Params()), Status(true, true));
    Call("_close", Params());
    std::filesystem::remove_all(SessionFile());
  }
  {  // A directory whose entries cannot change: the earlier file can be
     // neither replaced nor removed.
    SaveSession("alice");
    const std::string alice = ReadFile(SessionFile());
    ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
    std::string answer;
    {
      PermissionBitsApply bits;
      // Only where the bits hold on this thread.
      const std::string probe = dir_ + "/probe";
      if (const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600); fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
      } else {
        answer = Call("auth", login);
      }
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    if (answer.empty()) GTEST_SKIP() << "permission bits do not stop this process's writes";
    EXPECT_EQ(answer, Status(true, false));
    EXPECT_EQ(ReadFile(SessionFile()), alice);
    EXPECT_EQ(Entries(), std::vector<std::string>{"account.session"});
  }
}

// A reply element of 200,000 attributes (the XML parser's work on one element
// grows with the square of its attributes) ends the login well within the
// call's deadline, and the call lock is free again.
TEST_F(SessionE2E, ReplyOfManyAttributesEndsTheLoginWithinItsDeadline) {
  testing::FakeAuthServer auth_server;
  auth_server.SetAccount("bob", "pw");
  auth_server.SetFault(testing::FakeAuthServer::Step::kPublicKey, testing::FakeAuthServer::Fault::kWideItem);
  auth::ServiceURLOverride o;
  o.auth_base_url = auth_server.BaseURL();
  auth::SetServiceURLOverrideForTesting(o);

  const auto start = std::chrono::steady_clock::now();
  const std::string got = CallJson(R"({"method":"auth","params":)" + Params(R"(,"username":"bob","password":"pw")") +
                                   R"(,"timeout_ms":3000})");
  const auto took = std::chrono::steady_clock::now() - start;
  // A loaded machine may reach the deadline before the parse refuses the reply.
  EXPECT_TRUE(got == R"({"ok":false,"error":{"code":"auth_failed","message":"request could not be completed"}})" ||
              got == R"({"ok":false,"error":{"code":"timeout","message":"request timed out"}})")
      << got;
  EXPECT_LT(took, std::chrono::milliseconds(3000) + std::chrono::seconds(7));  // the deadline, generous slack
  EXPECT_EQ(CallJson(R"({"method":"account_permissions"})"), kNotAuthenticated);
}

TEST_F(SessionE2E, SessionRejectionDropsClient) {
  SaveSession("alice");
  ASSERT_EQ(Call("auth", Params()), Status(true, true));
  // The server drops the connection and then refuses the held token.
  quote_.SetVerifyCode(7);
  quote_.DropConnections();
  std::string req =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},"period":16384}})";
  EXPECT_EQ(CallJson(req),
            R"({"ok":false,"error":{"code":"session_rejected","message":"session was rejected; authenticate again"}})");
  EXPECT_EQ(CallJson(req), kNotAuthenticated);
  // Authenticating again works once the server accepts the session.
  quote_.SetVerifyCode(0);
  EXPECT_EQ(Call("auth", Params()), Status(true, true));
  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({testing::SyntheticKLineBars(2)})));
  EXPECT_EQ(CallJson(req).rfind(R"({"ok":true,"data":[)", 0), 0u);
}

TEST_F(SessionE2E, KLinesEndToEnd) {
  SaveSession("alice");
  ASSERT_EQ(Call("auth", Params()), Status(true, true));
  std::vector<testing::KLineBar> bars = testing::SyntheticKLineBars(3);
  bars[1].open = 0x80000000u;  // no value: written as null
  quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({{bars[0], bars[1]}, {bars[2]}})));
  std::string got = CallJson(
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"usha"},)"
      R"("start":-3,"end":0,"adjust":1,"period":16384},"timeout_ms":60000})");
  ASSERT_EQ(got.rfind(R"({"ok":true,"data":[{"time":1700000000,)", 0), 0u) << got;
  EXPECT_NE(got.find(R"({"time":1700000060,"open":null,)"), std::string::npos) << got;
  EXPECT_NE(got.find(R"({"time":1700000120,)"), std::string::npos) << got;
  auto texts = quote_.requestTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("id=210"), std::string::npos) << texts.back();

  // An empty reply is no data.
  testing::ReplyHead empty;
  quote_.Enqueue(FakeStep::Reply(testing::EncodeReplyBody(empty, {})));
  EXPECT_EQ(CallJson(R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},"period":16384}})"),
            R"({"ok":false,"error":{"code":"no_data","message":"no data is available"}})");
  // Caller text cannot add keys to the request text.
  EXPECT_EQ(CallJson(R"({"method":"list_security_k_lines","params":{"security":{"code":"600000&id=1","market":"USHA"}}})"),
            R"({"ok":false,"error":{"code":"query_failed","message":"request could not be completed"}})");
  // A stalled server runs into the deadline.
  quote_.Enqueue(FakeStep::Stall());
  EXPECT_EQ(CallJson(R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},"period":16384},"timeout_ms":300})"),
            R"({"ok":false,"error":{"code":"timeout","message":"request timed out"}})");
}

TEST_F(SessionE2E, UnresponsiveServerAnswersTimeoutOnEveryCall) {
  SaveSession("alice");
  ASSERT_EQ(Call("auth", Params()), Status(true, true));
  // A stopped server: connections are still accepted but nothing is answered,
  // neither requests nor the auth pack of a reconnect.
  quote_.SetDefaultStep(FakeStep::Stall());
  quote_.StallAuth(true);
  const std::string req =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},"period":16384},"timeout_ms":300})";
  const std::string timeout = R"({"ok":false,"error":{"code":"timeout","message":"request timed out"}})";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CallJson(req), timeout) << "call " << i;
}

TEST_F(SessionE2E, FinishedCallsLeaveNoDeadlineBehind) {
  SaveSession("alice");
  ASSERT_EQ(Call("auth", Params()), Status(true, true));
  const size_t before = Context::DeadlineQueueSizeForTesting();
  for (int i = 0; i < 10000; ++i) {
    std::string got = CallJson(R"({"method":"account_permissions","timeout_ms":600000})");
    ASSERT_EQ(got.rfind(R"({"ok":true,)", 0), 0u) << got;
  }
  const std::string klines =
      R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},"period":16384},"timeout_ms":600000})";
  for (int i = 0; i < 20; ++i) {
    quote_.Enqueue(FakeStep::Reply(testing::KLineReplyBody({testing::SyntheticKLineBars(2)})));
    std::string got = CallJson(klines);
    ASSERT_EQ(got.rfind(R"({"ok":true,"data":[)", 0), 0u) << got;
  }
  EXPECT_LE(Context::DeadlineQueueSizeForTesting(), before);
}

TEST_F(SessionE2E, PublicCallsWaitForEachOtherUnderStress) {
  SaveSession("alice");
  ASSERT_EQ(Call("auth", Params()), Status(true, true));
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      const char* reqs[] = {R"({"method":"account_permissions"})", R"({"method":"version"})",
                            R"({"method":"methods"})",
                            R"({"method":"list_security_k_lines","params":{"security":{"code":"600000","market":"USHA"},"period":16384}})",
                            R"({"method":"nope"})", R"({"method":"auth","params":{"username":"x"}})"};
      for (int i = 0; i < 30; ++i) {
        std::string out = CallJson(reqs[(t + i) % 6]);
        if (out.rfind(R"({"ok":)", 0) != 0 || !json::ValidateReply(out)) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace quote

namespace quote {
namespace {

class QRCodeE2E : public SessionE2E {
 protected:
  void SetUp() override {
    SessionE2E::SetUp();
    auth::ServiceURLOverride o;
    o.auth_base_url = auth_.BaseURL();
    o.qr_base_url = qr_.BaseURL();
    auth::SetServiceURLOverrideForTesting(o);
    auth_.SetAccount("carol", "secret");
  }
  std::string QR(const std::string& extra = "") const {
    return Call("auth_qrcode", Params(R"(,"poll_interval_ms":500,"timeout_seconds":20)" + extra));
  }
  testing::FakeAuthServer auth_;
  testing::FakeQRServer qr_;
};

TEST_F(QRCodeE2E, CreatedThenAuthenticated) {
  qr_.SetPollReplies({{200, R"({"status":2})"}, {200, R"({"status":3,"account":"carol","password":"secret"})"}});
  std::string first = QR();
  ASSERT_EQ(first.rfind(R"({"ok":true,"data":{"authenticated":false,"image_url":"http)", 0), 0u) << first;
  // The job may have polled once before the first answer is written.
  EXPECT_TRUE(first.find(R"("state":"created")") != std::string::npos ||
              first.find(R"("state":"scanned")") != std::string::npos)
      << first;
  // The host polls the job, as a host would; the bound only ends a failed test.
  std::string last;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    last = QR();
    if (last == Status(true, true)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(last, Status(true, true));
  EXPECT_EQ(CallJson(R"({"method":"account_permissions"})").rfind(R"({"ok":true,"data":{"loaded":)", 0), 0u);
}

// Replies nested half a million levels deep (within the reply size limit)
// fail the login instead of the host process.
TEST_F(QRCodeE2E, DeeplyNestedRepliesFailTheLogin) {
  const std::string deep = std::string(520000, '[') + std::string(520000, ']');
  qr_.SetCreateReply({200, deep});
  std::string created = QR();
  EXPECT_EQ(created.rfind(R"({"ok":false,"error":{"code":"qr_auth_failed")", 0), 0u) << created;
  EXPECT_EQ(Call("auth_qrcode", R"({"cancel":true})").rfind(R"({"ok":true,)", 0), 0u);

  qr_.SetCreateReply({200, R"({"qrid":"q1"})"});
  qr_.SetPollReplies({{200, std::string(520000, '{') + std::string(520000, '}')}});
  std::string first = QR();
  ASSERT_NE(first.find(R"("state":"created")"), std::string::npos) << first;
  std::string last;
  for (int i = 0; i < 100; ++i) {
    last = QR();
    if (last.rfind(R"({"ok":false,)", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(last.rfind(R"({"ok":false,"error":{"code":"qr_auth_failed")", 0), 0u) << last;
}

TEST_F(QRCodeE2E, CancelEndsTheJob) {
  std::vector<testing::FakeQRServer::Reply> waiting(50, {200, R"({"status":1})"});
  qr_.SetPollReplies(waiting);
  std::string first = QR();
  // The job may have polled once before the first answer is written.
  ASSERT_TRUE(first.find(R"("state":"created")") != std::string::npos ||
              first.find(R"("state":"waiting")") != std::string::npos)
      << first;
  EXPECT_EQ(Call("auth_qrcode", R"({"cancel":true})"), R"({"ok":true,"data":{"cancelled":true}})");
  EXPECT_EQ(Call("auth_qrcode", R"({"cancel":true})"), R"({"ok":true,"data":{"cancelled":false}})");
  // A public method does not wait for the cancelled login's time-out.
  EXPECT_EQ(CallJson(R"({"method":"account_permissions"})"), kNotAuthenticated);
  // The next call starts a new job.
  std::string again = QR();
  EXPECT_NE(again.find(R"("state":"created")"), std::string::npos) << again;
  EXPECT_EQ(Call("_close", Params()), R"({"ok":true,"data":{"authenticated":false,"session_deleted":false}})");
}

}  // namespace
}  // namespace quote
