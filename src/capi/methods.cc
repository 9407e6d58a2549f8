/*
 * Defines the public method table and the machinery around it. The rows list each wire name,
 * exported name and argument kind, sorted by wire name. At start-up buildPublicMethods checks them
 * against the binder rows and fills the lookup table. findPublicMethod answers nothing until that
 * has succeeded, then finds a name by binary search. The small bind helpers decode text and
 * securities arguments. runPublicMethod runs a bound call under the shared call lock with its
 * deadline, then writes the result outside the lock against the same deadline. It builds the whole
 * response text in a buffer taken from, and returned to, the result block pool.
 */
#include "capi/methods.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "capi/dispatch.h"
#include "capi/session.h"
#include "internal/support/budget.h"
#include "internal/support/result_blocks.h"
#include "internal/support/text.h"

namespace quote::capi {

namespace {

// Sorted by wire name: the order `methods` lists them in.
constexpr auto kMethodRows = std::to_array<MethodRow>({
    {"account_permissions", "AccountPermissions", ArgKind::kNone},
    {"add_account_watchlist_group_securities", "AddAccountWatchlistGroupSecurities", ArgKind::kRecord},
    {"add_account_watchlist_securities", "AddAccountWatchlistSecurities", ArgKind::kRecord},
    {"analyze_security_limit_up", "AnalyzeSecurityLimitUp", ArgKind::kRecord},
    {"calculate_security_realtime_statistics", "CalculateSecurityRealtimeStatistics", ArgKind::kRecord},
    {"check_market_timeline_readiness", "CheckMarketTimelineReadiness", ArgKind::kRecord},
    {"clear_account_watchlist", "ClearAccountWatchlist", ArgKind::kNone},
    {"create_account_watchlist_group", "CreateAccountWatchlistGroup", ArgKind::kRecord},
    {"delete_account_watchlist_group", "DeleteAccountWatchlistGroup", ArgKind::kRecord},
    {"get_account_watchlist", "GetAccountWatchlist", ArgKind::kNone},
    {"get_account_watchlist_groups", "GetAccountWatchlistGroups", ArgKind::kNone},
    {"get_market_metadata", "GetMarketMetadata", ArgKind::kRecord},
    {"get_market_security_names", "GetMarketSecurityNames", ArgKind::kRecord},
    {"get_security_concept_tags", "GetSecurityConceptTags", ArgKind::kRecord},
    {"get_security_industry", "GetSecurityIndustry", ArgKind::kRecord},
    {"get_security_popularity_rank", "GetSecurityPopularityRank", ArgKind::kRecord},
    {"get_security_price_limit_events", "GetSecurityPriceLimitEvents", ArgKind::kRecord},
    {"get_security_short_term_highlights", "GetSecurityShortTermHighlights", ArgKind::kRecord},
    {"get_security_trading_timeline", "GetSecurityTradingTimeline", ArgKind::kRecord},
    {"list_block_constituents", "ListBlockConstituents", ArgKind::kRecord},
    {"list_block_descriptions", "ListBlockDescriptions", ArgKind::kRecord},
    {"list_commodity_stock_linkage_news", "ListCommodityStockLinkageNews", ArgKind::kRecord},
    {"list_futures_related_securities", "ListFuturesRelatedSecurities", ArgKind::kNone},
    {"list_hot_block_calendar_events", "ListHotBlockCalendarEvents", ArgKind::kNone},
    {"list_hot_event_news", "ListHotEventNews", ArgKind::kRecord},
    {"list_index_call_auction_quotes", "ListIndexCallAuctionQuotes", ArgKind::kRecord},
    {"list_industry_children", "ListIndustryChildren", ArgKind::kRecord},
    {"list_market_call_auction_unusual_events", "ListMarketCallAuctionUnusualEvents", ArgKind::kRecord},
    {"list_market_change_events", "ListMarketChangeEvents", ArgKind::kNone},
    {"list_market_securities", "ListMarketSecurities", ArgKind::kRecord},
    {"list_market_short_term_events", "ListMarketShortTermEvents", ArgKind::kRecord},
    {"list_news_flash_items", "ListNewsFlashItems", ArgKind::kRecord},
    {"list_news_items", "ListNewsItems", ArgKind::kRecord},
    {"list_related_security_performances", "ListRelatedSecurityPerformances", ArgKind::kRecord},
    {"list_securities_by_realtime_signal", "ListSecuritiesByRealtimeSignal", ArgKind::kRecord},
    {"list_security_ah_relations", "ListSecurityAHRelations", ArgKind::kRecord},
    {"list_security_block_memberships", "ListSecurityBlockMemberships", ArgKind::kRecord},
    {"list_security_call_auction_quotes", "ListSecurityCallAuctionQuotes", ArgKind::kRecord},
    {"list_security_corporate_actions", "ListSecurityCorporateActions", ArgKind::kRecord},
    {"list_security_daily_capital_flows", "ListSecurityDailyCapitalFlows", ArgKind::kRecord},
    {"list_security_daily_k_lines_with_previous_close", "ListSecurityDailyKLinesWithPreviousClose", ArgKind::kRecord},
    {"list_security_extended_hours_intraday_bars", "ListSecurityExtendedHoursIntradayBars", ArgKind::kRecord},
    {"list_security_extended_hours_ticks", "ListSecurityExtendedHoursTicks", ArgKind::kRecord},
    {"list_security_financial_snapshots", "ListSecurityFinancialSnapshots", ArgKind::kRecord},
    {"list_security_futures_relations", "ListSecurityFuturesRelations", ArgKind::kSecurities},
    {"list_security_industry_mappings", "ListSecurityIndustryMappings", ArgKind::kRecord},
    {"list_security_intraday_bars", "ListSecurityIntradayBars", ArgKind::kRecord},
    {"list_security_k_lines", "ListSecurityKLines", ArgKind::kRecord},
    {"list_security_link_relations", "ListSecurityLinkRelations", ArgKind::kText},
    {"list_security_news_events", "ListSecurityNewsEvents", ArgKind::kRecord},
    {"list_security_news_markers", "ListSecurityNewsMarkers", ArgKind::kRecord},
    {"list_security_option_greeks", "ListSecurityOptionGreeks", ArgKind::kRecord},
    {"list_security_order_books", "ListSecurityOrderBooks", ArgKind::kRecord},
    {"list_security_price_volume_levels", "ListSecurityPriceVolumeLevels", ArgKind::kRecord},
    {"list_security_research_reports", "ListSecurityResearchReports", ArgKind::kRecord},
    {"list_security_ticks", "ListSecurityTicks", ArgKind::kRecord},
    {"list_security_time_and_sales_ticks", "ListSecurityTimeAndSalesTicks", ArgKind::kRecord},
    {"list_sorvai_expression_fields", "ListSorvaiExpressionFields", ArgKind::kText},
    {"list_sorvai_hot_blocks", "ListSorvaiHotBlocks", ArgKind::kRecord},
    {"query_sorvai", "QuerySorvai", ArgKind::kRecord},
    {"query_sorvai_realtime_fields", "QuerySorvaiRealtimeFields", ArgKind::kRecord},
    {"query_sorvai_securities", "QuerySorvaiSecurities", ArgKind::kRecord},
    {"rank_block_securities", "RankBlockSecurities", ArgKind::kRecord},
    {"rank_block_securities_by_industry", "RankBlockSecuritiesByIndustry", ArgKind::kRecord},
    {"rank_block_securities_by_sorvai_field", "RankBlockSecuritiesBySorvaiField", ArgKind::kRecord},
    {"rank_constituents_by_performance_contribution", "RankConstituentsByPerformanceContribution", ArgKind::kRecord},
    {"rank_related_securities", "RankRelatedSecurities", ArgKind::kRecord},
    {"rank_securities_by_popularity", "RankSecuritiesByPopularity", ArgKind::kRecord},
    {"rank_securities_by_realtime_statistic", "RankSecuritiesByRealtimeStatistic", ArgKind::kRecord},
    {"remove_account_watchlist_group_securities", "RemoveAccountWatchlistGroupSecurities", ArgKind::kRecord},
    {"remove_account_watchlist_securities", "RemoveAccountWatchlistSecurities", ArgKind::kRecord},
    {"rename_account_watchlist_group", "RenameAccountWatchlistGroup", ArgKind::kRecord},
    {"replace_account_watchlist_group_securities", "ReplaceAccountWatchlistGroupSecurities", ArgKind::kRecord},
    {"replace_account_watchlist_securities", "ReplaceAccountWatchlistSecurities", ArgKind::kRecord},
    {"resolve_block", "ResolveBlock", ArgKind::kRecord},
    {"resolve_securities", "ResolveSecurities", ArgKind::kRecord},
    {"resolve_sorvai_securities", "ResolveSorvaiSecurities", ArgKind::kRecord},
    {"search_securities", "SearchSecurities", ArgKind::kRecord},
    {"sort_securities", "SortSecurities", ArgKind::kRecord},
    {"sort_securities_by_industry", "SortSecuritiesByIndustry", ArgKind::kRecord},
});

// Computed at compile time in kMethodRows order. A position found here is therefore the same
// position in table(), and the sort checked at start-up is what lower_bound relies on.
constexpr auto kWireNames = [] {
  std::array<std::string_view, kMethodRows.size()> names{};
  for (size_t i = 0; i < kMethodRows.size(); ++i) names[i] = kMethodRows[i].wire_name;
  return names;
}();

// Filled only by buildPublicMethods; until then every entry is zero-initialized.
std::array<PublicMethod, kMethodRows.size()>& table() {
  static std::array<PublicMethod, kMethodRows.size()> t{};
  return t;
}

// Set only after every table entry has been written.
bool& built() {
  static bool b = false;
  return b;
}

// Only ASCII letters and digits count; any other code point is never upper, lower or digit here.
bool isUpper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool isLowerOrDigit(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// An uppercase letter becomes lowercase, preceded by '_' when it follows a lowercase letter or
// digit, or when it starts a new word (the next character is lowercase). Example:
// "ListSecurityAHRelations" gives list_security_ah_relations. 'A' follows 'y', so it gets '_'. 'H'
// sits between uppercase letters, so it gets none. 'R' precedes 'e', so it gets '_'.
std::string toSnakeCase(std::string_view method) {
  // Method names are ASCII identifiers; walk code points anyway so any other
  // character is copied whole.
  std::u32string cps;
  for (size_t i = 0; i < method.size();) {
    size_t len;
    cps.push_back(DecodeRune(method, i, &len));
    i += len;
  }
  std::string out;
  out.reserve(method.size() + 8);
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (!isUpper(c)) {
      AppendRune(out, c);
      continue;
    }
    bool after_lower = i > 0 && isLowerOrDigit(cps[i - 1]);
    // Only a lowercase letter after it marks the start of a word; a digit does not.
    bool before_lower = i + 1 < cps.size() && cps[i + 1] >= 'a' && cps[i + 1] <= 'z';
    // Never before the first character, so "AccountPermissions" starts with "a", not "_a".
    if (i > 0 && (after_lower || before_lower)) out.push_back('_');
    out.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  return out;
}

// Used only in table-check messages; "?" covers values outside the enumeration.
std::string_view argKindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::kNone: return "no argument";
    case ArgKind::kRecord: return "a record";
    case ArgKind::kText: return "a text";
    case ArgKind::kSecurities: return "securities";
  }
  return "?";
}

// Three passes, each returning its first error. First, each row's exported name must snake-case to
// its wire name, and wire names must strictly increase. Second, each binder must name a row with
// the same argument kind, appear once and hold a function. Third, every row must have a binder.
// Together these give one non-null binder per row.
Status checkMethodTable(std::span<const MethodRow> rows, std::span<const BinderRow> binders) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const MethodRow& row = rows[i];
    if (toSnakeCase(row.method_name) != row.wire_name) {
      return Error::New("method table: " + std::string(row.method_name) + " does not give " +
                        std::string(row.wire_name));
    }
    // Strict ordering also rejects a repeated wire name, so a lookup can match at most one row.
    if (i > 0 && !(rows[i - 1].wire_name < row.wire_name)) {
      return Error::New("method table: rows out of order at " + std::string(row.wire_name));
    }
  }
  for (size_t i = 0; i < binders.size(); ++i) {
    const BinderRow& b = binders[i];
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const MethodRow& r) { return r.method_name == b.method_name; });
    if (row == rows.end()) {
      return Error::New("method table: binder " + std::string(b.method_name) + " names no method");
    }
    if (row->kind != b.kind) {
      return Error::New("method table: binder " + std::string(b.method_name) + " takes " +
                        std::string(argKindName(b.kind)) + ", the method takes " + std::string(argKindName(row->kind)));
    }
    // A quadratic scan over earlier binders; it runs once, at start-up.
    for (size_t j = 0; j < i; ++j) {
      if (binders[j].method_name == b.method_name) {
        return Error::New("method table: binder " + std::string(b.method_name) + " appears twice");
      }
    }
    if (b.bind == nullptr) return Error::New("method table: binder " + std::string(b.method_name) + " is empty");
  }
  for (const MethodRow& row : rows) {
    bool bound = std::any_of(binders.begin(), binders.end(),
                             [&](const BinderRow& b) { return b.method_name == row.method_name; });
    if (!bound) return Error::New("method table: " + std::string(row.method_name) + " has no binder");
  }
  return {};
}

