/*
 * Tests saving a ProtocolClient's auth token to a session file and loading it back with
 * loadReusableAuthToken. The fixture gives each test a fresh temporary directory and one fixed
 * path. holder builds a client that carries a test token. load reads the file back through a
 * Config whose username it must match. entries lists the directory, so the tests can prove that no
 * temporary file is left behind. The cases cover field-by-field round trips, account matching,
 * refusal of links, directories, FIFOs and other owners, mode tightening, bad or oversized
 * content, interrupted writes, private directory creation and the read limit.
 */
#include "quote/core/session_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/boundedio/boundedio.h"
#include "quote/core/transport.h"
#include "support/fake_quote_server.h"
#include "support/session_fixtures.h"

namespace quote {
namespace {

namespace fs = std::filesystem;

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails the test early when the temporary directory has no path, because every later path is
    // built from it.
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    path_ = (fs::path(dir_) / "account.session").string();
  }

  // A connection holding a token, as after a login.
  std::shared_ptr<ProtocolClient> holder(std::string_view account) {
    // Default options and an applied test token, so saveAuthToken and currentAuthToken have a
    // complete token to work with.
    auto p = ProtocolClient::newProtocolClient({});
    const auth::AuthToken t = testing::MakeTestToken(account);
    p->applyAuthToken(&t);
    return p;
  }

  std::unique_ptr<auth::AuthToken> load(std::string_view username) {
    // A fresh client with default options. The tests show it yields null when the file is refused,
    // its content is bad, or its account does not match cfg.username.
    auto p = ProtocolClient::newProtocolClient({});
    Config cfg;
    cfg.username = username;
    return loadReusableAuthToken(p.get(), path_, cfg);
  }

  std::vector<std::string> entries() const {
    // Returns bare file names in iteration order, which is unspecified. The tests compare it only
    // with one-element vectors or check its size, so order never matters.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

  testing::TempDir tmp_;
  std::string dir_;
  std::string path_;
};

TEST_F(SessionFileTest, RoundTripKeepsEveryField) {
  auto p = holder("alice");
  ASSERT_TRUE(p->saveAuthToken(path_));
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // A saved file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"account.session"});

  // The surrounding spaces still match "alice", so the requested username is trimmed before it is
  // compared.
  auto t = load(" alice ");
  ASSERT_NE(t, nullptr);
  auto want = p->currentAuthToken();
  ASSERT_TRUE(want);
  EXPECT_EQ(t->flavor, (*want)->flavor);
  EXPECT_EQ(t->info, (*want)->info);
  EXPECT_EQ(t->auth_public_key, (*want)->auth_public_key);
  EXPECT_EQ(t->auth_passport.passport_value_string, (*want)->auth_passport.passport_value_string);
  EXPECT_EQ(t->auth_passport.signature, (*want)->auth_passport.signature);
  EXPECT_EQ(t->config, (*want)->config);
  EXPECT_FALSE(t->config.mac_address.empty());  // the effective configuration was saved

  // The content is a readable JSON object with the fields in order.
  std::ifstream in(path_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 is a prefix test: the file must start with flavor followed by
  // auth_public_key.
  EXPECT_EQ(text.rfind(R"({"flavor":"windows","auth_public_key":{"error_code":0,)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("info":{"error_code":0,"error_message":"","rsa_version":"","user_id":"10001","account":"alice")"),
            std::string::npos);

  // Export and import in memory.
  auto bytes = p->GetAuthTokenBytes();
  // The in-memory export and import skip the file entirely. The import alone is enough to give the
  // new client a token and a permission snapshot.
  ASSERT_TRUE(bytes);
  auto q = ProtocolClient::newProtocolClient({});
  ASSERT_TRUE(q->SetAuthTokenFromBytes(*bytes));
  EXPECT_TRUE(q->hasAuthToken());
  EXPECT_NE(q->permissionSnapshot(), nullptr);
  EXPECT_EQ(q->SetAuthTokenFromBytes("").error().message(), "empty session data");
}

TEST_F(SessionFileTest, AccountMatch) {
  ASSERT_TRUE(holder("alice")->saveAuthToken(path_));
  // An empty username accepts any account, and the match is case-sensitive.
  EXPECT_NE(load(""), nullptr);
  EXPECT_NE(load("alice"), nullptr);
  EXPECT_EQ(load("Alice"), nullptr);
  EXPECT_EQ(load("bob"), nullptr);
  // A token whose account is only spaces is never reused, not even by an empty username.
  ASSERT_TRUE(holder("  ")->saveAuthToken(path_));
  EXPECT_EQ(load(""), nullptr);
}

TEST_F(SessionFileTest, UnsafeEntriesAreNeverRead) {
  ASSERT_TRUE(holder("alice")->saveAuthToken(path_));
  const std::string real = (fs::path(dir_) / "real.session").string();
  fs::rename(path_, real);

  // A link, even to a valid session file, is neither read nor changed.
  ::chmod(real.c_str(), 0644);
  fs::create_symlink(real, path_);
  EXPECT_EQ(load(""), nullptr);
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The next save replaces the link itself.
  ASSERT_TRUE(holder("bob")->saveAuthToken(path_));
  // The save replaced the link with a regular file rather than writing through it.
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_NE(load("bob"), nullptr);
  fs::remove(path_);

  // A directory under the name: not usable, and a save's rename fails.
  fs::create_directory(path_);
  EXPECT_EQ(load(""), nullptr);
  EXPECT_FALSE(holder("alice")->saveAuthToken(path_));
  // The failed rename still removed its temporary file.
  EXPECT_EQ(entries().size(), 2u);  // the directory and real.session, no temporary file
  fs::remove(path_);

  // A FIFO does not block the check.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer. Returning null here shows the check does
  // not block.
  EXPECT_EQ(load(""), nullptr);
  fs::remove(path_);
}

TEST_F(SessionFileTest, ModeIsTightenedOnTheOpenFile) {
  ASSERT_TRUE(holder("alice")->saveAuthToken(path_));
  ::chmod(path_.c_str(), 0644);
  // A 0644 file is still reused, and after the load it is back at 0600.
  EXPECT_NE(load(""), nullptr);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::chmod(path_.c_str(), 0400);
  // A 0400 file is reused and left at 0400, so tightening never adds the write bit.
  EXPECT_NE(load(""), nullptr);
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(SessionFileTest, FileOfAnotherOwnerIsRefused) {
  ASSERT_TRUE(holder("alice")->saveAuthToken(path_));
  EXPECT_TRUE(openAuthTokenCacheFile(path_, ::geteuid()));
  // The expected owner is passed in, so a uid one above the effective uid is a mismatch without
  // needing another account.
  auto other = openAuthTokenCacheFile(path_, ::geteuid() + 1);
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message().find("not owned by the current user"), std::string_view::npos);
  // chown to another uid only succeeds as root, so this part runs only there.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(load(""), nullptr);
  }
}

TEST_F(SessionFileTest, BadContentIsNotReused) {
  // Empty text, truncated JSON, non-JSON and an object with an unknown key are all refused.
  for (const std::string& content : {std::string(), std::string("{\"flavor\":"), std::string("not json"),
                                     std::string("{\"unknown\":1}")}) {
    ASSERT_TRUE(atomicWriteFile(path_, content));
    EXPECT_EQ(load(""), nullptr) << content;
  }
  // Just over 4 MiB.
  std::string big(kAuthTokenFileLimit + 1, ' ');
  // One byte over kAuthTokenFileLimit. The bytes API enforces the same bound as the file loader.
  ASSERT_TRUE(atomicWriteFile(path_, big));
  EXPECT_EQ(load(""), nullptr);
  auto p = ProtocolClient::newProtocolClient({});
  Status st = p->SetAuthTokenFromBytes(big);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), boundedio::ErrInputTooLarge));
}

