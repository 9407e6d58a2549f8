// The watchlist groups in the cloud file store: download, edit, upload the
// changed files, download again.
#include <algorithm>
#include <iterator>
#include <set>

#include "internal/cloud/client.h"
#include "internal/cloud/storage.h"
#include "internal/support/budget.h"
#include "internal/support/text.h"

namespace quote::cloud {
namespace {

// Fixed form values sent on every poll and push below; the same "none" goes into all three
// compression fields of an upload, and the file part is named by kUploadFileName under the field
// kUploadFileField.
constexpr std::string_view kAppName = "blockstock";
constexpr std::string_view kStorePath = "/";
constexpr std::string_view kUploadFileName = "testFileList";
constexpr std::string_view kUploadFileField = "uploadFile";
constexpr std::string_view kClientType = "zuno_pc";
constexpr std::string_view kStoreType = "2";
constexpr std::string_view kCompression = "none";

// Also returned for ids outside the 32-bit range, because findBlock answers null for them.
Error blockNotFound(int64_t id) { return Error::New("block " + std::to_string(id) + " not found"); }

// A request's securities put into a group: the snapshot they go into stands
// for the answer when the re-read after the upload fails, so their texts
// count (each drawing the steps of its bytes).
Status countSecurities(const std::vector<Security>& list) {
  // One charge per security, sized by code plus market bytes: a 6-byte code with a 2-byte market
  // charges 8. The first failing charge ends the loop, and its error is returned.
  for (const Security& s : list) QUOTE_TRY(budget::Text(s.code.size() + s.market.size()));
  return {};
}

// Looks a group up by the caller's 64-bit id and returns a pointer into the snapshot's map, valid
// only until that map is changed.
BlockEntry* findBlock(BlockSnapshot& snapshot, int64_t id) {
  // Map keys are int32, so without this check a narrowing cast would turn 4294967297 into 1 and
  // edit the wrong group.
  if (id < INT32_MIN || id > INT32_MAX) return nullptr;
  auto it = snapshot.blocks.find(static_cast<int32_t>(id));
  return it == snapshot.blocks.end() ? nullptr : &it->second;
}

// Builds the store's file id for a group: a single varint field numbered 1. Id 0 yields an empty
// id, and id -1 is written as 18446744073709551615.
std::string entityFileID(int32_t id) {
  std::string out;
  // A signed 32-bit id, sign-extended as the store expects.
  if (id != 0) appendVarintField(out, 1, static_cast<uint64_t>(static_cast<int64_t>(id)));
  return out;
}

}  // namespace

// Posts the session fields and the request as a GBK url-encoded form. The result carries the HTTP
// status and raw body even when the status is not 200, so callers choose their own error; in that
// case status_code, version and files keep their zero values.
Result<CloudResponse> Client::pollCloudData(const Context& ctx, std::string_view app, std::string_view path,
                                            int64_t version, std::string_view request_type) {
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  // An empty request type falls back to "download".
  if (request_type.empty()) request_type = "download";
  std::string form = buildRawQuery({{"reqtype", std::string(request_type)},
                                    {"userid", s.user_id},
                                    {"storepath", std::string(path)},
                                    {"sessionid", s.session_id},
                                    {"expires", s.expires},
                                    {"token", s.third_sign},
                                    {"appname", std::string(app)},
                                    {"storetype", std::string(kStoreType)},
                                    {"clienttype", std::string(kClientType)},
                                    {"version", std::to_string(version)}});
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRawGBKFormPost(ctx, cfg_.cloud_base_url, form));
  CloudResponse out;
  out.http_status = reply.status;
  out.raw_body = std::move(reply.body);
  if (out.http_status != 200) return out;
  // A 200 reply whose body does not decode fails the whole call.
  QUOTE_ASSIGN_OR_RETURN(DownloadResponse d, unmarshalDownloadResponse(out.raw_body));
  out.status_code = d.code;
  out.version = d.version;
  out.files = std::move(d.files);
  return out;
}

