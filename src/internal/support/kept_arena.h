// Memory for the many short lists of one large result (a row's cells), cut
// from large blocks that are kept between results: a repeated large call then
// fills memory that is already mapped, as the kept lists do, instead of
// allocating (and afterwards freeing) every row's list on its own. Nothing is
// freed before the arena is: its blocks go back to the keep when the last row
// holding it is destroyed. Bounded in count of kept blocks, and in bytes with
// the kept lists (their one count); `_close` releases them with the kept lists.
#pragma once

#include <cstddef>
#include <memory>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace quote::keptvectors {

class Arena final : public std::pmr::memory_resource {
 public:
  Arena() = default;
  ~Arena() override;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

 private:
  void* do_allocate(size_t bytes, size_t align) override;
  void do_deallocate(void*, size_t, size_t) override {}  // all freed with the arena
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;  // kept-size blocks, given back
  std::vector<std::unique_ptr<std::byte[]>> large_;   // single requests beyond a block, freed
  std::byte* next_ = nullptr;
  size_t left_ = 0;
};

// Blocks are this large; at most kMaxKeptBlocks wait between results, and only
// while the kept lists' byte count has room for them.
inline constexpr size_t kArenaBlockBytes = size_t{1} << 20;
inline constexpr size_t kMaxKeptBlocks = 64;

// A new arena, shared by the rows it serves.
std::shared_ptr<Arena> NewArena();

}  // namespace quote::keptvectors
