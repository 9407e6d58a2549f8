// Error values: a message, optional wrapped causes and an optional identity.
//
// Errors are values, never exceptions across component boundaries. A wrapping
// error's text is "prefix: " + cause text, so composed messages come out exactly
// as the system prints them. Identity (for errors tested with Is) is the address
// of a constexpr ErrorId, so sentinels need no dynamic initialisation and are
// safe to use from the load-time start-up thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quote {

// A process-wide error identity. Define sentinels as `inline constexpr ErrorId`.
class ErrorId {
 public:
  constexpr explicit ErrorId(std::string_view text) : text_(text) {}
  ErrorId(const ErrorId&) = delete;
  ErrorId& operator=(const ErrorId&) = delete;
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// A record that an error carries beside its text (the fields of a failed
// exchange, say), read back by the owner of its identity with Error::Detail.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // The sentinel itself: text is the id's text, identity is the id.
  Error(const ErrorId& id);  // NOLINT(google-explicit-constructor): `return ErrNoData;` reads well.

  // A plain error with its own text and no identity.
  static Error New(std::string text);
  // A plain error carrying an identity other than its text (typed errors such as
  // a permission error keep their detail in the text and their kind in the id).
  static Error WithId(const ErrorId& id, std::string text);
  static Error WithId(const ErrorId& id, std::string text, Error cause);
  // An identity, a text and a record of the failure.
  static Error WithDetail(const ErrorId& id, std::string text, std::shared_ptr<const ErrorDetail> detail);
  // "prefix: cause".
  static Error Wrap(std::string_view prefix, const Error& cause);
  // A complete text with any number of wrapped causes (each stays testable).
  static Error Join(std::string text, std::vector<Error> causes);

  std::string_view message() const;
  const std::vector<Error>& causes() const;
  const ErrorId* id() const;

  // True when this error or any error it wraps has the identity.
  bool Is(const ErrorId& id) const;
  // The record of the first error with the identity (this one or one it
  // wraps) that carries one; null when none does.
  const ErrorDetail* Detail(const ErrorId& id) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  // A sentinel is only its identity (no allocation); anything else is a node.
  const ErrorId* bare_ = nullptr;
  std::shared_ptr<const Node> node_;
};

inline bool Is(const Error& err, const ErrorId& id) { return err.Is(id); }

// Identities of a context that ended. Their texts follow the usual wording so a
// wrapped message stays readable.
inline constexpr ErrorId ErrDeadlineExceeded{"context deadline exceeded"};
inline constexpr ErrorId ErrCanceled{"context canceled"};

// "<what> <n> exceeds limit <limit>": the one message of every size check.
Error limitError(std::string_view what, int64_t n, int64_t limit);

}  // namespace quote
