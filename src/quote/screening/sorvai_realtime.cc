/*
 * Reads indicator values for securities from the quote servers, and ranks a block's securities by
 * one field. Each request is an id=1600 text of key=value pairs sent through the given hx query;
 * each reply becomes one table whose columns come from valueorder with their type, key index,
 * timestamp and not-cached flag, and whose rows hold one cell per column, copying that column's
 * metadata beside a value converted by its type. Realtime queries send one request per market
 * group and merge the completed rows. Every decode step charges the budget before it builds;
 * recycleResult returns row vectors to kept storage.
 */
#include "quote/screening/sorvai_realtime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/protocol/request_text.h"
#include "internal/support/budget.h"
#include "internal/support/float_text.h"
#include "internal/support/json_out.h"
#include "internal/support/json_writer.h"
#include "internal/support/kept_arena.h"
#include "internal/support/kept_vectors.h"
#include "internal/support/strquote.h"
#include "internal/support/text.h"
#include "quote/core/client.h"
#include "quote/decode/field_values.h"
#include "quote/model/security.h"

namespace quote {

// ---- records ----

namespace {

// An object inside a cell is a key-value map: its members go out in
// ascending byte order of their keys, at every depth, as every map of a
// response does; arrays keep their order. The parser caps the depth.
void writeCellJson(JsonWriter& w, const JsonValue& v) {
  // Members are sorted by pointer, so nothing is copied; stable_sort keeps members with the same
  // key in the reply's order. Example: {"b":1,"a":{"d":2,"c":3}} goes out as
  // {"a":{"c":3,"d":2},"b":1}.
  if (const JsonValue::Object* o = v.AsObject()) {
    std::vector<const JsonValue::Member*> members;
    members.reserve(o->size());
    for (const JsonValue::Member& m : *o) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonValue::Member* a, const JsonValue::Member* b) { return a->first < b->first; });
    w.BeginObject();
    for (const JsonValue::Member* m : members) {
      w.Key(m->first);
      writeCellJson(w, m->second);
    }
    w.EndObject();
  } else if (const JsonValue::Array* a = v.AsArray()) {
    w.BeginArray();
    for (const JsonValue& e : *a) writeCellJson(w, e);
    w.EndArray();
  } else if (const std::string* s = v.AsString()) {
    w.String(*s);
  } else {
    // Numbers, booleans and null go out as their Text through Raw, not formatted again by the
    // writer.
    w.Raw(v.Text());
  }
}

void writeCellValue(JsonWriter& w, const SorvaiCellValue& v) {
  // An integer cell goes out as an integer; any other value as JSON with sorted object keys.
  if (const int64_t* i = std::get_if<int64_t>(&v)) {
    w.Int(*i);
  } else {
    writeCellJson(w, std::get<JsonValue>(v));
  }
}

bool isNullValue(const SorvaiCellValue& v) {
  // Only a JSON null counts: an integer 0 or an empty text is a value and is written.
  const JsonValue* j = std::get_if<JsonValue>(&v);
  return j != nullptr && j->IsNull();
}

template <typename T>
void writeColumnMeta(JsonWriter& w, const T& c) {
  w.Key("name");
  w.String(c.name);
  if (!c.type.empty()) {
    w.Key("type");
    w.String(c.type);
  }
  if (c.key_index != 0) {
    w.Key("key_index");
    w.Int(c.key_index);
  }
  if (!c.timestamp.empty()) {
    w.Key("timestamp");
    w.String(c.timestamp);
  }
  if (c.not_cached) {
    w.Key("not_cached");
    w.Bool(true);
  }
}

template <typename T>
void writeList(JsonWriter& w, std::string_view key, const std::vector<T>& list, bool omitEmpty) {
  // With omitEmpty false the key is written for an empty list too, in whatever form writeJsonValue
  // gives it.
  if (list.empty() && omitEmpty) return;
  w.Key(key);
  writeJsonValue(w, list);
}

}  // namespace