// Sends the session fields plus one binary file part as multipart. Version is the store version
// the edit was based on. Non-200 replies come back unparsed, as in pollCloudData, and an upload
// reply never fills files.
Result<CloudResponse> Client::pushCloudData(const Context& ctx, std::string_view app, std::string_view path,
                                            int64_t version, std::string_view file_name, std::string bytes) {
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  FormPairs fields{{"appname", std::string(app)},
                   {"reqtype", "upload"},
                   {"version", std::to_string(version)},
                   {"storepath", std::string(path)},
                   {"clienttype", std::string(kClientType)},
                   {"compresstype", std::string(kCompression)},
                   {"compresstype_upload", std::string(kCompression)},
                   {"compresstype_download", std::string(kCompression)},
                   {"userid", s.user_id},
                   {"sessionid", s.session_id},
                   {"expires", s.expires},
                   {"token", s.third_sign}};
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply,
                         doMultipartGBKUpload(ctx, cfg_.cloud_base_url, fields, std::string(kUploadFileField),
                                              std::string(file_name), std::move(bytes)));
  CloudResponse out;
  out.http_status = reply.status;
  out.raw_body = std::move(reply.body);
  if (out.http_status != 200) return out;
  QUOTE_ASSIGN_OR_RETURN(UploadResponse u, unmarshalUploadResponse(out.raw_body));
  out.status_code = u.code;
  out.version = u.version;
  return out;
}

Result<BlockSnapshot> parseBlockSnapshot(const CloudResponse& response) {
  BlockSnapshot snap;
  snap.version = response.version;
  // An HTTP failure or a cloud 404 (an empty store) yields a snapshot with no groups and no order,
  // only the version.
  if (response.http_status != 200 || response.status_code == 404) return snap;
  // Each file was counted as a record when the reply was read; the groups'
  // securities count together across the files, the order's ids as fields.
  for (const CloudFile& file : response.files) {
    QUOTE_TRY(budget::Step());
    // The order file holds comma-separated ids: "3,1,2" charges 3 fields and its 5 bytes as steps.
    if (file.id == kOrderFileID) {
      QUOTE_ASSIGN_OR_RETURN(std::string text, unmarshalBlockOrderValue(file.value));
      QUOTE_TRY(budget::Fields(static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1));
      QUOTE_TRY(budget::StepBytes(text.size()));  // the split and the reads of the ids
      snap.order = parseBlockOrder(text);
      snap.order_version = file.version;
      continue;
    }
    Result<int64_t> raw_id = unmarshalEntityFileID(file.id);
    // Skipped files leave no trace in the snapshot.
    if (!raw_id) continue;  // a file whose id does not read is not a group
    // Keeps the low 32 bits read as signed, so 4294967295 becomes -1, the inverse of the sign
    // extension in entityFileID.
    auto id = static_cast<int32_t>(static_cast<uint32_t>(*raw_id));
    QUOTE_ASSIGN_OR_RETURN(EntityFileValue value, unmarshalEntityFileValue(file.value));
    QUOTE_ASSIGN_OR_RETURN(std::string name, base64GBKDecode(value.ln));
    // An empty name marks the group as gone, and it also removes any entry for that id read from
    // an earlier file in the same reply. A later file with the same id overwrites an earlier one.
    if (name.empty()) {
      snap.blocks.erase(id);
      continue;
    }
    QUOTE_ASSIGN_OR_RETURN(std::string xn, base64GBKDecode(value.xn));
    QUOTE_TRY(budget::Text(name.size() + xn.size()));
    QUOTE_ASSIGN_OR_RETURN(std::vector<Security> securities, ReadBlockContext(value.context));
    snap.blocks[id] = BlockEntry{id, std::move(name), std::move(xn), std::move(securities), file.version};
  }
  QUOTE_TRY(budget::Check());
  // Without an order file, the order is the map's iteration order. Otherwise the listed order
  // stays as given, and groups it misses are appended in map order.
  if (snap.order.empty()) {
    for (const auto& [id, entry] : snap.blocks) snap.order.push_back(id);
  } else {
    // A set makes each membership test logarithmic instead of a scan of the order per group.
    std::set<int64_t> listed(snap.order.begin(), snap.order.end());
    for (const auto& [id, entry] : snap.blocks) {
      QUOTE_TRY(budget::Step());
      if (!listed.contains(id)) snap.order.push_back(id);
    }
  }
  return snap;
}

