/*
 * Tests the SID permission string and what is derived from it. A SID is a list of ';'-separated
 * entries, each "id,bits" with optional extra fields, and parsing yields a PermissionSnapshot
 * whose Granted(id, i) reads character i of that id's bit string. permissionsFromSnapshot turns a
 * snapshot into AccountPermissions flags, each tied to one permission id and bit position.
 * requireUSARealtimePermission gates on permission 88, and passport strings carry the SID as a
 * "sid=" field among '|'-separated pairs.
 */
#include "quote/core/permissions.h"

#include <gtest/gtest.h>

namespace quote {
namespace {

// The third field "x" is dropped, and the empty entry between the two ';' is skipped, leaving only
// ids 36 and 1.
TEST(SIDTest, ParsesTrimmedEntries) {
  auto s = parseSIDPermissions(" 36 , 1 , x ; ; 1,1 ");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->entries(), (PermissionSnapshot::Map{{36, "1"}, {1, "1"}}));

  // Granted is true only where the character is '1': "0" denies, and so do an absent id (5) or an
  // index past the end of the bits (88 at index 1 on "1").
  s = parseSIDPermissions("36,1;1,0;88,1,x");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Granted(36, 0));
  EXPECT_FALSE(s->Granted(1, 0));
  EXPECT_TRUE(s->Granted(88, 0));
  EXPECT_FALSE(s->Granted(88, 1));
  EXPECT_FALSE(s->Granted(5, 0));

  // When an id repeats, the later entry wins.
  s = parseSIDPermissions("36,1;36,0");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entries().at(36), "0");

  // Input with no entries, blank or only separators, parses to an empty snapshot, not an error.
  for (const char* empty : {";;", "", "  ", " ; ; "}) {
    s = parseSIDPermissions(empty);
    ASSERT_TRUE(s) << empty;
    EXPECT_TRUE(s->entries().empty());
  }
  // Ids may carry a sign and bits may begin with '0': "+7,01" grants index 1 of id 7.
  s = parseSIDPermissions("-5,1;+7,01");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Granted(-5, 0));
  EXPECT_TRUE(s->Granted(7, 1));
}

// Bits may hold only '0' or '1', and the sub index is 1-based: in "36,12" the '2' is at sub index
// 2. Control characters are escaped ('\t', '\x01') and a multibyte character is shown whole. An
// entry without a bits part, or with blank bits, is rejected, and id errors wrap the integer
// parser's "invalid syntax" or "value out of range" text.
TEST(SIDTest, Errors) {
  struct Case {
    const char* sid;
    const char* error;
  };
  const Case cases[] = {
      {"36,12", "invalid sid bit '2' in permission 36 at sub index 2"},
      {"1,1;36;1", "invalid sid entry \"36\": expected permission_id,bits[,extra...]"},
      {"x,1", "invalid sid permission id \"x\": parsing \"x\": invalid syntax"},
      {"99999999999999999999,1", "invalid sid permission id \"99999999999999999999\": parsing "
                                 "\"99999999999999999999\": value out of range"},
      {"36, ", "invalid sid entry \"36,\": empty bits"},
      {"36,,1", "invalid sid entry \"36,,1\": empty bits"},
      {"8,1\t0", "invalid sid bit '\\t' in permission 8 at sub index 2"},
      {"8,1中", "invalid sid bit '中' in permission 8 at sub index 2"},
      {"8,01\x01", "invalid sid bit '\\x01' in permission 8 at sub index 3"},
  };
  for (const Case& c : cases) {
    auto s = parseSIDPermissions(c.sid);
    ASSERT_FALSE(s) << c.sid;
    EXPECT_EQ(s.error().message(), c.error);
  }
}

// Passport keys and values are trimmed around '=', so " sid = 36,1;51,1 " is found. A sid that is
// blank or absent gives the same error.
TEST(SIDTest, FromPassport) {
  auto s = parseSIDFromPassport("userid=1| sid = 36,1;51,1 |signlength=2");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->hasExtendedLevel2());
  for (const char* passport : {"userid=1|sid=  |x=1", "userid=1", ""}) {
    auto r = parseSIDFromPassport(passport);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "passport value does not contain sid");
  }
  EXPECT_EQ(*extractSIDFromPassport("sid= 1,1 "), "1,1");
  // A repeated passport key keeps its later value.
  EXPECT_EQ(parsePassportFields("a=1|a=2").at("a"), "2");
  EXPECT_TRUE(parseSID("  36,1  "));
}

// A SID that fails to parse is mapped to a null snapshot, so it yields default flags with loaded
// false.
AccountPermissions fromSID(const char* sid) {
  auto s = parseSIDPermissions(sid);
  if (!s) return permissionsFromSnapshot(nullptr);
  return permissionsFromSnapshot(&*s);
}

