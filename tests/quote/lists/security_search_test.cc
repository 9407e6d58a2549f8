/*
 * Tests the security-search code: parsing '|'-separated candidate lines, filtering them by market,
 * building and checking request texts, and decoding list-reply pages into rows. It also runs the
 * method bodies that join building, sending and decoding. Results are rendered as JSON so each
 * case compares one string. decodeReply feeds a hand-made reply body through parseRowsPacket into
 * a decoder, much as a received packet would arrive. The fake transports record every request text
 * they receive, so a test can check what was sent and that a failed validation sent nothing.
 */
#include "quote/lists/security_search.h"

#include <gtest/gtest.h>

#include <cstring>

#include "internal/support/json_writer.h"
#include "internal/support/budget.h"
#include "quote/core/errors.h"
#include "support/e2e.h"
#include "support/fake_lists.h"
#include "support/rows_fixtures.h"

namespace quote {
namespace {

using testing::ListPage;
using testing::ListReplyBody;
using testing::ListRow;
using testing::PackDecimal;

// Copies the message into a std::string so it can be compared and concatenated directly.
std::string errorText(const Error& e) { return std::string(e.message()); }

template <typename T>
std::string toJson(const std::vector<T>& rows) {
  // Each row writes itself through its own Write, so the string keeps the vector's row order and
  // one comparison checks every field of every row.
  JsonWriter w;
  w.BeginArray();
  for (const T& r : rows) r.Write(w);
  w.EndArray();
  return w.str();
}

// The rows a decoder makes of one reply body.
template <typename T>
Result<std::vector<T>> decodeReply(HxPageDecoder<T>& decoder, const std::string& body) {
  marketwire::Packet pkt;
  // The copy below relies on this having made room for body.size() bytes; on failure the error
  // returns before anything is copied.
  QUOTE_TRY(pkt.EnsureBodySize(static_cast<int64_t>(body.size())));
  std::memcpy(pkt.body.data(), body.data(), body.size());
  // n marks how many body bytes are valid; it is set to the copied length so the parser reads
  // exactly the given body.
  pkt.n = static_cast<int64_t>(body.size());
  // Parse errors, such as a malformed field, return from here before the decoder's rows are read.
  QUOTE_TRY(parseRowsPacket(pkt, decoder));
  // The decoder gathers rows across every page in the packet, and Result hands over what it
  // gathered.
  return decoder.Result();
}

// The text with its instance digits replaced by "N" after checking them.
std::string withoutInstance(const std::string& text) {
  // The instance value differs between calls, so it is only checked for shape (seven decimal
  // digits) and replaced by N, letting the rest of the text be compared exactly.
  const std::string key = "&instance=";
  size_t start = text.find(key);
  // Texts without an instance parameter come back unchanged.
  if (start == std::string::npos) return text;
  start += key.size();
  // The value runs to the next '&'; in every request text checked here, another parameter follows
  // instance.
  size_t end = text.find('&', start);
  std::string inst = text.substr(start, end - start);
  // EXPECT rather than ASSERT, so a bad instance is reported and the exact comparison of the
  // remaining text still runs.
  EXPECT_EQ(inst.size(), 7u) << text;
  EXPECT_EQ(inst.find_first_not_of("0123456789"), std::string::npos) << text;
  return text.substr(0, start) + "N" + text.substr(end);
}

// Blank and whitespace-only lines are skipped. Each other line splits on '|' into trimmed fields:
// code, name, market and display code. Fields past the fourth are ignored.
TEST(SecuritySearchTest, CandidateLines) {
  const std::string text =
      "600000|浦发银行|USHA|600000\n"
      "  000001|平安银行  \r\n"
      "\n"
      "   \n"
      "601318|中国平安|||extra\n"
      "|||\n"
      "zz|功能键|SPECIAL|ZZ|more|parts\n"
      "abc|x|usza\n"
      "q|y|UQQQ";
  // Traced: the second line has no market, so full_code is the bare code. The '|||' line is kept
  // with every field empty and no code_display. 'usza' stays lower case in the security yet still
  // finds a market_display, while the unknown 'UQQQ' gets none.
  EXPECT_EQ(toJson(*parseSecurityCandidates(text)),
            R"([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行",)"
            R"("code_display":"600000","market_display":"沪A"},)"
            R"({"security":{"code":"000001","market":""},"full_code":"000001","name":"平安银行","code_display":"000001"},)"
            R"({"security":{"code":"601318","market":""},"full_code":"601318","name":"中国平安","code_display":"601318"},)"
            R"({"security":{"code":"","market":""},"full_code":"","name":""},)"
            R"({"security":{"code":"zz","market":"SPECIAL"},"full_code":"SPECIALzz","name":"功能键",)"
            R"("code_display":"ZZ","market_display":"功能"},)"
            R"({"security":{"code":"abc","market":"usza"},"full_code":"uszaabc","name":"x","code_display":"abc",)"
            R"("market_display":"深A"},)"
            R"({"security":{"code":"q","market":"UQQQ"},"full_code":"UQQQq","name":"y","code_display":"q"}])");
  // Text of only blanks and newlines gives an empty list, not an error.
  EXPECT_TRUE(parseSecurityCandidates(" \n\n ")->empty());
}

TEST(SecuritySearchTest, MarketFilter) {
  const auto all = *parseSecurityCandidates("1|a|USHA\n2|b|USZA\n3|c|usha\n4|d\n5|e|USHA");
  std::vector<std::string> codes;
  // The market is trimmed and matched without regard to case: ' usha ' keeps 1, 3 (market 'usha')
  // and 5, and drops 4, which has no market.
  const auto usha = filterSecurityCandidates(all, " usha ");
  ASSERT_TRUE(usha);
  for (const auto& c : *usha) codes.push_back(c.security.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"1", "3", "5"}));
  // A blank market keeps all five candidates.
  EXPECT_EQ(filterSecurityCandidates(all, "  ")->size(), 5u);
  // A market no candidate has gives an empty list, not an error.
  EXPECT_TRUE(filterSecurityCandidates(all, "UNYN")->empty());
}

