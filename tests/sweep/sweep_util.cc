/*
 * Helpers for the sweep's shapes. They build text that differs by seed, short fixed-width codes
 * and hx pages, and install fake HTTP or cloud replies. Each reply installer returns the body
 * bytes it serves. The Shape setters fill in the answer code, limit, guard and path expected of a
 * call.
 */
#include <cstdint>
#include <utility>

#include "internal/support/json_writer.h"
#include "support/fake_cloud.h"
#include "sweep/guards.h"
#include "sweep/sweep.h"

namespace quote::testing::sweep {

std::string LongText(size_t n, int seed) {
  // Letters and digits only: nothing a JSON writer escapes, nothing a trim or
  // a case fold shortens, and a different run for each seed.
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, 'a');
  // Each seed gives a different starting state. Every character then takes one linear congruential
  // step.
  uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    // Uses the state's upper bits, since the low bits of this power-of-two-modulus generator
    // repeat with short periods.
    c = kAlphabet[(x >> 16) % kAlphabet.size()];
  }
  return out;
}

std::string Base36(size_t i) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // The do-while makes 0 give "0" rather than an empty string. For example, 37 gives "1" and then
  // "1", so the result is "11".
  do {
    out.insert(out.begin(), kDigits[i % 36]);
    i /= 36;
  } while (i > 0);
  return out;
}

HxPageSpec RowsPage(std::vector<HxFieldSpec> fields, size_t rows,
                    const std::function<void(size_t, std::string&)>& fill) {
  HxPageSpec spec;
  spec.fields = std::move(fields);
  // The fields are moved in first because HxRowWidth reads them from spec. The fill callback must
  // append one whole row per call.
  spec.rows.reserve(rows * HxRowWidth(spec));
  for (size_t r = 0; r < rows; ++r) fill(r, spec.rows);
  spec.row_count = static_cast<uint32_t>(rows);
  return spec;
}

size_t ServeHttp(Fakes& f, std::string_view kind, std::shared_ptr<const std::string> body,
                 std::vector<std::pair<std::string, std::string>> headers) {
  FakeHTTPReply reply(200);
  reply.content_type = "application/json; charset=utf-8";
  // The size is read before the move, which leaves body empty.
  const size_t n = body->size();
  reply.shared_body = std::move(body);
  reply.headers = std::move(headers);
  // The reply is captured by value, so every request to this host gets the same reply. All copies
  // share one body through shared_body.
  f.http.SetHostHandler(std::string(kind), [reply](const RecordedRequest&) { return reply; });
  return n;
}

size_t ServeHttp(Fakes& f, std::string_view kind, std::string body,
                 std::vector<std::pair<std::string, std::string>> headers) {
  return ServeHttp(f, kind, std::make_shared<const std::string>(std::move(body)), std::move(headers));
}

size_t ServeDataQuery(Fakes& f, std::string body) {
  FakeCloud& cloud = f.Keep<FakeCloud>(f.http);
  // The size is taken before body is moved into the reply.
  const size_t n = body.size();
  FakeHTTPReply reply(200);
  reply.shared_body = std::make_shared<const std::string>(std::move(body));
  cloud.FailNext("dataquery", std::move(reply));
  return n;
}

std::string Quoted(std::string_view s) {
  std::string out;
  JsonWriter::AppendQuoted(out, s);
  return out;
}

Shape expect(Shape s, std::string code, std::string limit, bool counted) {
  s.expect = std::move(code);
  s.limit = std::move(limit);
  s.reply_text_counted = counted;
  return s;
}

Shape expectLong(Shape s, std::string code, std::string limit, bool counted, std::string long_code,
                 std::string long_limit) {
  s = expect(std::move(s), std::move(code), std::move(limit), counted);
  s.long_expect = std::move(long_code);
  s.long_limit = std::move(long_limit);
  return s;
}

Shape AtGuard(Shape s, std::string guard, std::string path) {
  // Every matching row and path is visited, so the last match sets expect. A limit the caller
  // already set is kept. With no match, expect stays as it was, but guard and path are still set.
  for (const GuardRow& row : Guards()) {
    if (row.name != guard) continue;
    for (const GuardPath& p : row.paths) {
      if (p.path != path) continue;
      s.expect = std::string(p.expect);
      if (s.limit.empty()) s.limit = std::string(p.error);
    }
  }
  s.guard = std::move(guard);
  s.path = std::move(path);
  return s;
}

void Tag(Shape& s, std::string guard, std::string path) {
  s.guard = std::move(guard);
  s.path = std::move(path);
}

void Fails(Shape& s, std::string limit) {
  s.expect = "query_failed";
  s.limit = std::move(limit);
}

void LongFails(Shape& s, std::string limit) {
  s.long_expect = "query_failed";
  s.long_limit = std::move(limit);
}

std::string ShortCode(size_t i, size_t width) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(width, '0');
  // Digits fill from the right, and higher digits beyond width are dropped. ShortCode(37, 3) gives
  // "011", and codes are distinct only for i below 36^width.
  for (size_t k = width; k-- > 0; i /= kDigits.size()) out[k] = kDigits[i % kDigits.size()];
  return out;
}

std::string ShortSecurities(size_t n, const std::vector<std::string>& markets) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    // Markets are cycled by index, so markets must not be empty: i % 0 would be undefined.
    out += R"({"code":")" + ShortCode(i, 3) + R"(","market":)" + Quoted(markets[i % markets.size()]) + "}";
  }
  return out + "]";
}

}  // namespace quote::testing::sweep
