// The one-pass JSON reader against the reader it replaced (json_reader_reference.h):
// for any bytes, both accept or both refuse under the request rules and under
// the reply rules; an accepted document has the same values at every level
// (kinds, exact texts, member names, decoded texts), whether its children are
// found through the recorded ends or by scanning a value made by hand; and the
// request envelope decodes to the same outcome and fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/json_reader.h"
#include "json_reader_reference.h"

namespace {

namespace json = quote::json;
namespace old = quote::fuzzref::oldjson;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Values reached in both trees, walked without recursion (replies nest 10000 deep).
void CompareTrees(const json::RawValue& root, const json::RawValue& oldRoot) {
  std::vector<std::pair<json::RawValue, json::RawValue>> work{{root, oldRoot}};
  size_t budget = 20000;  // values compared per input, to keep each run short
  while (!work.empty() && budget-- > 0) {
    auto [v, o] = std::move(work.back());
    work.pop_back();
    Check(v.kind == o.kind && v.text == o.text);
    const json::RawValue byHand{v.kind, v.text};  // no recorded ends: children by scanning
    switch (v.kind) {
      case json::Kind::kObject: {
        auto m = json::Members(v);
        auto h = json::Members(byHand);
        auto om = old::Members(o);
        Check(m.has_value() && h.has_value() && om.has_value());
        Check(m->size() == om->size() && h->size() == om->size());
        for (size_t i = 0; i < m->size(); ++i) {
          Check((*m)[i].name == (*om)[i].name && (*h)[i].name == (*om)[i].name);
          Check((*h)[i].value.text == (*om)[i].value.text && (*h)[i].value.kind == (*om)[i].value.kind);
          work.emplace_back((*m)[i].value, (*om)[i].value);
        }
        break;
      }
      case json::Kind::kArray: {
        auto e = json::Elements(v);
        auto h = json::Elements(byHand);
        auto oe = old::Elements(o);
        Check(e.has_value() && h.has_value() && oe.has_value());
        Check(e->size() == oe->size() && h->size() == oe->size());
        for (size_t i = 0; i < e->size(); ++i) {
          Check((*h)[i].text == (*oe)[i].text && (*h)[i].kind == (*oe)[i].kind);
          work.emplace_back((*e)[i], (*oe)[i]);
        }
        break;
      }
      case json::Kind::kString: {
        auto s = json::GetString(v);
        auto os = old::GetString(o);
        Check(s.has_value() && os.has_value() && *s == *os);
        break;
      }
      default: break;
    }
  }
}

void CompareRules(std::string_view doc, bool reply) {
  auto v = reply ? json::ParseReply(doc) : json::Parse(doc);
  auto o = reply ? old::ParseReply(doc) : old::Parse(doc);
  const bool valid = (reply ? json::ValidateReply(doc) : json::Validate(doc)).has_value();
  Check(v.has_value() == o.has_value() && valid == o.has_value());
  if (v) CompareTrees(*v, *o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  CompareRules(doc, false);
  CompareRules(doc, true);

  // The bytes as a text value made by hand: decoded alike or refused alike.
  {
    auto s = json::GetString(json::RawValue{json::Kind::kString, doc});
    auto os = old::GetString(json::RawValue{json::Kind::kString, doc});
    Check(s.has_value() == os.has_value());
    if (s) Check(*s == *os);
  }

  // The envelope: the same refusal reason, or the same fields.
  Check(old::SameEnvelope(doc));
  return 0;
}