Status buildPublicMethods() {
  const std::span<const BinderRow> binders = methodBinders();
  // On failure nothing is written and built stays false, so every public method stays unreachable.
  QUOTE_TRY(checkMethodTable(kMethodRows, binders));
  auto& t = table();
  for (size_t i = 0; i < kMethodRows.size(); ++i) {
    const MethodRow& row = kMethodRows[i];
    Binder bind = nullptr;
    // checkMethodTable has ensured exactly one binder matches, so the loop needs no break to pick
    // the right one.
    for (const BinderRow& b : binders) {
      if (b.method_name == row.method_name) bind = b.bind;
    }
    t[i] = PublicMethod{row.wire_name, row.method_name, row.kind, bind};
  }
  built() = true;
  return {};
}

const PublicMethod* findPublicMethod(std::string_view wire_name) {
  if (!built()) return nullptr;
  // Exact match only: lower_bound finds the first name not less than wire_name, and a different
  // name there means the name is absent.
  auto it = std::lower_bound(kWireNames.begin(), kWireNames.end(), wire_name);
  if (it == kWireNames.end() || *it != wire_name) return nullptr;
  return &table()[static_cast<size_t>(it - kWireNames.begin())];
}

std::span<const std::string_view> publicMethodNames() { return kWireNames; }

