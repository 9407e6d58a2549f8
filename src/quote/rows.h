// What the public methods on the typed-row road share beyond the packet walk
// (rows_packet.h): the executor they are handed, and the JSON form of a
// decoder's record list.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/json_writer.h"
#include "internal/support/result.h"
#include "quote/rows_packet.h"

namespace quote {

// The typed-row road as a method body sees it: sends one request text and runs
// parseRowsPacket over the reply into the decoder. quote::Client's
// queryAllRowsContext is one; tests pass one that answers from fixture bytes.
template <typename T>
using RowsQuery = std::function<Status(const Context&, std::string_view requestText, hxPageDecoder<T>& decoder)>;

// Writes a decoder's result: null for an empty list (a reply without rows),
// else an array of each record's Write.
template <typename T>
void WriteRows(JsonWriter& w, const std::vector<T>& rows) {
  if (rows.empty()) {
    w.Null();
    return;
  }
  w.Reserve(w.size() + rows.size() * 128);  // one allocation for typical rows
  w.BeginArray();
  for (const T& r : rows) r.Write(w);
  w.EndArray();
}

}  // namespace quote