// The lines are read after one count of the whole text: on a thread whose
// call has ended, reading them (and filtering them) stops with the call's error.
TEST(SecuritySearchTest, LinesStopAtTheDeadline) {
  std::string text;
  // Three times budget::kStride lines and candidates, so both loops run well past kStride items.
  for (size_t i = 0; i < 3 * budget::kStride; ++i) text += std::to_string(i) + "|n|USHA\n";
  std::vector<SecurityCandidate> candidates(3 * budget::kStride);
  // A negative timeout gives a context whose deadline has already passed.
  Context ended = Context::Background().WithTimeout(std::chrono::milliseconds(-1));
  // The scope binds budget checks to the ended context for the rest of the test.
  budget::Scope b(ended);
  auto parsed = parseSecurityCandidates(text);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(Is(parsed.error(), ErrDeadlineExceeded)) << parsed.error().message();
  // Filtering fails with the same error even though its candidates are default-constructed and
  // empty.
  auto filtered = filterSecurityCandidates(std::move(candidates), "USHA");
  ASSERT_FALSE(filtered);
  EXPECT_TRUE(Is(filtered.error(), ErrDeadlineExceeded)) << filtered.error().message();
}

TEST(SecuritySearchTest, RequestTexts) {
  // The pattern is trimmed, and an empty market adds nothing to the text.
  EXPECT_EQ(*buildSecuritySearchReq({" 浦发 ", ""}), "id=8&pattern=浦发");
  // Codes are trimmed and blank ones dropped; a full code and a repeated code are kept as given,
  // joined by commas.
  EXPECT_EQ(*buildResolveSecuritiesReq({{" 600000", "", " ", "USZA000001", "600000"}}),
            "id=9&codelist=600000,USZA000001,600000");

  // The block id is written in lower-case hex (0x4C3A gives 4c3a); empty sort fields default to
  // order D and sort id 55.
  auto block = buildBlockConstituentsReq({{0x4C3A, "", ""}, 0, 20, "", " "});
  ASSERT_TRUE(block) << errorText(block.error());
  EXPECT_EQ(withoutInstance(*block),
            "id=7&instance=N&zipversion=3&sortbegin=0&sortcount=20&sortorder=D&sortid=55&blockid=4c3a&reqflag=blockserver");
  // A negative begin passes through, ' a ' is trimmed but not upper-cased, and 255 becomes ff.
  block = buildBlockConstituentsReq({{255, "", ""}, -1, 5, " a ", "199112"});
  ASSERT_TRUE(block);
  EXPECT_EQ(withoutInstance(*block),
            "id=7&instance=N&zipversion=3&sortbegin=-1&sortcount=5&sortorder=a&sortid=199112&blockid=ff&reqflag=blockserver");

  // linkcode is market then code (USHA + 600000); sort id 199112 and count 0 are fixed for this
  // request.
  auto related = buildRelatedSecurityPerformancesReq({{"600000", "USHA"}});
  ASSERT_TRUE(related);
  EXPECT_EQ(withoutInstance(*related),
            "id=7&instance=N&zipversion=3&sortbegin=0&sortcount=0&sortorder=D&sortid=199112&linkcode=USHA600000");
  // With no market, a full code in the code field is trimmed, upper-cased and sent as the link
  // code.
  related = buildRelatedSecurityPerformancesReq({{" usza000001 ", ""}});
  ASSERT_TRUE(related);
  EXPECT_EQ(withoutInstance(*related),
            "id=7&instance=N&zipversion=3&sortbegin=0&sortcount=0&sortorder=D&sortid=199112&linkcode=USZA000001");
}