void SorvaiRealtimeColumn::Write(JsonWriter& w) const {
  w.BeginObject();
  writeColumnMeta(w, *this);
  w.EndObject();
}

void SorvaiCell::Write(JsonWriter& w) const {
  w.BeginObject();
  writeColumnMeta(w, *this);
  // A null value, such as a "-" text the converter turned into null, leaves the value key out.
  if (!isNullValue(value)) {
    w.Key("value");
    writeCellValue(w, value);
  }
  w.EndObject();
}

SorvaiCellValue SorvaiRow::Value(std::string_view name) const {
  // First cell whose name equals the trimmed name; the cells' names are compared as stored. A
  // blank name or no match gives a JSON null, the same as a null cell.
  std::string_view n = TrimSpace(name);
  if (n.empty()) return JsonValue();
  for (const auto& c : cells) {
    if (c.name == n) return c.value;
  }
  return JsonValue();
}

void SorvaiRow::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("security");
  security.Write(w);
  if (!code.empty()) {
    w.Key("code");
    w.String(code);
  }
  if (!market.empty()) {
    w.Key("market");
    w.String(market.String());
  }
  if (!full_code.empty()) {
    w.Key("full_code");
    w.String(full_code);
  }
  w.Key("cells");
  // No cells go out as null rather than an empty list.
  if (cells.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const SorvaiCell& c : cells) c.Write(w);
    w.EndArray();
  }
  w.EndObject();
}

void SorvaiRealtimeFieldsResult::Write(JsonWriter& w) const {
  w.BeginObject();
  // securities and fields are written even when empty; columns and rows only when there are any.
  writeList(w, "securities", securities, false);
  writeList(w, "fields", fields, false);
  writeList(w, "columns", columns, true);
  writeList(w, "rows", rows, true);
  w.EndObject();
}

void SorvaiBlockRankingResult::Write(JsonWriter& w) const {
  w.BeginObject();
  w.Key("block");
  block.Write(w);
  w.Key("field");
  field.Write(w);
  // offset, limit and sort_order are always written; limit holds the default when the request gave
  // none.
  w.Key("offset");
  w.Int(offset);
  w.Key("limit");
  w.Int(limit);
  w.Key("sort_order");
  w.String(sort_order);
  writeList(w, "columns", columns, true);
  writeList(w, "items", items, true);
  w.EndObject();
}

// ---- request builders ----

