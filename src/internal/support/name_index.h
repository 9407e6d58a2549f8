#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quote {

// The places of names in a list (an INI section's keys, an object's members),
// found by name. An open-addressed table in one block: a list of millions of
// names from one reply is dropped in one free, within the call's deadline,
// where a table of nodes would free each name's node one by one.
class NameIndex {
 public:
  static constexpr size_t npos = ~size_t{0};
  // Where a name is, or where it would go.
  struct Probe {
    size_t place;  // the name's place in its list, or npos
    size_t slot;   // its slot, or the free one where it would go
    uint32_t hash;
  };

  // nameAt(place) gives the name at a place of the list.
  template <typename NameAt>
  Probe Find(std::string_view name, const NameAt& nameAt) const {
    const uint64_t h = std::hash<std::string_view>{}(name);
    const auto hash = static_cast<uint32_t>(h ^ (h >> 32));
    if (slots_.empty()) return {npos, 0, hash};
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t s = slots_[i];
      if (s == 0) return {npos, i, hash};
      if (static_cast<uint32_t>(s >> 32) == hash) {
        const size_t place = static_cast<uint32_t>(s) - 1;
        if (nameAt(place) == name) return {place, i, hash};
      }
    }
  }
  // The name Find did not find is now at `place` (below 2^32 - 1).
  void Add(const Probe& probe, size_t place) {
    if (2 * (used_ + 1) > slots_.size()) {
      // Grown before it is half full: the probe's slot is found again.
      grow(slots_.empty() ? 16 : 2 * slots_.size());
      const size_t mask = slots_.size() - 1;
      size_t i = probe.hash & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = uint64_t{probe.hash} << 32 | (place + 1);
    } else {
      slots_[probe.slot] = uint64_t{probe.hash} << 32 | (place + 1);
    }
    ++used_;
  }
  // Room for n names without growing.
  void Reserve(size_t n) {
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    if (size > slots_.size()) grow(size);
  }

 private:
  void grow(size_t size) {
    std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(size));
    const size_t mask = size - 1;
    for (uint64_t s : old) {
      if (s == 0) continue;
      size_t i = static_cast<uint32_t>(s >> 32) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  // Each slot: 0 when free, else the name's hash << 32 | (its place + 1).
  // At most half of them are used, so probes stay short.
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
};

}  // namespace quote
