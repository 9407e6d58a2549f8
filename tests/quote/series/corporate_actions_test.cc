/*
 * Checks the parser that turns a corporate action's text into a date, a summary, typed items each
 * scaled to a base of ten shares, and the pieces no pattern claimed. A parameterised table renders
 * items and unknown pieces into one string per case so each expectation fits on a line. Separate
 * tests cover per-type totals, which pattern wins a match, the JSON keys, overflow to infinity,
 * long inputs and date formatting. The table test asserts that buildCorporateActionPatterns
 * succeeds before parsing.
 */
#include "quote/series/corporate_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "internal/support/json_writer.h"

namespace quote {
namespace {

// "type amount/base=per10 [remark]" per item, joined by " | ".
std::string renderItems(const std::vector<CorporateActionItem>& items) {
  // Each item shows amount, base and per10 side by side, so per10 is checked against what it came
  // from. For example, base 5 with amount 5 renders as 5/5=10.
  std::ostringstream out;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    if (i > 0) out << " | ";
    out << it.type << " " << it.amount << "/" << it.base_shares << "=" << it.per10 << " " << it.unit << " <"
        << it.source_text << ">";
    if (!it.remark.empty()) out << " [" << it.remark << "]";
  }
  return out.str();
}

// An empty list gives an empty string, which the table uses to mean no unknown pieces.
std::string renderList(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += " | ";
    out += list[i];
  }
  return out;
}

// time is the raw value handed to the parser, and date is what the parser formats from it.
struct Case {
  std::string name;
  std::string text;
  int64_t time;
  std::string date;
  std::string summary;
  std::string items;
  std::string unknown;
};

class CorporateActionTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(CorporateActionTextTest, Parses) {
  ASSERT_TRUE(buildCorporateActionPatterns().has_value());
  const Case& c = GetParam();
  CorporateAction a = parseCorporateAction(c.text, c.time);
  EXPECT_EQ(a.time, c.time);
  EXPECT_EQ(a.date, c.date);
  EXPECT_EQ(a.summary, c.summary);
  EXPECT_EQ(renderItems(a.items), c.items);
  EXPECT_EQ(renderList(a.unknown_clauses), c.unknown);
}