namespace {

// Used whenever a ranking request's limit is 0 or negative, both in the request text and in the
// result.
constexpr int64_t kDefaultRankingLimit = 20;

std::string joined(const std::vector<std::string>& parts) {
  // Joins with commas and escapes nothing; an empty list gives an empty text.
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

struct FieldParts {
  std::vector<std::string> keys;
  std::vector<std::string> indexes;
  std::vector<std::string> timestamps;
};

Result<FieldParts> sorvaiRealtimeFieldParts(const std::vector<SorvaiField>& fields) {
  FieldParts p;
  for (size_t i = 0; i < fields.size(); ++i) {
    const SorvaiField& f = fields[i];
    std::string key;
    // The key is the first of query_key, index_name and show_name that is non-blank after
    // trimming.
    for (const std::string* s : {&f.query_key, &f.index_name, &f.show_name}) {
      key = std::string(TrimSpace(*s));
      if (!key.empty()) break;
    }
    // A zero key index fails, named by query_key or else show_name; index_name is not used for the
    // name.
    if (f.index == 0) {
      std::string name(TrimSpace(f.query_key));
      if (name.empty()) name = std::string(TrimSpace(f.show_name));
      return Error::New("empty sorvai realtime key index for field " + QuoteText(name));
    }
    std::string timestamp(TrimSpace(f.timestamp));
    // Errors name the field by its place, such as fields[2].query_key, even when the key came from
    // index_name or show_name.
    const std::string path = "fields[" + std::to_string(i) + "]";
    QUOTE_TRY(protocol::checkRequestTextValue(path + ".query_key", key));
    QUOTE_TRY(protocol::checkRequestTextValue(path + ".timestamp", timestamp));
    // The three lists stay parallel: one entry per field, in the fields' order.
    p.keys.push_back(std::move(key));
    p.indexes.push_back(std::to_string(f.index));
    p.timestamps.push_back(std::move(timestamp));
  }
  return p;
}

}  // namespace

std::string buildSorvaiGroupedQueryReq(std::string_view market, const std::vector<std::string>& codes,
                                       const std::vector<std::string>& queryKeys,
                                       const std::vector<std::string>& keyIndexes,
                                       const std::vector<std::string>& timestamps) {
  // Values go in unescaped, lists comma-joined, in this fixed order: market "M", codes {"1","2"},
  // key "pe", index 7 and timestamp "" give
  // id=1600&market=M&codelist=1,2&querykey=pe&keyindex=7&timestamp=.
  return "id=1600&market=" + std::string(market) + "&codelist=" + joined(codes) + "&querykey=" + joined(queryKeys) +
         "&keyindex=" + joined(keyIndexes) + "&timestamp=" + joined(timestamps);
}

Result<std::vector<std::string>> normalizeSorvaiRealtimeCodes(std::string_view market,
                                                              const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  // Repeats are looked up, not searched for: a request of many codes is one
  // pass over them, and the pass looks at the deadline as it goes.
  std::unordered_set<std::string_view> seen;
  // Example with market "M1": " x:m1abc " loses what precedes the last colon, then its case-folded
  // market prefix, leaving "abc"; a later "abc" or "M1abc" is dropped as a repeat.
  for (const auto& raw : codes) {
    // Every raw code, blank ones included, draws steps for its bytes before it is trimmed.
    QUOTE_TRY(budget::StepBytes(raw.size()));
    std::string_view c = TrimSpace(raw);
    if (c.empty()) continue;
    if (size_t colon = c.rfind(':'); colon != std::string_view::npos) c = TrimSpace(c.substr(colon + 1));
    // Only the code's prefix is upper-cased, so a market with lower-case letters never matches and
    // no prefix is removed.
    if (!market.empty() && c.size() >= market.size() && ToUpperASCII(c.substr(0, market.size())) == market) {
      c = TrimSpace(c.substr(market.size()));
    }
    // The set holds views into the caller's codes, which outlive this loop; the first appearance
    // of each code keeps its place.
    if (c.empty() || !seen.insert(c).second) continue;
    out.emplace_back(c);
  }
  return out;
}

Result<std::string> buildSorvaiRealtimeReq(std::string_view market, const std::vector<std::string>& codes,
                                           const std::vector<SorvaiField>& fields) {
  // The market is normalized first so code prefixes are compared against the normalized form.
  const std::string m = normalizeSorvaiSecurityMarket(market).market;
  QUOTE_ASSIGN_OR_RETURN(std::vector<std::string> sent, normalizeSorvaiRealtimeCodes(m, codes));
  // Codes are checked before fields, so with no usable code a field error is never reported.
  if (sent.empty()) return Error::New("empty sorvai realtime codes");
  auto parts = sorvaiRealtimeFieldParts(fields);
  if (!parts) return parts.error();
  // The caller's market and codes go into the text unescaped: a separator in
  // them would add keys of its own.
  QUOTE_TRY(protocol::checkRequestTextValue("market", m));
  QUOTE_TRY(protocol::checkRequestTextValue("codelist", joined(sent)));
  return buildSorvaiGroupedQueryReq(m, sent, parts->keys, parts->indexes, parts->timestamps);
}

std::string normalizeSorvaiSortOrder(std::string_view order) {
  const std::string o = ToLowerASCII(TrimSpace(order));
  // "0", "a", "asc" or "ascending", in any case and with spaces trimmed, give "0"; everything
  // else, the empty text included, gives "1".
  return o == "0" || o == "a" || o == "asc" || o == "ascending" ? "0" : "1";
}

Result<std::string> buildSorvaiCollectionReq(const RankBlockSecuritiesBySorvaiFieldRequest& req) {
  // The block id must be positive, the trimmed key non-blank and the key index nonzero; offset is
  // sent as given, in decimal.
  if (req.block.id <= 0) return Error::New("empty sorvai collection block id");
  std::string_view key = TrimSpace(req.field.query_key);
  if (key.empty()) return Error::New("empty sorvai collection query key");
  if (req.field.index == 0) return Error::New("empty sorvai collection key index");
  QUOTE_TRY(protocol::checkRequestTextValue("field.query_key", key));
  const int64_t limit = req.limit > 0 ? req.limit : kDefaultRankingLimit;
  char block[32];
  // The block id goes out in upper-case hexadecimal: id 255 gives FF. A 64-bit value needs at most
  // 16 digits, well within the buffer.
  std::snprintf(block, sizeof block, "%llX", static_cast<unsigned long long>(req.block.id));
  return "id=1600&querykey=" + std::string(key) + "&sortbegin=" + std::to_string(req.offset) +
         "&sortcount=" + std::to_string(limit) + "&keyindex=" + std::to_string(req.field.index) +
         "&sortorder=" + normalizeSorvaiSortOrder(req.sort_order) + "&needmarket=1&sortid=0&blockid=" + block;
}

// ---- reply parsers ----

namespace {

// A float text of a finite value; infinities and NaN stay texts, which the
// response could not write as numbers.
bool readsAsFloat(std::string_view t, double& out) {
  Result<double> v = ParseFloatText(t);
  // out is left untouched unless the text parses to a finite value, so "inf" and "nan" stay texts.
  if (!v || !std::isfinite(*v)) return false;
  out = *v;
  return true;
}

// The members of the value table; a member of the wrong kind fails.
struct RealtimeTableReply {
  std::vector<std::string> valueorder;
  // These point into the decoded reply and are valid only while it lives; each is null when its
  // member is absent or null.
  const JsonValue::Array* codevalue = nullptr;
  const JsonValue::Array* type = nullptr;
  const JsonValue::Array* keyindex = nullptr;
  const JsonValue::Array* timestamp = nullptr;
  const JsonValue::Array* notcached = nullptr;
};

Result<const JsonValue::Array*> arrayMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* m = obj.Find(name);
  // An absent member and a JSON null are treated alike, as no list.
  if (m == nullptr || m->IsNull()) return static_cast<const JsonValue::Array*>(nullptr);
  if (m->AsArray() == nullptr) {
    return Error::New("sorvai realtime response member \"" + std::string(name) + "\" is not a list");
  }
  return m->AsArray();
}

Result<RealtimeTableReply> decodeTable(const JsonValue& v) {
  if (v.AsObject() == nullptr) return Error::New("sorvai realtime response is not a JSON object");
  RealtimeTableReply t;
  auto order = arrayMember(v, "valueorder");
  if (!order) return order.error();
  if (*order != nullptr) {
    for (const auto& e : **order) {
      QUOTE_TRY(budget::Step());
      // A null name becomes an empty column name, keeping the columns in place.
      if (e.IsNull()) {
        t.valueorder.emplace_back();
      } else if (const std::string* s = e.AsString()) {
        t.valueorder.push_back(*s);
      } else {
        return Error::New("sorvai realtime response member \"valueorder\" holds a value that is not a text");
      }
    }
  }
  for (auto [name, place] : {std::pair<std::string_view, const JsonValue::Array**>{"codevalue", &t.codevalue},
                             {"type", &t.type},
                             {"keyindex", &t.keyindex},
                             {"timestamp", &t.timestamp},
                             {"notcached", &t.notcached}}) {
    auto a = arrayMember(v, name);
    if (!a) return a.error();
    *place = *a;
  }
  // Every row is checked up front; a null row passes here but has no values, so the parser fails
  // it whenever there are columns.
  if (t.codevalue != nullptr) {
    for (const auto& row : *t.codevalue) {
      QUOTE_TRY(budget::Step());
      if (!row.IsNull() && row.AsArray() == nullptr) {
        return Error::New("sorvai realtime response member \"codevalue\" holds a row that is not a list");
      }
    }
  }
  return t;
}

// The text a cell's value puts into the result: a text, or every text and
// member name inside a list or an object (which the answer writes).
Result<uint64_t> cellTexts(const JsonValue& v) {
  if (const std::string* s = v.AsString()) return s->size();
  // Numbers, booleans and null carry no text.
  if (v.AsArray() == nullptr && v.AsObject() == nullptr) return 0;
  uint64_t n = 0;
  // An explicit stack instead of recursion, with one step per value visited. Example:
  // {"a":["xy",1]} counts 1 for the key and 2 for "xy", 3 in all.
  std::vector<const JsonValue*> open{&v};
  while (!open.empty()) {
    const JsonValue* x = open.back();
    open.pop_back();
    QUOTE_TRY(budget::Step());
    if (const std::string* s = x->AsString()) {
      n += s->size();
    } else if (const JsonValue::Array* a = x->AsArray()) {
      for (const JsonValue& e : *a) open.push_back(&e);
    } else if (const JsonValue::Object* o = x->AsObject()) {
      for (const JsonValue::Member& m : *o) {
        n += m.first.size();
        open.push_back(&m.second);
      }
    }
  }
  return n;
}

const JsonValue& entry(const JsonValue::Array* list, size_t i) {
  // A missing list or an index past its end gives a shared null, so short metadata lists leave a
  // column's type empty, key index 0 and not_cached false.
  static const JsonValue kNull;
  return list != nullptr && i < list->size() ? (*list)[i] : kNull;
}

}  // namespace