// Always downloads from version 0. Accepted replies are HTTP 404, or HTTP 200 with cloud code 0,
// 200, 304 or 404. The 404 cases parse to no groups, and ensureDefaultBlock then fills in the
// default group.
Result<BlockSnapshot> Client::QueryBlocks(const Context& ctx) {
  QUOTE_ASSIGN_OR_RETURN(CloudResponse resp, pollCloudData(ctx, kAppName, kStorePath, 0, "download"));
  bool ok = resp.http_status == 404 ||
            (resp.http_status == 200 &&
             (resp.status_code == 0 || resp.status_code == 200 || resp.status_code == 304 || resp.status_code == 404));
  if (!ok) {
    // The HTTP status is reported when it is not 200; otherwise the cloud code is.
    if (resp.http_status != 200) {
      return APIError{"query_blocks", resp.http_status, "unexpected http status", resp.raw_body}.ToError();
    }
    return APIError{"query_blocks", resp.status_code, "unexpected cloud status", resp.raw_body}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(BlockSnapshot snap, parseBlockSnapshot(resp));
  ensureDefaultBlock(&snap);
  return snap;
}

Status Client::pushBlockMutation(const Context& ctx, const BlockSnapshot& snapshot, const BlockMutation& mutation) {
  // Nothing changed means no request at all.
  if (!mutation.order_changed && mutation.changes.empty()) return {};
  std::vector<CloudFile> files;
  // The order file goes first, carrying the version the order was read with so the store can
  // compare it.
  if (mutation.order_changed) {
    files.push_back(CloudFile{std::string(kOrderFileID), marshalBlockOrderValue(encodeBlockOrder(snapshot.order)),
                              snapshot.order_version});
  }
  // Changes are keyed by int32 in a std::map, so group files follow in ascending id order. A
  // removal sends the id and version with an empty value.
  for (const auto& [id, change] : mutation.changes) {
    CloudFile f;
    f.id = entityFileID(id);
    f.version = change.block.version;
    if (!change.remove) {
      QUOTE_ASSIGN_OR_RETURN(std::string ln, base64GBKEncode(change.block.name));
      QUOTE_ASSIGN_OR_RETURN(std::string xn, base64GBKEncode(change.block.xn));
      f.value = marshalEntityFileValue({std::move(ln), std::move(xn), EncodeSelfStockString(change.block.securities)});
    }
    files.push_back(std::move(f));
  }
  QUOTE_ASSIGN_OR_RETURN(CloudResponse resp, pushCloudData(ctx, kAppName, kStorePath, snapshot.version, kUploadFileName,
                                                           marshalUploadRequest(files)));
  if (resp.http_status != 200) {
    return APIError{"push_block_mutation", resp.http_status, "unexpected http status", resp.raw_body}.ToError();
  }
  // Success needs cloud code 200 and a returned version of at least 1. A 200 reply with code 304,
  // say, is an error here although QueryBlocks accepts it.
  if (resp.status_code != 200 || resp.version < 1) {
    return APIError{"push_block_mutation", resp.status_code, "cloud upload failed", resp.raw_body}.ToError();
  }
  return {};
}

template <typename Edit>
Result<BlockSnapshot> Client::changeBlocks(const Context& ctx, Edit edit) {
  // Each edit starts from a fresh download, so it works on the store's current versions.
  QUOTE_ASSIGN_OR_RETURN(BlockSnapshot snap, QueryBlocks(ctx));
  BlockMutation mutation;
  // The edit changes snap in place and records what to upload; an error here returns before
  // anything is sent.
  QUOTE_TRY(edit(snap, mutation));
  QUOTE_TRY(pushBlockMutation(ctx, snap, mutation));
  Result<BlockSnapshot> fresh = QueryBlocks(ctx);
  // The change is stored: a failed re-read must not invite a duplicating
  // retry, so the snapshot that was uploaded stands in for it.
  if (!fresh) return snap;
  return fresh;
}

// Edits one existing group in place and uploads the whole entry. The order is untouched, so no
// order file is sent.
Result<BlockSnapshot> Client::changeBlock(const Context& ctx, int64_t id,
                                          const std::function<Status(BlockEntry&)>& edit) {
  return changeBlocks(ctx, [&](BlockSnapshot& snap, BlockMutation& m) -> Status {
    BlockEntry* entry = findBlock(snap, id);
    if (entry == nullptr) return blockNotFound(id);
    QUOTE_TRY(edit(*entry));
    m.changes[entry->id] = BlockChange{false, *entry};
    return {};
  });
}

Result<BlockSnapshot> Client::CreateBlock(const Context& ctx, const std::string& name,
                                          const std::vector<Security>& securities) {
  return changeBlocks(ctx, [&](BlockSnapshot& snap, BlockMutation& m) -> Status {
    // The id comes from nextBlockID on the downloaded snapshot; if it fails, nothing is charged or
    // uploaded.
    QUOTE_ASSIGN_OR_RETURN(int32_t id, nextBlockID(snap));
    QUOTE_TRY(budget::Text(name.size()));
    std::vector<Security> list = compactSecurities(securities);
    QUOTE_TRY(countSecurities(list));
    // A new group starts with an empty xn and version 0, and is placed last in the order, which is
    // why the order file is re-sent.
    BlockEntry entry{id, name, {}, std::move(list), 0};
    snap.blocks[id] = entry;
    snap.order.push_back(id);
    m.order_changed = true;
    m.changes[id] = BlockChange{false, std::move(entry)};
    return {};
  });
}

Result<BlockSnapshot> Client::DeleteBlock(const Context& ctx, int64_t id) {
  return changeBlocks(ctx, [&](BlockSnapshot& snap, BlockMutation& m) -> Status {
    BlockEntry* entry = findBlock(snap, id);
    if (entry == nullptr) return blockNotFound(id);
    // The entry is copied first because erasing it from the map would leave the pointer dangling.
    BlockEntry removed = *entry;
    snap.blocks.erase(removed.id);
    // std::erase removes every occurrence of the id, duplicates included.
    std::erase(snap.order, static_cast<int64_t>(removed.id));
    m.order_changed = true;
    m.changes[removed.id] = BlockChange{true, std::move(removed)};
    return {};
  });
}

// Only the name changes; xn and the securities are sent back as they were read.
Result<BlockSnapshot> Client::RenameBlock(const Context& ctx, int64_t id, const std::string& name) {
  return changeBlock(ctx, id, [&](BlockEntry& e) -> Status {
    QUOTE_TRY(budget::Text(name.size()));
    e.name = name;
    return {};
  });
}

Result<BlockSnapshot> Client::SetBlockSecurities(const Context& ctx, int64_t id,
                                                 const std::vector<Security>& securities) {
  return changeBlock(ctx, id, [&](BlockEntry& e) -> Status {
    // Replaces the whole list with the compacted input; an input that compacts to nothing leaves
    // the group empty.
    std::vector<Security> list = compactSecurities(securities);
    QUOTE_TRY(countSecurities(list));
    e.securities = std::move(list);
    return {};
  });
}

Result<BlockSnapshot> Client::AddSecuritiesToBlock(const Context& ctx, int64_t id,
                                                   const std::vector<Security>& securities) {
  return changeBlock(ctx, id, [&](BlockEntry& e) -> Status {
    // Only the added securities are charged, since the group's own were counted when the reply was
    // read.
    std::vector<Security> added = compactSecurities(securities);
    QUOTE_TRY(countSecurities(added));
    // The existing securities come first and the new ones after, and distinctSecurities then
    // settles the duplicates. A failure there leaves the entry's list moved out, but the edit
    // error stops the upload.
    std::vector<Security> joined = std::move(e.securities);
    std::move(added.begin(), added.end(), std::back_inserter(joined));
    QUOTE_ASSIGN_OR_RETURN(e.securities, distinctSecurities(joined));
    return {};
  });
}

Result<BlockSnapshot> Client::RemoveSecuritiesFromBlock(const Context& ctx, int64_t id,
                                                        const std::vector<Security>& securities) {
  return changeBlock(ctx, id, [&](BlockEntry& e) -> Status {
    std::set<std::string, std::less<>> keys;
    // Securities are matched by securityKey on the compacted input. Keys absent from the group are
    // ignored without error.
    for (const Security& s : compactSecurities(securities)) keys.insert(securityKey(s));
    std::vector<Security> kept;
    for (Security& s : e.securities) {
      // The group's list came from a reply: filtered security by security.
      QUOTE_TRY(budget::StepBytes(s.code.size() + s.market.size()));
      if (!keys.contains(securityKey(s))) kept.push_back(std::move(s));
    }
    // Survivors keep their original order.
    e.securities = std::move(kept);
    return {};
  });
}

}  // namespace quote::cloud
