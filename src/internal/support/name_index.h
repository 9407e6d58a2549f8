#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/support/budget.h"
#include "internal/support/result.h"

namespace quote {

namespace name_index {

// What a name's hash is keyed with: random for the process, so names that
// share a hash cannot be worked out ahead of a call. `mask` is all ones
// outside tests.
struct HashKey {
  uint64_t k0;
  uint64_t k1;
  uint64_t mask;
};
// The process's key, drawn from the kernel's random source on first use.
const HashKey& ProcessKey();
// Tests: while on, the indexes made from then on hash every name alike, so
// every name collides with every other.
void CollideAllForTesting(bool on);

inline uint64_t Fold(uint64_t a, uint64_t b) {
  using U128 = unsigned __int128;
  const U128 p = static_cast<U128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

// A keyed hash of a name: 16 bytes a round through a folded 64x64-bit
// product, both factors masked with the key, so no bytes zero a factor
// without knowing it.
inline uint64_t Hash(std::string_view name, const HashKey& key) {
  const char* p = name.data();
  const size_t n = name.size();
  const auto load8 = [](const char* q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
  };
  const auto load4 = [](const char* q) {
    uint32_t v;
    std::memcpy(&v, q, 4);
    return uint64_t{v};
  };
  uint64_t h = key.k0 ^ (n * 0x9E3779B97F4A7C15u);
  uint64_t a = 0;
  uint64_t b = 0;
  if (n <= 16) {
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
      a = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
    }
  } else {
    size_t i = 0;
    for (; n - i > 16; i += 16) h = Fold(load8(p + i) ^ key.k1, load8(p + i + 8) ^ h);
    a = load8(p + n - 16);
    b = load8(p + n - 8);
  }
  return Fold(Fold(a ^ key.k1, b ^ h) ^ 0xE7037ED1A0B428DBu, key.k0 ^ n) & key.mask;
}

// Names and their places in order, the nodes from one growing arena: the
// map owns nothing else, so it goes with the arena's few blocks rather than
// by a walk that frees each node. Out of line: only lists of colliding names
// come here.
class OrderedNames {
 public:
  static constexpr size_t npos = ~size_t{0};
  OrderedNames();
  ~OrderedNames();
  OrderedNames(const OrderedNames&) = delete;
  OrderedNames& operator=(const OrderedNames&) = delete;
  // The place of the name, or npos.
  size_t Find(std::string_view name) const;
  // Enters a name not there yet.
  void Insert(std::string_view name, size_t place);

 private:
  using Map = std::pmr::map<std::string_view, size_t>;
  std::pmr::monotonic_buffer_resource arena_;
  alignas(Map) unsigned char storage_[sizeof(Map)];
  Map* map_;
};

}  // namespace name_index

// The places of names in a list (an INI section's keys, an object's members),
// found by name while the list is read. An open-addressed table in one
// block: a list of millions of names from one reply is dropped in one free,
// within the call's deadline, where a table of nodes would free each name's
// node one by one.
//
// Its work is bounded whatever the names: every probe past a look-up's first
// and every re-insert of a grow draws a step from the call's budget, the hash
// is keyed per process, and once the probes since the table was last filled
// pass a few per look-up (names made to share a hash), the names move to an
// ordered map, where no choice of names makes a look-up slower than
// logarithmic. The map holds views of the names, so the names must stay
// where they are while the index lives (nameAt(place) views the same bytes
// each time).
class NameIndex {
 public:
  static constexpr size_t npos = ~size_t{0};
  // Where a name is, or where it would go.
  struct Probe {
    size_t place = npos;  // the name's place in its list, or npos
    size_t slot = 0;      // its slot, or the free one where it would go
    uint32_t hash = 0;
  };

  NameIndex() : key_(&name_index::ProcessKey()) {}
  NameIndex(NameIndex&&) = default;
  NameIndex& operator=(NameIndex&&) = default;

  // Looks a name up while the list is being read: `probe` says where it is
  // or would go. nameAt(place) gives the name at a place of the list. Fails
  // when a draw finds the call ended.
  template <typename NameAt>
  Status Find(std::string_view name, const NameAt& nameAt, Probe& probe) {
    if (ordered_) [[unlikely]] return findOrdered(name, probe);
    const auto hash = static_cast<uint32_t>(name_index::Hash(name, *key_));
    ++finds_;
    if (slots_.empty()) {
      probe = Probe{npos, 0, hash};
      return {};
    }
    const size_t mask = slots_.size() - 1;
    const size_t allowed = allowance() - probes_;
    for (size_t i = hash & mask, probes = 1;; i = (i + 1) & mask, ++probes) {
      const uint64_t s = slots_[i];
      if (s == 0) {
        probe = Probe{npos, i, hash};
        return found(probes);
      }
      if (static_cast<uint32_t>(s >> 32) == hash) {
        const size_t place = static_cast<uint32_t>(s) - 1;
        if (nameAt(place) == name) {
          probe = Probe{place, i, hash};
          return found(probes);
        }
      }
      if (probes >= allowed) [[unlikely]] {
        QUOTE_TRY(draw(probes));
        QUOTE_TRY(toOrdered(slots_, nameAt));
        return findOrdered(name, probe);
      }
    }
  }

