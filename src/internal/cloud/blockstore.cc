// The watchlist groups in the cloud file store: download, edit, upload the
// changed files, download again.
#include <algorithm>
#include <set>

#include "internal/cloud/client.h"
#include "internal/cloud/storage.h"

namespace quote::cloud {
namespace {

constexpr std::string_view kAppName = "blockstock";
constexpr std::string_view kStorePath = "/";
constexpr std::string_view kUploadFileName = "testFileList";
constexpr std::string_view kUploadFileField = "uploadFile";
constexpr std::string_view kClientType = "zuno_pc";
constexpr std::string_view kStoreType = "2";
constexpr std::string_view kCompression = "none";

Error blockNotFound(int64_t id) { return Error::New("block " + std::to_string(id) + " not found"); }

BlockEntry* findBlock(BlockSnapshot& snapshot, int64_t id) {
  if (id < INT32_MIN || id > INT32_MAX) return nullptr;
  auto it = snapshot.Blocks.find(static_cast<int32_t>(id));
  return it == snapshot.Blocks.end() ? nullptr : &it->second;
}

std::string entityFileID(int32_t id) {
  std::string out;
  // A signed 32-bit id, sign-extended as the store expects.
  if (id != 0) appendVarintField(out, 1, static_cast<uint64_t>(static_cast<int64_t>(id)));
  return out;
}

}  // namespace

Result<CloudResponse> Client::pollCloudData(const Context& ctx, std::string_view app, std::string_view path,
                                            int64_t version, std::string_view request_type) {
  QUOTE_ASSIGN_OR_RETURN(Session s, session(ctx));
  if (request_type.empty()) request_type = "download";
  std::string form = buildRawQuery({{"reqtype", std::string(request_type)},
                                    {"userid", s.UserID},
                                    {"storepath", std::string(path)},
                                    {"sessionid", s.SessionID},
                                    {"expires", s.Expires},
                                    {"token", s.ThirdSign},
                                    {"appname", std::string(app)},
                                    {"storetype", std::string(kStoreType)},
                                    {"clienttype", std::string(kClientType)},
                                    {"version", std::to_string(version)}});
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doRawGBKFormPost(ctx, cfg_.CloudBaseURL, form));
  CloudResponse out;
  out.HTTPStatus = reply.status;
  out.RawBody = std::move(reply.body);
  if (out.HTTPStatus != 200) return out;
  QUOTE_ASSIGN_OR_RETURN(DownloadResponse d, unmarshalDownloadResponse(out.RawBody));
  out.StatusCode = d.Code;
  out.Version = d.Version;
  out.Files = std::move(d.Files);
  return out;
}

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
                   {"userid", s.UserID},
                   {"sessionid", s.SessionID},
                   {"expires", s.Expires},
                   {"token", s.ThirdSign}};
  QUOTE_ASSIGN_OR_RETURN(HttpReply reply, doMultipartGBKUpload(ctx, cfg_.CloudBaseURL, fields,
                                                               std::string(kUploadFileField),
                                                               std::string(file_name), std::move(bytes)));
  CloudResponse out;
  out.HTTPStatus = reply.status;
  out.RawBody = std::move(reply.body);
  if (out.HTTPStatus != 200) return out;
  QUOTE_ASSIGN_OR_RETURN(UploadResponse u, unmarshalUploadResponse(out.RawBody));
  out.StatusCode = u.Code;
  out.Version = u.Version;
  return out;
}