// The type is matched trimmed and case-insensitively; a type other than long or double leaves the
// value as it came, apart from "-".
SorvaiCellValue convertSorvaiRealtimeValue(const JsonValue& v, std::string_view type) {
  // Only a text reads as "-" (a list or an object is not made into its text for it).
  if (const std::string* s = v.AsString(); s != nullptr && TrimSpace(*s) == "-") return JsonValue();
  const std::string t = ToLowerASCII(TrimSpace(type));
  // For long: an integral number becomes an integer, a decimal text such as "12" or "12.0" becomes
  // 12 when integralFloat64ToInt64 accepts it, and anything else, "12.5" included, stays as read.
  if (t == "long") {
    if (const double* d = v.AsNumber()) {
      if (auto i = integralFloat64ToInt64(*d)) return *i;
      return v;
    }
    if (const std::string* s = v.AsString()) {
      std::string_view text = TrimSpace(*s);
      if (auto i = parseDecimalInt64(text)) return *i;
      // A decimal text only: "0x1p4" stays a text here.
      if (Result<double> d = ParseDecimalFloatText(text)) {
        if (auto i = integralFloat64ToInt64(*d)) return *i;
      }
    }
    return v;
  }
  // For double only a text is converted: "1.5" becomes the number 1.5; a number is kept as it
  // came.
  if (t == "double") {
    if (const std::string* s = v.AsString()) {
      double d = 0;
      if (readsAsFloat(TrimSpace(*s), d)) return JsonValue(d);
    }
    return v;
  }
  return v;
}