  // The name Find did not find is now at `place` (below 2^32 - 1).
  template <typename NameAt>
  Status Add(const Probe& probe, size_t place, const NameAt& nameAt) {
    const uint64_t slot = uint64_t{probe.hash} << 32 | (place + 1);
    ++used_;
    if (ordered_) [[unlikely]] {
      ordered_->Insert(nameAt(place), place);
      return {};
    }
    if (2 * used_ <= slots_.size()) [[likely]] {
      slots_[probe.slot] = slot;
      return {};
    }
    // Grown before it is half full: the probe's slot is found again.
    QUOTE_TRY(grow(slots_.empty() ? 16 : 2 * slots_.size(), nameAt));
    if (ordered_) {
      ordered_->Insert(nameAt(place), place);
      return {};
    }
    ++finds_;
    put(slot);
    return settle(slots_, nameAt);
  }

  // The place of a name in the list that was read, or npos. It draws
  // nothing: the probes of every name it holds were drawn as it was read.
  template <typename NameAt>
  size_t Lookup(std::string_view name, const NameAt& nameAt) const {
    if (ordered_) [[unlikely]] return ordered_->Find(name);
    if (slots_.empty()) return npos;
    const auto hash = static_cast<uint32_t>(name_index::Hash(name, *key_));
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t s = slots_[i];
      if (s == 0) return npos;
      if (static_cast<uint32_t>(s >> 32) == hash) {
        const size_t place = static_cast<uint32_t>(s) - 1;
        if (nameAt(place) == name) return place;
      }
    }
  }

  // Room for n names without growing, in an index that holds none yet.
  void Reserve(size_t n) {
    if (used_ != 0 || ordered_) return;
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    if (size > slots_.size()) slots_.assign(size, 0);
  }

 private:
  // Probes since the table was last filled, per look-up or re-insert (and a
  // few more) before the names move to the ordered map: a table whose names
  // hash at random stays far below it.
  static constexpr size_t kProbesPerFind = 4;
  static constexpr size_t kExtraProbes = 64;

  size_t allowance() const { return kProbesPerFind * finds_ + kExtraProbes; }

  // The steps of a look-up in the ordered map: a compare of the name per
  // level of the map.
  size_t orderedSteps(std::string_view name) const {
    return static_cast<size_t>(std::bit_width(used_ + 1)) * (1 + name.size() / budget::kBytesPerStep);
  }

  // A look-up of the table ended at its probe number `probes`. A probe past
  // the first draws a step (the first is part of the step its caller draws
  // for the name).
  Status found(size_t probes) {
    probes_ += probes;
    if (probes == 1) [[likely]] return {};
    return draw(probes - 1);
  }

  [[gnu::noinline]] Status findOrdered(std::string_view name, Probe& probe) {
    QUOTE_TRY(draw(orderedSteps(name)));
    probe = Probe{ordered_->Find(name), 0, 0};
    return {};
  }

  // Steps are drawn a window at a time: one look at the thread's budget per
  // kWindow of them.
  Status draw(size_t n) {
    pending_ += n;
    if (pending_ < budget::StepWindow::kWindow) [[likely]] return {};
    return budget::Steps(std::exchange(pending_, 0));
  }

  // Puts a slot in the table at the first free place from its hash, counting
  // the probes.
  void put(uint64_t slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<uint32_t>(slot >> 32) & mask;
    size_t probes = 1;
    for (; slots_[i] != 0; i = (i + 1) & mask) ++probes;
    slots_[i] = slot;
    probes_ += probes;
    pending_ += probes;
  }

  // After puts: past the allowance the names of `slots` (every name the
  // index holds) move to the ordered map; then the steps are drawn.
  template <typename NameAt>
  Status settle(const std::vector<uint64_t>& slots, const NameAt& nameAt) {
    if (probes_ > allowance()) [[unlikely]] return toOrdered(slots, nameAt);
    return draw(0);
  }

  // Moves to a table of `size` slots, every name placed again as a look-up
  // would place it (each one counted). Past the allowance it stops and the
  // names move to the ordered map instead, so its work stays bounded too.
  template <typename NameAt>
  [[gnu::noinline]] Status grow(size_t size, const NameAt& nameAt) {
    std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(size));
    const size_t mask = size - 1;
    uint64_t* slots = slots_.data();
    size_t names = 0;
    size_t probes = 0;
    for (uint64_t s : old) {
      if (s == 0) continue;
      ++names;
      size_t i = static_cast<uint32_t>(s >> 32) & mask;
      for (++probes; slots[i] != 0; i = (i + 1) & mask) ++probes;
      slots[i] = s;
      if (probes > kProbesPerFind * names + kExtraProbes) [[unlikely]] {
        pending_ += probes;
        return toOrdered(old, nameAt);
      }
    }
    finds_ = names;
    probes_ = probes;
    return draw(probes);
  }

  // Every name in `slots` goes to the ordered map, which answers from then on.
  template <typename NameAt>
  [[gnu::noinline]] Status toOrdered(const std::vector<uint64_t>& slots, const NameAt& nameAt) {
    auto ordered = std::make_unique<name_index::OrderedNames>();
    size_t steps = 0;
    for (uint64_t s : slots) {
      if (s == 0) continue;
      const std::string_view name = nameAt(static_cast<uint32_t>(s) - 1);
      ordered->Insert(name, static_cast<uint32_t>(s) - 1);
      steps += orderedSteps(name);
    }
    ordered_ = std::move(ordered);
    std::vector<uint64_t>().swap(slots_);
    return draw(steps);
  }

  // Each slot: 0 when free, else the name's hash << 32 | (its place + 1).
  // At most half of them are used, so probes stay short.
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
  size_t finds_ = 0;    // look-ups and re-inserts since the table was last filled
  size_t probes_ = 0;   // their probes
  size_t pending_ = 0;  // steps not drawn yet
  const name_index::HashKey* key_;
  std::unique_ptr<name_index::OrderedNames> ordered_;
};

}  // namespace quote
