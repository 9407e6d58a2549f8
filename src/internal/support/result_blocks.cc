#include "internal/support/result_blocks.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "internal/support/kept_bytes.h"

namespace quote::resultblocks {
namespace {

struct Block {
  char* data;
  size_t cap;
};

struct Cache {
  std::mutex mu;
  std::vector<Block> blocks;  // at most kMaxKeptBlocks
  size_t bytes = 0;
};

Cache& cache() {
  static auto* c = new Cache();  // never destroyed: hosts may free results during exit
  return *c;
}

}  // namespace

OutBuf Take() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  if (c.blocks.empty()) return {};
  auto it = std::max_element(c.blocks.begin(), c.blocks.end(),
                             [](const Block& a, const Block& b) { return a.cap < b.cap; });
  Block b = *it;
  c.blocks.erase(it);
  c.bytes -= b.cap;
  kept::Unreserve(b.cap);
  return OutBuf::Adopt(b.data, b.cap);
}

void Give(char* block) {
  if (block == nullptr) return;
  // Counted in whole pages: a mapped block's usable size is what was asked
  // for plus part of a page, so a block of exactly the byte budget still fits.
  const size_t cap = malloc_usable_size(block) & ~size_t{4095};
  if (cap >= kMinKeptBytes) {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    if (c.blocks.size() < kMaxKeptBlocks && c.bytes + cap <= kMaxKeptBytes && kept::Reserve(cap)) {
      c.blocks.push_back({block, cap});
      c.bytes += cap;
      return;
    }
  }
  std::free(block);
}

void Give(OutBuf&& buf) {
  OutBuf b = std::move(buf);
  Give(b.detach());
}

void Release() {
  std::vector<Block> blocks;
  {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    blocks.swap(c.blocks);
    kept::Unreserve(c.bytes);
    c.bytes = 0;
  }
  for (const Block& b : blocks) std::free(b.data);
}

size_t KeptBytes() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  return c.bytes;
}

char* HandOver(OutBuf&& buf) {
  OutBuf b = std::move(buf);
  if (b.capacity() < kMinKeptBytes || b.size() >= b.capacity() / 4) return b.release();
  // A block too large to keep is shrunk in place: copying the text out would
  // hold it twice.
  if (b.capacity() > kMaxKeptBytes) return b.releaseShrunk();
  char* p = static_cast<char*>(std::malloc(b.size() + 1));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, b.data(), b.size());
  p[b.size()] = '\0';
  Give(std::move(b));
  return p;
}

}  // namespace quote::resultblocks
