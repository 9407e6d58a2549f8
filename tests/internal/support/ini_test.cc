#include "internal/support/ini.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/support/budget.h"
#include "internal/support/name_index.h"

namespace quote::ini {
namespace {

// Every section (default included) as "[name]" followed by "key=value" lines.
std::string dump(const File& f) {
  std::string out;
  for (const auto& s : f.Sections()) {
    out += "[" + s->Name() + "]";
    for (const Key& k : s->Keys()) out += " " + std::string(k.name) + "=" + std::string(k.value) + ";";
    out += "\n";
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
  bool inline_comments;
  std::string want;  // dump, or the error text
};

class IniTable : public ::testing::TestWithParam<Case> {};

TEST_P(IniTable, Loads) {
  const Case& c = GetParam();
  auto f = File::Load(c.text, Options{.inline_comments = c.inline_comments});
  if (!f) {
    EXPECT_EQ(f.error().message(), c.want);
    return;
  }
  EXPECT_EQ(dump(*f), c.want);
}

const Case kCases[] = {
    {"empty", "", true, "[DEFAULT]\n"},
    {"keys_before_any_section", "a=1\n[S]\nb=2", true, "[DEFAULT] a=1;\n[S] b=2;\n"},
    {"crlf", "[S]\r\na = 1\r\nb: two\r\n", true, "[DEFAULT]\n[S] a=1; b=two;\n"},
    {"bom", "\xEF\xBB\xBF[S]\na=1\n", true, "[DEFAULT]\n[S] a=1;\n"},
    {"inline_comments_on", "[S]\na=x;y\nb=p # q\n", true, "[DEFAULT]\n[S] a=x; b=p;\n"},
    {"inline_comments_off", "[S]\na=x;y\nb=p # q\n", false, "[DEFAULT]\n[S] a=x;y; b=p # q;\n"},
    {"whole_line_comments", "; one\n# two\n[S]\n  ; three\na=1\n", true, "[DEFAULT]\n[S] a=1;\n"},
    {"duplicate_sections_continue", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", true, "[DEFAULT]\n[A] x=1; z=3;\n[B] y=2;\n"},
    {"duplicate_keys_keep_place", "[A]\nx=1\ny=2\nx=3\n", true, "[DEFAULT]\n[A] x=3; y=2;\n"},
    {"explicit_default_header", "a=1\n[DEFAULT]\nb=2\n", true, "[DEFAULT] a=1; b=2;\n"},
    {"colon_delimiter_first_wins", "[S]\nk:v=w\nm=n:o\n", true, "[DEFAULT]\n[S] k=v=w; m=n:o;\n"},
    {"section_name_trimmed_case_kept", "[ Name_1 ]\n[name_1]\n", true, "[DEFAULT]\n[Name_1]\n[name_1]\n"},
    {"quoted_value_keeps_comment_chars", "[S]\na=\"x;y\" # c\nb=`p#q`\n", true, "[DEFAULT]\n[S] a=x;y; b=p#q;\n"},
    {"quoted_key_keeps_blanks", "[S]\n\" k \"=1\n", true, "[DEFAULT]\n[S]  k =1;\n"},
    {"empty_value", "[S]\na=\nb= ;x\n", true, "[DEFAULT]\n[S] a=; b=;\n"},
    {"reference_same_section", "[S]\nbase=/q\npath=%(base)s/x\n", true, "[DEFAULT]\n[S] base=/q; path=/q/x;\n"},
    {"reference_default_section", "root=R\n[S]\np=%(root)s-%(root)s\n", true, "[DEFAULT] root=R;\n[S] p=R-R;\n"},
    {"reference_unknown_kept", "[S]\np=%(nope)s\n", true, "[DEFAULT]\n[S] p=%(nope)s;\n"},
    {"reference_cycle_ends", "[S]\na=%(b)s\nb=%(a)s\n", true, "[DEFAULT]\n[S] a=%(a)s; b=%(b)s;\n"},
    {"reference_after_empty_name", "[S]\nb=B\np=%()s%(b)s\n", true, "[DEFAULT]\n[S] b=B; p=%()sB;\n"},
    {"reference_after_unclosed_one", "[S]\nb=B\np=%(b)x%(b)s\n", true, "[DEFAULT]\n[S] b=B; p=%(b)xB;\n"},
    {"reference_inside_an_open_bracket", "[S]\nb=B\np=%(b)s%(b)s%(%(b)s\n", true,
     "[DEFAULT]\n[S] b=B; p=BB%(B;\n"},
    {"unclosed_section", "[S\n", true, "ini line 1: unclosed section header"},
    {"empty_section_name", "a=1\n[ ]\n", true, "ini line 2: empty section name"},
    {"no_delimiter", "[S]\n\njust text\n", true, "ini line 3: key-value delimiter not found"},
    {"empty_key", "[S]\n =1\n", true, "ini line 2: empty key name"},
    {"unclosed_quoted_key", "\"abc=1\n", true, "ini line 1: unclosed quoted key"},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniTable, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Ini, FindsSectionsAndKeysByExactName) {
  auto f = File::Load("[A]\nKey=1\n", {});
  ASSERT_TRUE(f);
  ASSERT_NE(f->FindSection("A"), nullptr);
  EXPECT_EQ(f->FindSection("a"), nullptr);
  EXPECT_EQ(f->FindSection(" A"), nullptr);
  EXPECT_EQ(f->FindSection("A")->Find("Key")->value, "1");
  EXPECT_EQ(f->FindSection("A")->Find("key"), nullptr);
  EXPECT_NE(f->FindSection(kDefaultSection), nullptr);
}

// While it lives, every name hashes alike in the indexes made.
class AllNamesCollide {
 public:
  AllNamesCollide() { name_index::CollideAllForTesting(true); }
  ~AllNamesCollide() { name_index::CollideAllForTesting(false); }
  AllNamesCollide(const AllNamesCollide&) = delete;
  AllNamesCollide& operator=(const AllNamesCollide&) = delete;
};

// Sections and keys are found by exact name at every size the index grows
// through, with names hashed as they come and with every name sharing one
// hash (the index moves them to its ordered map): a repeated key keeps its
// first place and takes the last value, a repeated header continues its
// section, and names that are absent, differ in one byte or are prefixes of
// others are not found.
class IniNames : public ::testing::TestWithParam<bool> {};

TEST_P(IniNames, LargeSectionsKeepOrderAndFindEveryName) {
  std::optional<AllNamesCollide> collide;
  if (GetParam()) collide.emplace();
  for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{17}, size_t{1000}, size_t{100'000}}) {
    // Keys in a scattered order, then every third one again with a new value;
    // sections [s0]..[s(n/100)] with [s0] repeated at the end.
    const size_t sections = 1 + n / 100;
    std::vector<std::string> order;
    std::string text = "[s0]\n";
    for (size_t i = 0; i < n; ++i) {
      order.push_back("k" + std::to_string(i * 7919 % n));
      text += order.back() + "=" + std::to_string(i) + "\n";
    }
    for (size_t s = 1; s < sections; ++s) text += "[s" + std::to_string(s) + "]\nk=" + std::to_string(s) + "\n";
    text += "[s0]\n";
    for (size_t i = 0; i < n; i += 3) text += order[i] + "=again" + std::to_string(i) + "\n";
    text += "tail=t\n";

    auto f = File::Load(text);
    ASSERT_TRUE(f) << n << ": " << f.error().message();
    ASSERT_EQ(f->Sections().size(), sections + 1) << n;
    for (size_t s = 0; s < sections; ++s) {
      const std::string name = "s" + std::to_string(s);
      ASSERT_EQ(f->Sections()[s + 1]->Name(), name) << n;
      ASSERT_EQ(f->FindSection(name), f->Sections()[s + 1].get()) << n;
      if (s > 0) {
        ASSERT_EQ(f->FindSection(name)->Find("k")->value, std::to_string(s)) << n;
      }
    }
    EXPECT_EQ(f->FindSection("s"), nullptr) << n;
    EXPECT_EQ(f->FindSection("s" + std::to_string(sections)), nullptr) << n;
    EXPECT_EQ(f->FindSection("S0"), nullptr) << n;

    const Section& s0 = *f->FindSection("s0");
    ASSERT_EQ(s0.Keys().size(), n + 1) << n;
    EXPECT_EQ(s0.Keys().back().name, "tail") << n;
    for (size_t i = 0; i < n; ++i) {
      const Key& k = s0.Keys()[i];
      ASSERT_EQ(k.name, order[i]) << n;
      ASSERT_EQ(k.value, i % 3 == 0 ? "again" + std::to_string(i) : std::to_string(i)) << n;
      ASSERT_EQ(s0.Find(order[i]), &k) << n;
    }
    for (const std::string& absent : {std::string("k"), std::string("K0"), std::string("k0 "), std::string(""),
                                      "k" + std::to_string(n), std::string("k00"), std::string("tai")}) {
      EXPECT_EQ(s0.Find(absent), nullptr) << n << " " << absent;
    }
    EXPECT_EQ(f->FindSection(kDefaultSection)->Find("k0"), nullptr) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Hashes, IniNames, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "AllCollide" : "AsTheyCome"; });

// The index's probes draw from the call's budget: in an ended call, 600
// keys that share a hash stop the load, though their lines alone stay well
// within one look at the deadline, as 600 ordinary keys with their probes do.
TEST(Ini, KeysSharingAHashDrawTheirLookUps) {
  std::string text = "[S]\n";
  for (int i = 0; i < 600; ++i) text += "key" + std::to_string(i) + "=1\n";
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  budget::Scope scope(ended);
  ASSERT_TRUE(File::Load(text));
  AllNamesCollide collide;
  auto f = File::Load(text);
  ASSERT_FALSE(f);
  EXPECT_TRUE(Is(f.error(), ErrCanceled)) << f.error().message();
}

// A file that takes its text reads it in place and gives it back whole,
// byte-order mark and all.
TEST(Ini, TakenTextIsReadInPlaceAndGivenBack) {
  std::string text = "\xEF\xBB\xBF[S]\nk=v\n" + std::string(100, ';') + "\n";
  const char* bytes = text.data();
  auto f = File::LoadTaking(std::move(text));
  ASSERT_TRUE(f);
  EXPECT_EQ(dump(*f), "[DEFAULT]\n[S] k=v;\n");
  EXPECT_EQ(f->FindSection("S")->Find("k")->value.data(), bytes + 9);
  File moved = std::move(*f);
  EXPECT_EQ(moved.FindSection("S")->Find("k")->value, "v");
  const std::string back = std::move(moved).TakeText();
  EXPECT_EQ(back.data(), bytes);
  EXPECT_EQ(back, "\xEF\xBB\xBF[S]\nk=v\n" + std::string(100, ';') + "\n");
}

TEST(Ini, SelfDoublingReferencesStopAtTheLimit) {
  // Each pass doubles the value: 99 passes would need 2^99 bytes.
  auto f = File::Load("a=%(a)s%(a)s\n", {});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "ini value references expand beyond 1048576 bytes");
}

// Inside a call every section is a record and every key a field of the
// reply: a text past the reply's limits fails before it is built.
TEST(Ini, SectionsAndKeysCountTowardTheReply) {
  struct Limit {
    const char* name;
    std::function<Status()> spend;  // what the reply took before this text
  };
  const Limit limits[] = {
      // The default section and [a] fit, [b] does not.
      {"records", [] { return budget::Records(budget::kMaxRecords - 2); }},
      {"fields", [] { return budget::Fields(budget::kMaxFields - 2); }},
  };
  const std::string text = "[a]\nk=1\nl=2\n[b]\nm=3\n";
  for (const Limit& l : limits) {
    budget::Scope scope(Context::Background());
    ASSERT_TRUE(l.spend().has_value());
    auto f = File::Load(text);
    ASSERT_FALSE(f) << l.name;
    EXPECT_TRUE(Is(f.error(), budget::ErrReplyTooLarge)) << l.name << ": " << f.error().message();
  }
  budget::Scope scope(Context::Background());
  ASSERT_TRUE(File::Load(text));
  EXPECT_EQ(budget::Current().records, 3u);
  EXPECT_EQ(budget::Current().fields, 3u);
}

// A value of a million "%(" without a ')' is searched once, not once per
// "%(" to its end; a long line draws steps for its bytes.
TEST(Ini, ManyOpenReferencesAreOnePass) {
  std::string value;
  for (int i = 0; i < (1 << 20); ++i) value += "%(";
  auto f = File::Load("[S]\nb=B\np=" + value + "%(b)s\n");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->FindSection("S")->Find("p")->value, value + "%(b)s");  // "%(%(...%(b" is no key

  // Two lines, one of them long: its bytes alone reach the deadline's check.
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  budget::Scope scope(ended);
  auto g = File::Load("[S]\np=" + value + "\n");
  ASSERT_FALSE(g);
  EXPECT_TRUE(Is(g.error(), ErrCanceled)) << g.error().message();
}

TEST(Ini, AnEndedCallStopsTheLines) {
  std::string text;
  for (size_t i = 0; i < 3 * budget::kStride; ++i) text += "; comment\n";
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  {
    budget::Scope scope(ended);
    auto f = File::Load(text);
    ASSERT_FALSE(f);
    EXPECT_TRUE(Is(f.error(), ErrCanceled)) << f.error().message();
  }
  EXPECT_TRUE(File::Load(text));
}

}  // namespace
}  // namespace quote::ini