// The table fixes these rules. A base of 0 becomes 10, and 十 reads as 10. per10 is 10 x amount /
// base, so 每2.5股送1股 gives 1/2.5 = 4. A time of eight digits becomes a dashed date, other times
// stay plain, and zero gives no date. A leading date with parentheses is stripped from the
// summary. Text before an item becomes its remark and text after the last item is appended to it,
// and each such piece is also listed as unknown.
INSTANTIATE_TEST_SUITE_P(
    Texts, CorporateActionTextTest,
    ::testing::Values(
        Case{"DollarAfterDateForm", "2024-06-20(每10股派3.5元)$", 20240620, "2024-06-20", "每10股派3.5元",
             "dividend 3.5/10=3.5 元 <派3.5元>", ""},
        Case{"DollarInsideParentheses", "2024-06-20(每10股派3.5元$)", 20240620, "2024-06-20", "每10股派3.5元$",
             "dividend 3.5/10=3.5 元 <派3.5元> [$]", "$"},
        Case{"DateFromEightDigitTime", "每10股派1元", 20240102, "2024-01-02", "每10股派1元",
             "dividend 1/10=1 元 <派1元>", ""},
        Case{"SevenDigitTimeStaysPlain", "每10股派1元", 2024010, "2024010", "每10股派1元",
             "dividend 1/10=1 元 <派1元>", ""},
        Case{"ZeroTimeNoDate", "每10股派1元", 0, "", "每10股派1元", "dividend 1/10=1 元 <派1元>", ""},
        Case{"TransferWithBaseFive", "每5股转增5股", 0, "", "每5股转增5股", "transfer_share 5/5=10 股 <转增5股>", ""},
        Case{"ChineseTenBonusThenDividend", "每十股送2股派1元", 0, "", "每十股送2股派1元",
             "bonus_share 2/10=2 股 <送2股> | dividend 1/10=1 元 <派1元>", ""},
        Case{"ZeroBaseBecomesTen", "每0股派1元", 0, "", "每0股派1元", "dividend 1/10=1 元 <派1元>", ""},
        Case{"RightsIssueAndPrice", "每10股配股3股,配股价8元", 0, "", "每10股配股3股,配股价8元",
             "rights_issue 3/10=3 股 <配股3股> | rights_issue_price 8/10=8 元 <配股价8元>", ""},
        Case{"RightsIssueNeedsTheWord", "每10股配3股", 0, "", "每10股配3股", "", "配3股"},
        Case{"FullWidthSeparators", "每10股送1股，派2元；转增3股、派息0.5元", 0, "",
             "每10股送1股，派2元；转增3股、派息0.5元",
             "bonus_share 1/10=1 股 <送1股> | dividend 2/10=2 元 <派2元> | transfer_share 3/10=3 股 <转增3股> | "
             "dividend 0.5/10=0.5 元 <派息0.5元>",
             ""},
        Case{"PrefixBecomesRemark", "每10股特别派1元", 0, "", "每10股特别派1元", "dividend 1/10=1 元 <派1元> [特别]",
             "特别"},
        Case{"TrailingTextAppendedToRemark", "每10股派1元另有说明", 0, "", "每10股派1元另有说明",
             "dividend 1/10=1 元 <派1元> [另有说明]", "另有说明"},
        Case{"NoClauseRecognised", "不分配不转增", 0, "", "不分配不转增", "", "不分配不转增"},
        Case{"OnlyDollar", "$", 0, "", "", "", ""},
        Case{"EmptyText", "  ", 20240101, "2024-01-01", "", "", ""},
        Case{"ConsiderationCashAndStock", "对价现金1.25元,对价股票3股", 0, "", "对价现金1.25元,对价股票3股",
             "consideration_cash 1.25/10=1.25 元 <对价现金1.25元> | consideration_stock 3/10=3 股 <对价股票3股>",
             ""},
        // 配股价 also starts with 配股, but that row needs digits right after it.
        Case{"PriceWordIsNoRightsIssue", "配股价 8.5 元", 0, "", "配股价 8.5 元",
             "rights_issue_price 8.5/10=8.5 元 <配股价 8.5 元>", ""},
        // 派息 is tried before 派 in the alternation; the whole word is the match.
        Case{"AlternationOrder", "红利2元派现1元", 0, "", "红利2元派现1元",
             "dividend 2/10=2 元 <红利2元> | dividend 1/10=1 元 <派现1元>", ""},
        Case{"DecimalBase", "每2.5股送1股", 0, "", "每2.5股送1股", "bonus_share 1/2.5=4 股 <送1股>", ""},
        Case{"RemarkCarriedAcrossClausePieces", "每10股 说明 送1股 再说明 派2元 尾注", 0, "",
             "每10股 说明 送1股 再说明 派2元 尾注",
             "bonus_share 1/10=1 股 <送1股> [说明] | dividend 2/10=2 元 <派2元> [再说明 尾注]",
             "说明 | 再说明 | 尾注"},
        Case{"OnlySeparatorsKeepTheWholeList", "2024-01-01(,;)", 0, "2024-01-01", ",;", "", ",;"},
        Case{"NumberTooLargeIsSkipped",
             "每10股说明派" + std::string(400, '9') + "元,送1股", 0, "", "每10股说明派" + std::string(400, '9') + "元,送1股",
             "bonus_share 1/10=1 股 <送1股>", "说明"}),
    [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// Items of one type add into its per-ten total (1 + 2 = 3 for dividends), while the rights issue
// price keeps the last value seen (6, not 5 or 11). A type with no item stays 0.
TEST(CorporateActionTest, TotalsSumPerTypeAndLastPriceWins) {
  CorporateAction a = parseCorporateAction("每10股派1元,派2元,送3股,配股2股,配股价5元,配股价6元", 20240101);
  EXPECT_DOUBLE_EQ(a.dividend_per10, 3);
  EXPECT_DOUBLE_EQ(a.bonus_share_per10, 3);
  EXPECT_DOUBLE_EQ(a.rights_issue_per10, 2);
  EXPECT_DOUBLE_EQ(a.rights_issue_price, 6);
  EXPECT_DOUBLE_EQ(a.transfer_share_per10, 0);
}

// The match starting earliest in the text wins. pattern is the row index, and start is a byte
// offset, here 2 after the "xx".
TEST(CorporateActionTest, EarliestMatchWinsOverTableOrder) {
  // dividend is the last row but starts first.
  auto first = findNextCorporateActionMatch("派1元送2股");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pattern, 6u);
  EXPECT_EQ(first->start, 0u);
  auto m = findNextCorporateActionMatch("xx配股价8元");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->pattern, 2u);  // rights_issue_price
  EXPECT_EQ(m->start, 2u);
}