// Accepts absent or null (giving ""), a bare JSON string, or an object with exactly one member
// named text, query, value or link_key whose value is a string or null. Example: {"query":"abc"}
// gives "abc"; {"text":"a","value":"b"} is refused.
Result<std::string> bindTextArgument(const std::optional<json::RawValue>& params) {
  if (!params || params->IsNull()) return std::string();
  json::RawValue value = *params;
  if (value.kind == json::Kind::kObject) {
    auto members = json::Members(value);
    if (!members || members->size() != 1) return json::ErrInvalidJSON;
    const std::string& name = (*members)[0].name;
    if (name != "text" && name != "query" && name != "value" && name != "link_key") return json::ErrInvalidJSON;
    value = (*members)[0].value;
    if (value.IsNull()) return std::string();
  }
  // A non-string, such as a number or array, fails here.
  return json::GetString(value);
}

// Accepts absent or null (giving an empty list), a bare array, or {"securities": array or null}.
// Any other member name, extra member or non-array is refused with ErrInvalidJSON.
Result<std::vector<Security>> bindSecuritiesArgument(const std::optional<json::RawValue>& params) {
  std::vector<Security> out;
  if (!params || params->IsNull()) return out;
  json::RawValue list = *params;
  if (list.kind == json::Kind::kObject) {
    QUOTE_ASSIGN_OR_RETURN(std::vector<json::Member> members, json::Members(list));
    if (members.size() != 1 || members[0].name != "securities") return json::ErrInvalidJSON;
    list = members[0].value;
    if (list.IsNull()) return out;
  }
  if (list.kind != json::Kind::kArray) return json::ErrInvalidJSON;
  // Each element is decoded as a Security; one bad element fails the whole argument.
  QUOTE_TRY(json::DecodeValue(list, out));
  return out;
}