TEST_F(SessionFileTest, InterruptedSaveLeavesTheOldFileWhole) {
  ASSERT_TRUE(holder("alice")->saveAuthToken(path_));
  std::ifstream in(path_);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The third argument is a step run before the write is committed. Its failure is returned as is,
  // the old file stays byte for byte, and no temporary file remains.
  Status st = atomicWriteFile(path_, "{\"flavor\":\"partial", [] { return Status(Error::New("interrupted")); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "interrupted");
  std::ifstream again(path_);
  const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, before);
  EXPECT_EQ(entries(), std::vector<std::string>{"account.session"});
  EXPECT_NE(load("alice"), nullptr);
}

TEST_F(SessionFileTest, SaveCreatesMissingDirectoriesPrivately) {
  const std::string nested = (fs::path(dir_) / "a" / "b" / "account.session").string();
  // Both missing parent directories are created, and each gets mode 0700.
  ASSERT_TRUE(holder("alice")->saveAuthToken(nested));
  struct stat st{};
  ASSERT_EQ(::stat((fs::path(dir_) / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((fs::path(dir_) / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto empty = ProtocolClient::newProtocolClient({});
  // A client without a token cannot save, and a filename of only spaces is rejected before
  // anything is written.
  EXPECT_EQ(empty->saveAuthToken(path_).error().message(), "auth token is incomplete");
  EXPECT_EQ(holder("alice")->saveAuthToken("  ").error().message(), "auth token filename is empty");
  ASSERT_TRUE(deleteAuthTokenFile(nested));
  EXPECT_FALSE(fs::exists(nested));
  // Deleting a file that is already gone still succeeds.
  EXPECT_TRUE(deleteAuthTokenFile(nested));
}

// A token is saved only when its file can be read back: at the read limit it
// is written and restored, one byte past it nothing is written and the save
// says why.
TEST_F(SessionFileTest, TokenPastTheReadLimitIsNotSaved) {
  // Builds a client whose token has an n-byte public key of 'k' characters, so the saved file
  // grows by exactly n bytes.
  auto withPubkey = [](size_t n) {
    auth::AuthToken t = testing::MakeTestToken("alice");
    t.auth_public_key.pubkey.assign(n, 'k');
    auto p = ProtocolClient::newProtocolClient({});
    p->applyAuthToken(&t);
    return p;
  };
  const auto limit = static_cast<size_t>(kAuthTokenFileLimit);
  ASSERT_TRUE(withPubkey(0)->saveAuthToken(path_));
  // room is the space left under the limit. For example, if the keyless file is S bytes, a key of
  // room bytes makes the file exactly limit bytes.
  const size_t room = limit - fs::file_size(path_);

  ASSERT_TRUE(withPubkey(room)->saveAuthToken(path_));
  EXPECT_EQ(fs::file_size(path_), limit);
  std::unique_ptr<auth::AuthToken> back = load("alice");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->auth_public_key.pubkey.size(), room);

  ASSERT_TRUE(deleteAuthTokenFile(path_));
  // The file was deleted first, so an empty directory afterwards proves the refused save wrote
  // nothing, not even a temporary file.
  Status st = withPubkey(room + 1)->saveAuthToken(path_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "auth token of 4194305 bytes exceeds the session file limit 4194304");
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace quote