// Keys are the field names in PascalCase, and an empty unknown list is written as null rather than
// [].
TEST(CorporateActionTest, WritesFieldNamesAsKeys) {
  CorporateAction a = parseCorporateAction("2024-06-20(每10股派3.5元)", 20240620);
  JsonWriter w;
  a.Write(w);
  EXPECT_EQ(w.str(),
            R"j({"Time":20240620,"Date":"2024-06-20","SourceText":"2024-06-20(每10股派3.5元)","Summary":"每10股派3.5元",)j"
            R"j("Items":[{"Type":"dividend","BaseShares":10,"Amount":3.5,"Per10":3.5,"Unit":"元","SourceText":"派3.5元",)j"
            R"j("Remark":""}],"DividendPer10":3.5,"BonusSharePer10":0,"TransferSharePer10":0,)j"
            R"j("ConsiderationCashPer10":0,"ConsiderationStockPer10":0,"RightsIssuePer10":0,"RightsIssuePrice":0,)j"
            R"j("UnknownClauses":null})j");
}

// Amount 1e305 over base 0.0001 gives 10 x 1e305 / 0.0001 = 1e311, past the largest double, so
// per10 is infinite. Write must still succeed.
TEST(CorporateActionTest, InfiniteShareOfTenIsWrittenAsNull) {
  // A tiny base makes 10 x amount / base overflow; the total is then no number.
  CorporateAction a = parseCorporateAction("每0.0001股派1" + std::string(305, '0') + "元", 0);
  ASSERT_EQ(a.items.size(), 1u);
  EXPECT_TRUE(std::isinf(a.items[0].per10));
  JsonWriter w;
  a.Write(w);
  EXPECT_FALSE(w.failed());
  EXPECT_NE(w.str().find(R"("Per10":null)"), std::string::npos);
}

// 3000 repeats give 6000 items in text order, and every x is listed as unknown. The final x has no
// item after it, so it is appended to the last item's remark. The dividend total is 3000 x 1.
TEST(CorporateActionTest, LongClauseKeepsEveryItemInOrder) {
  std::string text = "每10股";
  for (int i = 0; i < 3000; ++i) text += "派1元 送2股 x ";
  CorporateAction a = parseCorporateAction(text, 0);
  ASSERT_EQ(a.items.size(), 6000u);
  EXPECT_EQ(a.items[5998].type, "dividend");
  EXPECT_EQ(a.items[5999].type, "bonus_share");
  EXPECT_EQ(a.items[5999].remark, "x");  // the last trailing piece
  EXPECT_EQ(a.unknown_clauses.size(), 3000u);
  EXPECT_DOUBLE_EQ(a.dividend_per10, 3000);
}

// Eight digits become YYYY-MM-DD, a shorter positive value stays as digits, and a negative value
// gives an empty string.
TEST(CorporateActionTest, DateFormatting) {
  EXPECT_EQ(formatCorporateActionDate(20240620), "2024-06-20");
  EXPECT_EQ(formatCorporateActionDate(123), "123");
  EXPECT_EQ(formatCorporateActionDate(-1), "");
}

}  // namespace
}  // namespace quote