TEST(AccountPermissionsTest, Table) {
  // A null snapshot gives a default-constructed AccountPermissions.
  EXPECT_EQ(permissionsFromSnapshot(nullptr), AccountPermissions{});

  auto p = fromSID("36,1");
  EXPECT_TRUE(p.loaded);
  EXPECT_TRUE(p.a_stock_level2);
  EXPECT_FALSE(p.a_stock_extended_level2);
  p = fromSID("36,1;51,1");
  EXPECT_TRUE(p.a_stock_level2 && p.a_stock_extended_level2);
  // Extended level 2 (id 51) counts only together with level 2 (id 36): "51,1" alone sets neither
  // flag.
  p = fromSID("51,1");
  EXPECT_FALSE(p.a_stock_level2 || p.a_stock_extended_level2);

  // Positions in permission 8 are 0-based: ai_intraday_top_bottom reads index 27, the 28th
  // character, so 27 ones are one short. magic_wave reads index 11 and main_capital index 30.
  std::string bits27(27, '1');
  std::string bits28 = std::string(27, '0') + "1";
  EXPECT_TRUE(fromSID(("8," + bits28).c_str()).ai_intraday_top_bottom);
  EXPECT_FALSE(fromSID(("8," + bits27).c_str()).ai_intraday_top_bottom);
  std::string magic = std::string(11, '0') + "1";
  EXPECT_TRUE(fromSID(("8," + magic).c_str()).magic_wave);
  EXPECT_TRUE(fromSID(("8," + std::string(30, '0') + "1").c_str()).main_capital);

  // Indices 2 to 5 of permission 122 map to CME, CBOT, COMEX and NYMEX; "0011" ends at index 3, so
  // only the first two are set.
  p = fromSID("122,001111");
  EXPECT_TRUE(p.cme_realtime && p.cbot_realtime && p.comex_realtime && p.nymex_realtime);
  p = fromSID("122,0011");
  EXPECT_TRUE(p.cme_realtime && p.cbot_realtime);
  EXPECT_FALSE(p.comex_realtime || p.nymex_realtime);

  EXPECT_TRUE(fromSID("1,1").hong_kong_level2);
  EXPECT_TRUE(fromSID("88,1").us_stock_realtime);
  // "36,12" fails to parse, so the result is not loaded.
  EXPECT_FALSE(fromSID("36,12").loaded);
  // ";" parses to an empty snapshot, so it is loaded with every flag cleared.
  p = fromSID(";");
  EXPECT_TRUE(p.loaded);
  EXPECT_EQ(p, (AccountPermissions{.loaded = true}));
  // The later "36,0" overrides "36,1".
  EXPECT_FALSE(fromSID("36,1;36,0").a_stock_level2);
}

// The gate passes when bit 0 of id 88 is '1'. Otherwise the error carries the feature name and
// matches both ErrPermission and ErrUSRealtimePermission.
TEST(PermissionErrorTest, GateAndIdentity) {
  auto granted = *parseSIDPermissions("88,1");
  EXPECT_TRUE(requireUSARealtimePermission(&granted, "Client.ListSecurityExtendedHoursTicks"));

  auto denied = *parseSIDPermissions("88,0");
  Status st = requireUSARealtimePermission(&denied, "Client.ListSecurityExtendedHoursTicks");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "quote: account lacks US realtime permission: Client.ListSecurityExtendedHoursTicks");
  EXPECT_TRUE(Is(st.error(), ErrPermission));
  EXPECT_TRUE(Is(st.error(), ErrUSRealtimePermission));

  // With an empty feature name the suffix is dropped, and the error matches only
  // ErrUSRealtimePermission, not ErrPermission.
  st = requireUSARealtimePermission(&denied, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "quote: account lacks US realtime permission");
  EXPECT_TRUE(Is(st.error(), ErrUSRealtimePermission));
  EXPECT_FALSE(Is(st.error(), ErrPermission));

  // A null snapshot is denied.
  st = requireUSARealtimePermission(nullptr, "Client.ListSecurityExtendedHoursIntradayBars");
  EXPECT_FALSE(st);

  // A default PermissionError has the generic message and matches ErrPermission only; a feature
  // name is appended after ": ".
  PermissionError bare;
  EXPECT_EQ(bare.Message(), "quote: account lacks permission");
  EXPECT_TRUE(Is(bare.ToError(), ErrPermission));
  EXPECT_FALSE(Is(bare.ToError(), ErrUSRealtimePermission));
  PermissionError featured{"F", std::nullopt};
  EXPECT_EQ(featured.Message(), "quote: account lacks permission: F");
}

}  // namespace
}  // namespace quote
