/*
 * Hands out an Arena's memory by bumping a pointer through blocks of kArenaBlockBytes, taking a
 * block from a shared, mutex-guarded keep before allocating a new one. A request over a quarter
 * block gets its own allocation, freed with the arena. When an arena is destroyed it puts its
 * blocks back in the keep while the count cap and the family byte budget allow. releaseBlocks,
 * registered on the first use of the keep, empties it.
 */
#include "internal/support/kept_arena.h"

#include <mutex>
#include <new>

#include "internal/support/kept_vectors.h"

namespace quote::keptvectors {
namespace {

struct Blocks {
  std::mutex mu;
  std::vector<std::unique_ptr<std::byte[]>> kept;
};

void releaseBlocks();

Blocks& blocks() {
  static Blocks* b = [] {
    detail::registerPool(&releaseBlocks);
    return new Blocks();  // never destroyed, like the pools
  }();
  return *b;
}

void releaseBlocks() {
  // dropped is declared before the lock, so the blocks are freed only after the mutex is released.
  std::vector<std::unique_ptr<std::byte[]>> dropped;
  Blocks& b = blocks();
  std::lock_guard lock(b.mu);
  detail::Unkeep(b.kept.size() * kArenaBlockBytes);
  dropped.swap(b.kept);
}

std::unique_ptr<std::byte[]> takeBlock() {
  {
    Blocks& b = blocks();
    std::lock_guard lock(b.mu);
    if (!b.kept.empty()) {
      std::unique_ptr<std::byte[]> block = std::move(b.kept.back());
      b.kept.pop_back();
      detail::Unkeep(kArenaBlockBytes);
      return block;
    }
  }
  // A fresh block is allocated outside the lock and is not counted until an arena gives it back.
  return std::unique_ptr<std::byte[]>(new std::byte[kArenaBlockBytes]);
}

}  // namespace

Arena::~Arena() {
  Blocks& b = blocks();
  std::lock_guard lock(b.mu);
  for (auto& block : blocks_) {
    // Stops at the first refusal; the blocks not moved are freed when blocks_ is destroyed.
    if (b.kept.size() >= kMaxKeptBlocks || !detail::Keep(kArenaBlockBytes)) break;
    b.kept.push_back(std::move(block));
  }
}

void* Arena::do_allocate(size_t bytes, size_t align) {
  if (align > alignof(std::max_align_t)) throw std::bad_alloc();
  if (bytes > kArenaBlockBytes / 4) {
    large_.push_back(std::unique_ptr<std::byte[]>(new std::byte[bytes]));
    return large_.back().get();
  }
  // Bytes needed to align next_; for example, an address ending in 0x13 with align 8 gives (8 - 3)
  // % 8 = 5.
  const size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || pad + bytes > left_) {
    blocks_.push_back(takeBlock());
    next_ = blocks_.back().get();
    left_ = kArenaBlockBytes;
    // The request is at most a quarter block, so the retry fits in the fresh block; what was left
    // of the old block goes unused.
    return do_allocate(bytes, align);
  }
  void* p = next_ + pad;
  next_ += pad + bytes;
  left_ -= pad + bytes;
  return p;
}

std::shared_ptr<Arena> NewArena() { return std::make_shared<Arena>(); }

}  // namespace quote::keptvectors
