/*
 * Turns the passport's sid text into a PermissionSnapshot and derives named permissions and the US
 * realtime gate from it. The passport is split into fields and its sid field trimmed;
 * parseSIDPermissions then maps each permission id to its string of '0'/'1' characters.
 * permissionsFromSnapshot and requireUSARealtimePermission read single bits through Granted.
 * PermissionError turns a refusal into an Error carrying both ErrPermission and its cause.
 */
#include "quote/core/permissions.h"

#include "internal/auth/token.h"
#include "internal/support/budget.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"

namespace quote {

bool PermissionSnapshot::Granted(int64_t id, size_t bit) const {
  auto it = bits_.find(id);
  // An absent id, or a bit past the end of the text, reads as not granted; with bits "101", bits 0
  // and 2 are granted and bits 1 and 5 are not.
  return it != bits_.end() && bit < it->second.size() && it->second[bit] == '1';
}

std::map<std::string, std::string> parsePassportFields(std::string_view passport) {
  return auth::parseAuthPassportFields(passport);
}

Result<std::string> extractSIDFromPassport(std::string_view passport) {
  auto fields = parsePassportFields(passport);
  auto it = fields.find("sid");
  // A missing sid field and one holding only spaces produce the same error.
  std::string_view sid = it == fields.end() ? std::string_view{} : TrimSpace(it->second);
  if (sid.empty()) return Error::New("passport value does not contain sid");
  return std::string(sid);
}

Result<PermissionSnapshot> parseSIDFromPassport(std::string_view passport) {
  Result<std::string> sid = extractSIDFromPassport(passport);
  if (!sid) return sid.error();
  return parseSIDPermissions(TrimSpace(*sid));
}

Result<PermissionSnapshot> parseSID(std::string_view sid) { return parseSIDPermissions(TrimSpace(sid)); }

Result<int64_t> parseSIDPermissionID(std::string_view id) {
  std::string_view s = id;
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Error::New("parsing " + QuoteText(id) + ": invalid syntax");
  // Accumulates in uint64_t so that the magnitude 2^63 of INT64_MIN fits. (UINT64_MAX-9)/10 is the
  // largest v for which v*10+9 cannot wrap. Overflow is only flagged and scanning goes on, so a
  // later non-digit still reports invalid syntax rather than out of range.
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return Error::New("parsing " + QuoteText(id) + ": invalid syntax");
    if (v > (UINT64_MAX - 9) / 10) overflow = true;
    if (!overflow) v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // "-9223372036854775808" passes with v = 2^63, and 0 - v wraps to INT64_MIN;
  // "9223372036854775808" exceeds the positive limit.
  uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || v > limit) return Error::New("parsing " + QuoteText(id) + ": value out of range");
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

Result<PermissionSnapshot> parseSIDPermissions(std::string_view sid) {
  PermissionSnapshot::Map bits;
  std::string_view rest = TrimSpace(sid);
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    // A piece of any length is searched, checked and copied in this step.
    QUOTE_TRY(budget::StepBytes(semi == std::string_view::npos ? rest.size() : semi));
    std::string_view piece = TrimSpace(rest.substr(0, semi));
    // Consumes the piece and its ';', so "a;;b" yields an empty piece that is skipped, and a
    // trailing ';' simply ends the loop.
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (piece.empty()) continue;
    size_t comma = piece.find(',');
    if (comma == std::string_view::npos) {
      return Error::New("invalid sid entry " + QuoteText(piece) + ": expected permission_id,bits[,extra...]");
    }
    std::string_view id_text = TrimSpace(piece.substr(0, comma));
    std::string_view after = piece.substr(comma + 1);
    // Only the second comma field holds the bits and any later fields are ignored; the piece "36,
    // 10 ,x" gives id 36 with bits "10".
    std::string_view bit_text = TrimSpace(after.substr(0, after.find(',')));
    Result<int64_t> id = parseSIDPermissionID(id_text);
    if (!id) return Error::Wrap("invalid sid permission id " + QuoteText(id_text), id.error());
    if (bit_text.empty()) return Error::New("invalid sid entry " + QuoteText(piece) + ": empty bits");
    // Decodes by rune so a non-ASCII character is reported whole; the sub index in the message is
    // the 1-based byte offset of that rune.
    for (size_t i = 0; i < bit_text.size();) {
      size_t len = 1;
      char32_t r = DecodeRune(bit_text, i, &len);
      if (r != '0' && r != '1') {
        return Error::New("invalid sid bit " + QuoteRune(r) + " in permission " + std::to_string(*id) +
                          " at sub index " + std::to_string(i + 1));
      }
      i += len;
    }
    // A repeated id replaces its earlier bits.
    bits.insert_or_assign(*id, std::string(bit_text));
  }
  return PermissionSnapshot(std::move(bits));
}

AccountPermissions permissionsFromSnapshot(const PermissionSnapshot* s) {
  AccountPermissions p;
  if (s == nullptr) return p;
  p.loaded = true;
  // Each named flag is a fixed (id, bit) lookup; ids missing from the snapshot leave their flag
  // false while loaded stays true.
  p.a_stock_level2 = s->Granted(36, 0);
  p.a_stock_extended_level2 = s->hasExtendedLevel2();
  p.hong_kong_level2 = s->Granted(1, 0);
  p.ai_intraday_top_bottom = s->Granted(8, 27);
  p.magic_wave = s->Granted(8, 11);
  p.main_capital = s->Granted(8, 30);
  p.us_stock_realtime = s->Granted(88, 0);
  p.cme_realtime = s->Granted(122, 2);
  p.cbot_realtime = s->Granted(122, 3);
  p.comex_realtime = s->Granted(122, 4);
  p.nymex_realtime = s->Granted(122, 5);
  return p;
}

Error PermissionError::Unwrap() const { return err ? *err : Error(ErrPermission); }

std::string PermissionError::Message() const {
  std::string cause(Unwrap().message());
  if (feature.empty()) return cause;
  return cause + ": " + feature;
}

// The result carries ErrPermission as its identity and Unwrap's error as its cause, so identity
// tests match either one.
Error PermissionError::ToError() const { return Error::WithId(ErrPermission, Message(), Unwrap()); }

Status requireUSARealtimePermission(const PermissionSnapshot* snapshot, std::string_view feature) {
  if (snapshot != nullptr && snapshot->Granted(88, 0)) return {};
  // Without a feature, the bare identity is returned, not wrapped in ErrPermission.
  if (feature.empty()) return ErrUSRealtimePermission;
  return PermissionError{std::string(feature), Error(ErrUSRealtimePermission)}.ToError();
}

}  // namespace quote