Result<BlockSnapshot> parseBlockSnapshot(const CloudResponse& response) {
  BlockSnapshot snap;
  snap.Version = response.Version;
  if (response.HTTPStatus != 200 || response.StatusCode == 404) return snap;
  for (const CloudFile& file : response.Files) {
    if (file.ID == kOrderFileID) {
      QUOTE_ASSIGN_OR_RETURN(std::string text, unmarshalBlockOrderValue(file.Value));
      snap.Order = parseBlockOrder(text);
      snap.OrderVersion = file.Version;
      continue;
    }
    Result<int64_t> raw_id = unmarshalEntityFileID(file.ID);
    if (!raw_id) continue;  // a file whose id does not read is not a group
    auto id = static_cast<int32_t>(static_cast<uint32_t>(*raw_id));
    QUOTE_ASSIGN_OR_RETURN(EntityFileValue value, unmarshalEntityFileValue(file.Value));
    QUOTE_ASSIGN_OR_RETURN(std::string name, base64GBKDecode(value.Ln));
    if (name.empty()) {
      snap.Blocks.erase(id);
      continue;
    }
    QUOTE_ASSIGN_OR_RETURN(std::string xn, base64GBKDecode(value.Xn));
    snap.Blocks[id] = BlockEntry{id, std::move(name), std::move(xn), ParseBlockContext(value.Context), file.Version};
  }
  if (snap.Order.empty()) {
    for (const auto& [id, entry] : snap.Blocks) snap.Order.push_back(id);
  } else {
    std::set<int64_t> listed(snap.Order.begin(), snap.Order.end());
    for (const auto& [id, entry] : snap.Blocks) {
      if (!listed.contains(id)) snap.Order.push_back(id);
    }
  }
  return snap;
}

Result<BlockSnapshot> Client::QueryBlocks(const Context& ctx) {
  QUOTE_ASSIGN_OR_RETURN(CloudResponse resp, pollCloudData(ctx, kAppName, kStorePath, 0, "download"));
  bool ok = resp.HTTPStatus == 404 ||
            (resp.HTTPStatus == 200 && (resp.StatusCode == 0 || resp.StatusCode == 200 || resp.StatusCode == 304 ||
                                        resp.StatusCode == 404));
  if (!ok) {
    if (resp.HTTPStatus != 200) {
      return APIError{"query_blocks", resp.HTTPStatus, "unexpected http status", resp.RawBody}.ToError();
    }
    return APIError{"query_blocks", resp.StatusCode, "unexpected cloud status", resp.RawBody}.ToError();
  }
  QUOTE_ASSIGN_OR_RETURN(BlockSnapshot snap, parseBlockSnapshot(resp));
  ensureDefaultBlock(&snap);
  return snap;
}

Status Client::pushBlockMutation(const Context& ctx, const BlockSnapshot& snapshot, const BlockMutation& mutation) {
  if (!mutation.orderChanged && mutation.changes.empty()) return {};
  std::vector<CloudFile> files;
  if (mutation.orderChanged) {
    files.push_back(CloudFile{std::string(kOrderFileID), marshalBlockOrderValue(encodeBlockOrder(snapshot.Order)),
                              snapshot.OrderVersion});
  }
  for (const auto& [id, change] : mutation.changes) {
    CloudFile f;
    f.ID = entityFileID(id);
    f.Version = change.Block.Version;
    if (!change.Remove) {
      QUOTE_ASSIGN_OR_RETURN(std::string ln, base64GBKEncode(change.Block.Name));
      QUOTE_ASSIGN_OR_RETURN(std::string xn, base64GBKEncode(change.Block.XN));
      f.Value = marshalEntityFileValue({std::move(ln), std::move(xn), EncodeSelfStockString(change.Block.Securities)});
    }
    files.push_back(std::move(f));
  }
  QUOTE_ASSIGN_OR_RETURN(CloudResponse resp, pushCloudData(ctx, kAppName, kStorePath, snapshot.Version,
                                                           kUploadFileName, marshalUploadRequest(files)));
  if (resp.HTTPStatus != 200) {
    return APIError{"push_block_mutation", resp.HTTPStatus, "unexpected http status", resp.RawBody}.ToError();
  }
  if (resp.StatusCode != 200 || resp.Version < 1) {
    return APIError{"push_block_mutation", resp.StatusCode, "cloud upload failed", resp.RawBody}.ToError();
  }
  return {};
}