namespace {

WritingDeadlineHook& writingDeadlineHook() {
  // Null unless a test sets it; runPublicMethod then uses the call's own deadline unchanged.
  static WritingDeadlineHook hook = nullptr;
  return hook;
}

}  // namespace

void SetWritingDeadlineForTesting(WritingDeadlineHook hook) { writingDeadlineHook() = hook; }

namespace {
// Only the pointer is shared between threads, so relaxed ordering is enough for the load.
std::atomic<FailureObserver> failure_observer{nullptr};
}  // namespace

void observeFailure(const Error& err) {
  // Called for every failed call and every stopped write, before the failure is mapped to its
  // public code.
  if (FailureObserver observer = failure_observer.load(std::memory_order_relaxed)) [[unlikely]] observer(err);
}

void SetFailureObserverForTesting(FailureObserver observer) { failure_observer.store(observer); }

Response runPublicMethod(BoundCall call, std::chrono::milliseconds timeout) {
  // The response is written into a kept block when there is one: a large
  // reply then lands in pages that are already mapped.
  JsonWriter w(resultblocks::Take());
  // The envelope's opening is written first, so rows streamed by the call and the payload written
  // later both land inside "data".
  w.Frame(R"({"ok":true,"data":)");
  // Rows streamed into the response during the call, and the result written
  // after it, stop at the call's deadline.
  w.StopAtDeadline();
  Payload payload;
  Context::Clock::time_point deadline;
  {
    // Only one public call runs its query at a time across all threads.
    std::lock_guard lock(callLock());
    // A placeholder; every branch below replaces it.
    Result<Payload> result = Error::New("not run");
    Context ctx = Context::Background().WithTimeout(timeout);
    // Saved so that the writing phase, after the lock, can still use the same deadline.
    deadline = *ctx.Deadline();
    // Every pass over the call's replies on this thread draws from one budget:
    // it ends at the call's deadline and counts records and fields per reply.
    budget::Scope budget(ctx);
    try {
      // Read under the lock and held by shared pointer for the whole call; a missing client
      // answers not_authenticated.
      std::shared_ptr<Client> client = currentClient();
      if (!client) {
        result = Error(errNotAuthenticated);
      } else {
        result = call(*client, ctx, w);
      }
    } catch (const WriteStopped& stopped) {
      // The writer stopped streamed rows at the deadline; its error becomes the call's result.
      result = stopped.error();
    } catch (...) {
      result = Error::New("public method failed unexpectedly");
    }
    ctx.Cancel();  // releases the deadline's watchers; the deadline stays readable
    if (!result) {
      observeFailure(result.error());
      // The partly written buffer goes back to the pool. A rejected session also drops the client,
      // and the mapping takes ctx so a passed deadline reports "timeout".
      resultblocks::Give(w.TakeBuffer());
      discardClientIfSessionRejected(result.error());
      return publicFailure("query_failed", result.error(), ctx);
    }
    payload = std::move(*result);
  }
  // An empty payload answers {"ok":true} with no data field; the frame already written is
  // discarded with the buffer.
  if (!payload) {
    resultblocks::Give(w.TakeBuffer());
    return Response::Success(std::nullopt);
  }
  // The result is written straight into the response text (no second copy of
  // a large reply), outside the call lock so that other calls do not wait on
  // a long write, but inside the call's time: the writer looks at the same
  // deadline as it goes, and a result that cannot be written in time answers
  // as a deadline met during the query would, with nothing of it handed back.
  if (WritingDeadlineHook hook = writingDeadlineHook()) deadline = hook(deadline);
  {
    // The writing's budget holds the deadline alone: the call's context has
    // ended, and nothing waits on this one.
    budget::Scope budget(deadline);
    try {
      (*payload)(w);
    } catch (const WriteStopped& stopped) {
      observeFailure(stopped.error());
      resultblocks::Give(w.TakeBuffer());
      // A stop after the deadline reports timeout; a stop before it keeps the writer's own error.
      const bool late = Context::Clock::now() >= deadline;
      return publicFailure("query_failed", late ? Error(ErrDeadlineExceeded) : stopped.error());
    } catch (...) {
      // Any other exception marks the writer failed, which turns the reply into the fixed
      // encode_failed text below.
      w.Fail();
    }
  }
  Response r;
  if (w.failed()) {
    resultblocks::Give(w.TakeBuffer());
    r.encode_failed = true;
    return r;
  }
  // Closing brace of the envelope; the whole text then becomes the envelope, which
  // marshalResponseBuffer hands over without a copy.
  w.Frame("}");
  r.ok = true;
  r.envelope = w.TakeBuffer();
  return r;
}

}  // namespace quote::capi
