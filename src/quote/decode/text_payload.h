// Text replies and loosely typed values: the text of an hx reply, info-server
// texts (optional packet head, length prefix, control bytes, UTF-8 or GBK), hq
// rows keyed by field name, and three readers of JSON values.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/marketwire/hq_file.h"
#include "internal/marketwire/hx_file.h"
#include "internal/support/bytes.h"
#include "internal/support/result.h"
#include "internal/support/value.h"

namespace quote {

using TextDecoder = std::function<Result<std::string>(Bytes)>;

// The reply's text: raw extension bytes through the decoder, a text extension
// as it is, else the whole packet body through the decoder; "<label> response
// data missing" when there is nothing.
Result<std::string> hxFileTextResponseDataWithDecoder(marketwire::HxFile* hx, std::string_view label,
                                                      const TextDecoder& decoder);
Result<std::string> hxFileTextResponseData(marketwire::HxFile* hx, std::string_view label);

// Bytes that are neither UTF-8 nor GBK come out as U+FFFD; fails only once the
// call's deadline has passed.
Result<std::string> decodeInfoResponseText(Bytes b);

// The file's own rows, then each index group's rows, keyed by field name.
Result<std::vector<NamedRow>> parseHqFileRecordsByFieldName(const marketwire::HqFile* hq);

// The text of a loosely typed value: "" for an absent one, strings and number
// texts as written (trimmed when trimText), booleans as true or false,
// integers in decimal, floats through floatForm, lists and maps as their
// trimmed JSON.
std::string looseValueText(const Value& v, bool trimText, std::string (*floatForm)(double));
// looseValueText trimmed, with floats as newsFloatString.
std::string newsAnyString(const Value& v);
// newsAnyString into `out`, for a text a result keeps: what the library makes
// of any kind but a text (a number laid out without exponent, a list or bytes
// rendered) counts as text made (budget::Text), a list's pieces before they
// are appended; a text is the reply's own.
Status newsAnyText(const Value& v, std::string& out);
// "" for NaN and infinities; integral values in range as integers; otherwise
// the shortest round-trip decimal in plain notation (no exponent).
std::string newsFloatString(double f);
bool boolFromJSONValue(const Value& v);

}  // namespace quote
