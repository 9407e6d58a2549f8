/*
 * Builds Error values. A sentinel is only a pointer to its ErrorId, while every other error owns a
 * shared, immutable Node with text, an optional id, causes and a detail. Is and Detail search the
 * node first and then its causes depth-first, in the order they were added.
 */
#include "internal/support/error.h"

namespace quote {

struct Error::Node {
  const ErrorId* id = nullptr;
  std::string text;
  std::vector<Error> causes;
  std::shared_ptr<const ErrorDetail> detail;
};

// No node: both the message and the id come from the ErrorId.
Error::Error(const ErrorId& id) : bare_(&id) {}

Error Error::New(std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  return Error(std::move(node));
}

Error Error::WithId(const ErrorId& id, std::string text) {
  auto node = std::make_shared<Node>();
  node->id = &id;
  node->text = std::move(text);
  return Error(std::move(node));
}

Error Error::WithId(const ErrorId& id, std::string text, Error cause) {
  auto node = std::make_shared<Node>();
  node->id = &id;
  node->text = std::move(text);
  node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error Error::WithDetail(const ErrorId& id, std::string text, std::shared_ptr<const ErrorDetail> detail) {
  auto node = std::make_shared<Node>();
  node->id = &id;
  node->text = std::move(text);
  node->detail = std::move(detail);
  return Error(std::move(node));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  auto node = std::make_shared<Node>();
  // With prefix `Get "u"` and cause "context canceled" the text is `Get "u": context canceled`;
  // the node has no id, so Is finds the identity only through the kept cause.
  node->text.reserve(prefix.size() + 2 + cause.message().size());
  node->text.append(prefix).append(": ").append(cause.message());
  node->causes.push_back(cause);
  return Error(std::move(node));
}

Error Error::Join(std::string text, std::vector<Error> causes) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node->causes = std::move(causes);
  return Error(std::move(node));
}

std::string_view Error::message() const { return node_ ? std::string_view(node_->text) : bare_->text(); }

const std::vector<Error>& Error::causes() const {
  // A static empty vector lets a sentinel return a reference too.
  static const std::vector<Error> kNone;
  return node_ ? node_->causes : kNone;
}

const ErrorId* Error::id() const { return node_ ? node_->id : bare_; }

bool Error::Is(const ErrorId& id) const {
  if (!node_) return bare_ == &id;
  if (node_->id == &id) return true;
  for (const Error& cause : node_->causes) {
    if (cause.Is(id)) return true;
  }
  return false;
}

const ErrorDetail* Error::Detail(const ErrorId& id) const {
  if (!node_) return nullptr;
  // A node with the id but no detail keeps the search going into its causes.
  if (node_->id == &id && node_->detail) return node_->detail.get();
  for (const Error& cause : node_->causes) {
    if (const ErrorDetail* d = cause.Detail(id)) return d;
  }
  return nullptr;
}

Error limitError(std::string_view what, int64_t n, int64_t limit) {
  // ("rows", 70000, 65536) gives "rows 70000 exceeds limit 65536".
  std::string text(what);
  text += ' ';
  text += std::to_string(n);
  text += " exceeds limit ";
  text += std::to_string(limit);
  return Error::New(std::move(text));
}

}  // namespace quote