template <typename Edit>
Result<BlockSnapshot> Client::changeBlocks(const Context& ctx, Edit edit) {
  QUOTE_ASSIGN_OR_RETURN(BlockSnapshot snap, QueryBlocks(ctx));
  BlockMutation mutation;
  QUOTE_TRY(edit(snap, mutation));
  QUOTE_TRY(pushBlockMutation(ctx, snap, mutation));
  Result<BlockSnapshot> fresh = QueryBlocks(ctx);
  // The change is stored: a failed re-read must not invite a duplicating
  // retry, so the snapshot that was uploaded stands in for it.
  if (!fresh) return snap;
  return fresh;
}

Result<BlockSnapshot> Client::changeBlock(const Context& ctx, int64_t id,
                                          const std::function<void(BlockEntry&)>& edit) {
  return changeBlocks(ctx, [&](BlockSnapshot& snap, BlockMutation& m) -> Status {
    BlockEntry* entry = findBlock(snap, id);
    if (entry == nullptr) return blockNotFound(id);
    BlockEntry copy = *entry;
    edit(copy);
    *entry = copy;
    m.changes[copy.ID] = BlockChange{false, std::move(copy)};
    return {};
  });
}

Result<BlockSnapshot> Client::CreateBlock(const Context& ctx, const std::string& name,
                                          const std::vector<Security>& securities) {
  return changeBlocks(ctx, [&](BlockSnapshot& snap, BlockMutation& m) -> Status {
    QUOTE_ASSIGN_OR_RETURN(int32_t id, nextBlockID(snap));
    BlockEntry entry{id, name, {}, compactSecurities(securities), 0};
    snap.Blocks[id] = entry;
    snap.Order.push_back(id);
    m.orderChanged = true;
    m.changes[id] = BlockChange{false, std::move(entry)};
    return {};
  });
}

Result<BlockSnapshot> Client::DeleteBlock(const Context& ctx, int64_t id) {
  return changeBlocks(ctx, [&](BlockSnapshot& snap, BlockMutation& m) -> Status {
    BlockEntry* entry = findBlock(snap, id);
    if (entry == nullptr) return blockNotFound(id);
    BlockEntry removed = *entry;
    snap.Blocks.erase(removed.ID);
    std::erase(snap.Order, static_cast<int64_t>(removed.ID));
    m.orderChanged = true;
    m.changes[removed.ID] = BlockChange{true, std::move(removed)};
    return {};
  });
}

Result<BlockSnapshot> Client::RenameBlock(const Context& ctx, int64_t id, const std::string& name) {
  return changeBlock(ctx, id, [&](BlockEntry& e) { e.Name = name; });
}

Result<BlockSnapshot> Client::SetBlockSecurities(const Context& ctx, int64_t id,
                                                 const std::vector<Security>& securities) {
  return changeBlock(ctx, id, [&](BlockEntry& e) { e.Securities = compactSecurities(securities); });
}

Result<BlockSnapshot> Client::AddSecuritiesToBlock(const Context& ctx, int64_t id,
                                                   const std::vector<Security>& securities) {
  return changeBlock(ctx, id, [&](BlockEntry& e) {
    std::vector<Security> joined = e.Securities;
    std::vector<Security> added = compactSecurities(securities);
    joined.insert(joined.end(), added.begin(), added.end());
    e.Securities = distinctSecurities(joined);
  });
}

Result<BlockSnapshot> Client::RemoveSecuritiesFromBlock(const Context& ctx, int64_t id,
                                                        const std::vector<Security>& securities) {
  return changeBlock(ctx, id, [&](BlockEntry& e) {
    std::set<std::string, std::less<>> keys;
    for (const Security& s : compactSecurities(securities)) keys.insert(securityKey(s));
    std::erase_if(e.Securities, [&](const Security& s) { return keys.contains(securityKey(s)); });
  });
}

}  // namespace quote::cloud