Status completeSorvaiRow(SorvaiRow& row, const std::string& market) {
  // Only empty parts are filled, each charged as text first. Example: code "123" in group "M" gets
  // security {123, M}, market M and full code "M123"; with an empty market the full code stays
  // empty.
  if (row.security.code.empty() && !row.code.empty()) {
    QUOTE_TRY(budget::Text(row.code.size() + market.size()));
    row.security = Security{row.code, Market(market)};
  }
  if (row.market.empty()) {
    QUOTE_TRY(budget::Text(market.size()));
    row.market = Market(market);
  }
  if (row.full_code.empty() && !row.code.empty() && !market.empty()) {
    QUOTE_TRY(budget::Text(market.size() + row.code.size()));
    row.full_code = market + row.code;
  }
  return {};
}

Result<SorvaiRealtimeTable> parseSorvaiRealtimeResponse(std::string_view body) {
  auto v = decodeSorvaiReply(body, "empty sorvai realtime response");
  if (!v) return v.error();
  auto t = decodeTable(*v);
  if (!t) return t.error();
  SorvaiRealtimeTable out;
  const size_t ncols = t->valueorder.size();
  // Columns and rows are the reply's records, counted together before either is built.
  const size_t nrows = t->codevalue != nullptr ? t->codevalue->size() : 0;
  QUOTE_TRY(budget::Records(ncols));
  QUOTE_TRY(budget::Records(nrows));
  for (size_t i = 0; i < ncols; ++i) {
    QUOTE_TRY(budget::Step());
    SorvaiRealtimeColumn c;
    c.name = t->valueorder[i];
    // Type and not_cached come from place i, but key index and timestamp from i - 1, so the first
    // column has none: valueorder ["code","pe"] with keyindex [7] gives pe the index 7.
    c.type = sorvaiStringValue(entry(t->type, i));
    c.not_cached = boolFromJSONValue(entry(t->notcached, i));
    if (i >= 1) {
      c.key_index = intFromJSONValue(entry(t->keyindex, i - 1));
      c.timestamp = sorvaiStringValue(entry(t->timestamp, i - 1));
    }
    // Each column's texts are charged once for the column itself; each row charges them again
    // below.
    QUOTE_TRY(budget::Text(c.name.size() + c.type.size() + c.timestamp.size()));
    out.columns.push_back(std::move(c));
  }
  if (t->codevalue != nullptr) {
    // Every cell carries its column's texts: a row copies them all, and a long
    // name times many rows could take far more memory than the reply's size.
    // What a row copies beyond the strings' inline storage counts toward the
    // reply's decoded bytes, row by row, before the row is built.
    // Every byte of those texts is also text put into the result, each row.
    uint64_t rowTextBytes = 0;
    uint64_t rowText = 0;
    for (const SorvaiRealtimeColumn& col : out.columns) {
      for (const std::string* text : {&col.name, &col.type, &col.timestamp}) {
        // A text of at least sizeof(std::string) bytes is counted as heap storage plus its
        // terminator: a 40-byte name with a 32-byte string type counts 41 per row, a shorter one
        // nothing.
        if (text->size() >= sizeof(std::string)) rowTextBytes += text->size() + 1;
        rowText += text->size();
      }
    }
    // Sized once from the reply's row count, in kept storage when a large
    // table was given back (recycleResult).
    out.rows = keptvectors::Take<SorvaiRow>(t->codevalue->size());
    // Every row of this table is built with the same arena handle.
    const std::shared_ptr<keptvectors::Arena> cellMemory = keptvectors::NewArena();
    for (size_t r = 0; r < t->codevalue->size(); ++r) {
      QUOTE_TRY(budget::Step());
      const JsonValue::Array* values = (*t->codevalue)[r].AsArray();
      const size_t n = values != nullptr ? values->size() : 0;
      // Fewer values than columns fails the whole reply; values past the last column are ignored.
      if (n < ncols) {
        return Error::New("sorvai row " + std::to_string(r) + " has " + std::to_string(n) + " values, want at least " +
                          std::to_string(ncols));
      }
      // Both charges are made before the row is built, so an oversized table stops before taking
      // its memory.
      if (rowTextBytes != 0) QUOTE_TRY(budget::DecodedBytes(rowTextBytes));
      QUOTE_TRY(budget::Text(rowText));
      SorvaiRow row(cellMemory);
      row.cells.reserve(ncols);
      for (size_t c = 0; c < ncols; ++c) {
        const SorvaiRealtimeColumn& col = out.columns[c];
        // Counted with the row above; each cell's copy of its column's texts
        // draws the steps of their bytes as it is made.
        QUOTE_TRY(budget::StepBytes(col.name.size() + col.type.size() + col.timestamp.size()));
        SorvaiCell cell{col.name,      col.type,       col.key_index,
                        col.timestamp, col.not_cached, convertSorvaiRealtimeValue((*values)[c], col.type)};
        // Only a JSON value charges its texts; an integer cell has none.
        if (const auto* j = std::get_if<JsonValue>(&cell.value)) {
          QUOTE_ASSIGN_OR_RETURN(const uint64_t texts, cellTexts(*j));
          QUOTE_TRY(budget::Text(texts));
        }
        // The column name must be exactly "code". An integer code is written back in decimal; with
        // more than one such column the last one read sets the row.
        if (col.name == "code") {
          const SorvaiCellValue& cv = cell.value;
          row.code = std::holds_alternative<int64_t>(cv) ? std::to_string(std::get<int64_t>(cv))
                                                         : sorvaiStringValue(std::get<JsonValue>(cv));
          // The code goes into the row as read and, when it names a
          // security, as its code, market and full code.
          QUOTE_TRY(budget::Text(row.code.size()));
          // When the token names a security, the row's code becomes its bare code and its market
          // and full code are filled, so completeSorvaiRow later leaves them alone.
          if (auto s = parseSorvaiSecurityToken(row.code, {})) {
            QUOTE_TRY(countSorvaiSecurityText(*s));
            row.security = Security{s->code, s->market};
            row.code = s->code;
            row.market = s->market;
            row.full_code = s->full_code;
          }
        }
        row.cells.push_back(std::move(cell));
      }
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

// Hands the row vector to kept storage, where a later large table may take it; the result's rows
// or items are left moved-from.
void recycleResult(SorvaiRealtimeFieldsResult& r) { keptvectors::Give(std::move(r.rows)); }
void recycleResult(SorvaiBlockRankingResult& r) { keptvectors::Give(std::move(r.items)); }

// ---- method bodies ----

Result<SorvaiRealtimeFieldsResult> querySorvaiRealtimeFields(const Context& ctx, const SorvaiRealtimeFieldsRequest& req,
                                                             const SorvaiHxQuery& hx) {
  // An empty field list fails before anything is charged or sent.
  if (req.fields.empty()) return Error::New("sorvai fields are required");
  // One request per market group, merged into one result: the groups' replies
  // count together, with the request's fields and securities copied into it.
  budget::MergedScope merged;
  auto groups = groupSecuritiesByMarket(req.securities);
  if (!groups) return groups.error();
  SorvaiRealtimeFieldsResult out;
  // The request's fields and every grouped security are charged as text and copied into the result
  // before any request is sent.
  for (const SorvaiField& f : req.fields) QUOTE_TRY(budget::Text(sorvaiFieldText(f)));
  out.fields = req.fields;
  for (const auto& g : *groups) {
    for (const auto& s : g.securities) {
      QUOTE_TRY(budget::Text(s.code.size() + s.market.String().size()));
      out.securities.push_back(s);
    }
  }
  // Group by group: built, sent and read before the next is built.
  for (const auto& g : *groups) {
    std::vector<std::string> codes;
    for (const auto& s : g.securities) codes.push_back(s.code);
    // An error in any group ends the call, and rows from earlier groups are dropped with it.
    auto text = buildSorvaiRealtimeReq(g.market.String(), codes, req.fields);
    if (!text) return text.error();
    auto body = querySorvaiExtBytesContext(ctx, *text, hx);
    if (!body) return body.error();
    auto table = parseSorvaiRealtimeResponse(*body);
    if (!table) return table.error();
    const std::string& market = g.market.String();
    for (auto& row : table->rows) {
      QUOTE_TRY(budget::Step());
      QUOTE_TRY(completeSorvaiRow(row, market));
    }
    // The first group's rows are moved in whole, keeping their vector and its sizing; later groups
    // are appended.
    if (out.rows.empty()) {
      out.rows = std::move(table->rows);
    } else {
      std::move(table->rows.begin(), table->rows.end(), std::back_inserter(out.rows));
    }
    // Columns come from the first group that returned any; later groups' columns are neither
    // compared nor kept.
    if (out.columns.empty()) out.columns = std::move(table->columns);
  }
  return out;
}

Result<SorvaiBlockRankingResult> rankBlockSecuritiesBySorvaiField(const Context& ctx,
                                                                  const RankBlockSecuritiesBySorvaiFieldRequest& req,
                                                                  const SorvaiHxQuery& hx) {
  auto text = buildSorvaiCollectionReq(req);
  if (!text) return text.error();
  auto body = querySorvaiExtBytesContext(ctx, *text, hx);
  if (!body) return body.error();
  auto table = parseSorvaiRealtimeResponse(*body);
  if (!table) return table.error();
  SorvaiBlockRankingResult out;
  // Block texts and the field are charged before they are copied into the result.
  QUOTE_TRY(budget::Text(req.block.name.size() + req.block.pinyin.size() + sorvaiFieldText(req.field)));
  out.block = req.block;
  out.field = req.field;
  out.offset = req.offset;
  // limit shows the default 20 when the request gave none, and sort_order becomes "A" for
  // ascending, "D" otherwise.
  out.limit = req.limit > 0 ? req.limit : kDefaultRankingLimit;
  out.sort_order = normalizeSorvaiSortOrder(req.sort_order) == "0" ? "A" : "D";
  out.columns = std::move(table->columns);
  // Rows are not completed here: items keep only what the reply's code column gave.
  out.items = std::move(table->rows);
  return out;
}

// ---- Client members ----

Result<SorvaiRealtimeFieldsResult> Client::QuerySorvaiRealtimeFields(const Context& ctx,
                                                                     const SorvaiRealtimeFieldsRequest& req) {
  // Client members run with the client's hx query road.
  return querySorvaiRealtimeFields(ctx, req, hxFileRoad());
}

Result<SorvaiBlockRankingResult> Client::RankBlockSecuritiesBySorvaiField(
    const Context& ctx, const RankBlockSecuritiesBySorvaiFieldRequest& req) {
  return rankBlockSecuritiesBySorvaiField(ctx, req, hxFileRoad());
}

}  // namespace quote

namespace quote::json {

Status DecodeValue(const RawValue& v, SorvaiRealtimeFieldsRequest& out) {
  static constexpr auto kFields = std::to_array<Field<SorvaiRealtimeFieldsRequest>>({
      F<&SorvaiRealtimeFieldsRequest::securities>("securities"),
      F<&SorvaiRealtimeFieldsRequest::fields>("fields"),
  });
  return DecodeObject(v, out, kFields);
}

Status DecodeValue(const RawValue& v, RankBlockSecuritiesBySorvaiFieldRequest& out) {
  using R = RankBlockSecuritiesBySorvaiFieldRequest;
  // offset and limit are read as given; a limit of 0 or less means the default when the request is
  // built.
  static constexpr auto kFields = std::to_array<Field<R>>({
      F<&R::block>("block"),
      F<&R::field>("field"),
      F<&R::offset>("offset"),
      F<&R::limit>("limit"),
      F<&R::sort_order>("sort_order"),
  });
  return DecodeObject(v, out, kFields);
}

}  // namespace quote::json