TEST(SecuritySearchTest, RequestValidation) {
  // Reduces a result to its text or its error message, so each case is one string comparison.
  auto msg = [](const Result<std::string>& r) { return r ? "ok: " + *r : errorText(r.error()); };
  // A whitespace-only pattern counts as missing even when a market is given.
  EXPECT_EQ(msg(buildSecuritySearchReq({" \t ", "USHA"})), "pattern is required");
  // '&', '=', CR, LF and NUL would split the request text, so '60&id=9' is refused rather than
  // adding a second id.
  EXPECT_EQ(msg(buildSecuritySearchReq({"60&id=9", ""})), "pattern must not contain &, =, CR, LF or NUL");
  // The explicit length of 4 keeps the embedded NUL in the pattern, and it is refused like the
  // others.
  EXPECT_EQ(msg(buildSecuritySearchReq({std::string("60\0x", 4), ""})), "pattern must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(msg(buildResolveSecuritiesReq({})), "codes are required");
  // Blank codes are dropped before the emptiness check, so a list of only blanks also has no
  // codes.
  EXPECT_EQ(msg(buildResolveSecuritiesReq({{" ", ""}})), "codes are required");
  // The index counts the input list with blanks included, so '6=1' is reported at index 2.
  EXPECT_EQ(msg(buildResolveSecuritiesReq({{"", "600000", "6=1"}})), "codes[2] must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(msg(buildBlockConstituentsReq({{0, "", ""}, 0, 0, "", ""})), "block id must be positive");
  EXPECT_EQ(msg(buildBlockConstituentsReq({{-3, "", ""}, 0, 0, "", ""})), "block id must be positive");
  EXPECT_EQ(msg(buildBlockConstituentsReq({{1, "", ""}, 0, 0, "D&x", ""})),
            "sort_order must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(msg(buildBlockConstituentsReq({{1, "", ""}, 0, 0, "", "5\n5"})),
            "sort_id must not contain &, =, CR, LF or NUL");
  // The related-security request needs a market, and the message quotes the code it is missing
  // for.
  EXPECT_EQ(msg(buildRelatedSecurityPerformancesReq({{"600000", ""}})),
            "related security performances: market is required for code \"600000\"");
  EXPECT_EQ(msg(buildRelatedSecurityPerformancesReq({{" ", "USHA"}})),
            "related security performances: code is required");
  // Code and market are each checked for forbidden characters, and the message names the field
  // path.
  EXPECT_EQ(msg(buildRelatedSecurityPerformancesReq({{"600000&a=b", "USHA"}})),
            "security.code must not contain &, =, CR, LF or NUL");
  EXPECT_EQ(msg(buildRelatedSecurityPerformancesReq({{"600000", "U=AB"}})),
            "security.market must not contain &, =, CR, LF or NUL");
}

TEST(SecuritySearchTest, CodeNameDecoders) {
  // Two pages in one reply body; the second page's layout has no field 55.
  const std::string body = ListReplyBody({
      ListPage({{"USHA600000", "浦发银行"}, {"usza000001", std::nullopt}}),
      ListPage({{"USHI000300"}}),  // a page without field 55
  });
  SecurityMatchDecoder matches;
  // Each full code splits into market and code, with the market upper-cased ('usza' gives USZA)
  // while full_code keeps the received text. A null or absent field 55 gives an empty name.
  auto resolved = decodeReply(matches, body);
  ASSERT_TRUE(resolved) << errorText(resolved.error());
  EXPECT_EQ(toJson(*resolved),
            R"([{"security":{"code":"600000","market":"USHA"},"full_code":"USHA600000","name":"浦发银行"},)"
            R"({"security":{"code":"000001","market":"USZA"},"full_code":"usza000001","name":""},)"
            R"({"security":{"code":"000300","market":"USHI"},"full_code":"USHI000300","name":""}])");
  // The same body read by another decoder gives three rows, again keeping full_code as received.
  BlockConstituentDecoder constituents;
  auto members = decodeReply(constituents, body);
  ASSERT_TRUE(members);
  EXPECT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[1].full_code, "usza000001");
}

TEST(SecuritySearchTest, PerformanceDecoder) {
  ConceptPerformanceDecoder decoder;
  // PackDecimal(-125, 2) comes out as -1.25.
  auto rows = decodeReply(decoder, ListReplyBody({ListPage({
                                       {"USHA600000", std::nullopt, PackDecimal(-125, 2)},
                                       {"USZA000001", std::nullopt, 0x80000000u},  // no value
                                   })}));
  ASSERT_TRUE(rows) << errorText(rows.error());
  EXPECT_EQ(toJson(*rows), R"([{"security":{"code":"600000","market":"USHA"},"change_rate":-1.25},)"
                           R"({"security":{"code":"000001","market":"USZA"},"change_rate":null}])");
}

TEST(SecuritySearchTest, DecoderFailures) {
  // Field 5 absent from the layout.
  testing::HxPageSpec noCode;
  // The layout lists field 55 only, with a single row.
  noCode.fields = {{55, 1, 8}};
  testing::AppendText(noCode.rows, "x", 8);
  noCode.row_count = 1;

  struct Case {
    std::string body;
    bool performance;
    std::string want;
  };
  // A bare code fails where a full code is needed, and so does an unknown market prefix. The
  // performance decoder also needs field 199112, and both decoders need field 5 in the layout. In
  // the first case the valid first row does not save the reply.
  const Case cases[] = {
      {ListReplyBody({ListPage({{"USHA600000"}, {"600000"}})}), false,
       "field 5 is not a full security code: \"600000\""},
      {ListReplyBody({ListPage({{"UXXX600000"}})}), true, "field 5 is not a full security code: \"UXXX600000\""},
      {ListReplyBody({ListPage({{"USHA600000", "x"}})}), true, "field 199112 missing"},
      {ListReplyBody({noCode}), false, "field 5 missing"},
      {ListReplyBody({noCode}), true, "field 5 missing"},
  };
  // Each case runs the decoder its flag names and reduces the result to 'ok' or the error text.
  for (const auto& c : cases) {
    std::string got;
    if (c.performance) {
      ConceptPerformanceDecoder d;
      auto r = decodeReply(d, c.body);
      got = r ? "ok" : errorText(r.error());
    } else {
      SecurityMatchDecoder d;
      auto r = decodeReply(d, c.body);
      got = r ? "ok" : errorText(r.error());
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(SecuritySearchTest, MethodBodies) {
  const Context ctx = Context::Background();
  auto text = testing::Replies({testing::TextReplyBody("600000|浦发银行|USHA\n600000|PF|UNYN\n")});
  // Only the trimmed pattern is sent. The market 'unyn' instead filters the returned lines,
  // keeping only the UNYN candidate.
  auto found = searchSecurities(ctx, {" 600000 ", "unyn"}, testing::HxFileFromReply(text));
  ASSERT_TRUE(found) << errorText(found.error());
  EXPECT_EQ(toJson(*found), R"([{"security":{"code":"600000","market":"UNYN"},"full_code":"UNYN600000","name":"PF",)"
                            R"("code_display":"600000","market_display":"美股"}])");
  EXPECT_EQ(text->texts, std::vector<std::string>{"id=8&pattern=600000"});

  auto rows = testing::Replies({ListReplyBody({ListPage({{"USHA600000", "a"}})})});
  // The blank second code is dropped, so codelist holds a single code.
  auto resolved = resolveSecurities(ctx, {{"600000", " "}}, testing::RowsFromReply<ResolvedSecurity>(rows));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(rows->texts, std::vector<std::string>{"id=9&codelist=600000"});

  // Validation ends the call before anything is sent.
  auto none = testing::Replies({});
  EXPECT_EQ(errorText(searchSecurities(ctx, {"", ""}, testing::HxFileFromReply(none)).error()), "pattern is required");
  EXPECT_EQ(errorText(resolveSecurities(ctx, {{" "}}, testing::RowsFromReply<ResolvedSecurity>(none)).error()),
            "codes are required");
  EXPECT_EQ(errorText(listBlockConstituents(ctx, {}, testing::RowsFromReply<BlockConstituent>(none)).error()),
            "block id must be positive");
  EXPECT_EQ(errorText(listRelatedSecurityPerformances(ctx, {{"600000", ""}},
                                                      testing::RowsFromReply<RelatedSecurityPerformance>(none))
                          .error()),
            "related security performances: market is required for code \"600000\"");
  // No text was recorded, so every failure above ended the call before anything was sent.
  EXPECT_TRUE(none->texts.empty());

  // A reply row without a market prefix fails the whole call with the decoder's error.
  auto bad = testing::Replies({ListReplyBody({ListPage({{"600000"}})})});
  auto failed = listBlockConstituents(ctx, {{1, "", ""}, 0, 0, "", ""}, testing::RowsFromReply<BlockConstituent>(bad));
  ASSERT_FALSE(failed);
  EXPECT_EQ(errorText(failed.error()), "field 5 is not a full security code: \"600000\"");
}

}  // namespace
}  // namespace quote
