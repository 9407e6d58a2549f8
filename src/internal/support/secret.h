// A text that is overwritten in memory when it is dropped, replaced or moved
// from: passwords held by configurations and connections.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quote {

// Overwrites the whole buffer of s (also bytes a move left behind) and empties it.
void WipeString(std::string& s);

class SecretString {
 public:
  SecretString() = default;
  SecretString(std::string s) : s_(std::move(s)) {}  // NOLINT: assigning plain text reads well
  SecretString(std::string_view s) : s_(s) {}        // NOLINT
  SecretString(const char* s) : s_(s) {}             // NOLINT
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : s_(std::move(other.s_)) { WipeString(other.s_); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      WipeString(s_);
      s_ = other.s_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      WipeString(s_);
      s_ = std::move(other.s_);
      WipeString(other.s_);
    }
    return *this;
  }
  ~SecretString() { WipeString(s_); }

  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }
  void Wipe() { WipeString(s_); }

  friend bool operator==(const SecretString& a, std::string_view b) { return a.s_ == b; }

 private:
  std::string s_;
};

}  // namespace quote
