// What a sweep call makes, measured in its child: the bytes the calling thread
// allocates while CallAlloc runs, and the text an answer holds.
//
// The allocations are counted by the allocator itself, so a copy that no
// budget draw sees is still counted: in a build without sanitizers this file
// interposes malloc and its kin (forwarding to the C library's own); under the
// sanitizers, whose allocator must stay theirs, through their malloc hook.
#include "sweep/call_meter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUOTE_METER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUOTE_METER_HOOKS 1
#endif
#endif

#if defined(QUOTE_METER_HOOKS)
#include <sanitizer/allocator_interface.h>
#endif

namespace quote::testing::sweep {
namespace {

// Plain thread-locals of the executable: reading them allocates nothing.
thread_local bool t_counting = false;
thread_local uint64_t t_allocated = 0;

inline void count(size_t n) {
  if (t_counting) t_allocated += n;
}

}  // namespace

#if defined(QUOTE_METER_HOOKS)
namespace {
void mallocHook(const volatile void*, size_t n) { count(n); }
void freeHook(const volatile void*) {}
}  // namespace
#endif

void StartCountingAllocations() {
#if defined(QUOTE_METER_HOOKS)
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
    return true;
  }();
  (void)installed;
#endif
  t_allocated = 0;
  t_counting = true;
}

uint64_t StopCountingAllocations() {
  t_counting = false;
  return t_allocated;
}

uint64_t AnswerTextBytes(std::string_view json) {
  // Each string value's bytes as decoded: an escape stands for the bytes it
  // decodes to (\uXXXX: its UTF-8 length, a surrogate pair four). Member
  // names are the answer's shape, not text it holds.
  uint64_t total = 0;
  size_t i = 0;
  const size_t n = json.size();
  while (i < n) {
    if (json[i] != '"') {
      ++i;
      continue;
    }
    ++i;
    uint64_t len = 0;
    while (i < n && json[i] != '"') {
      if (json[i] != '\\') {
        ++len;
        ++i;
        continue;
      }
      if (i + 1 < n && json[i + 1] == 'u' && i + 6 <= n) {
        unsigned cp = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
          const char c = json[k];
          cp = cp * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        if (cp >= 0xD800 && cp < 0xDC00) {
          len += 2;  // with its low half (also escaped): four bytes
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          len += 2;
        } else {
          len += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        }
        i += 6;
      } else {
        ++len;
        i += 2;
      }
    }
    ++i;  // the closing quote
    size_t j = i;
    while (j < n && (json[j] == ' ' || json[j] == '\n' || json[j] == '\t' || json[j] == '\r')) ++j;
    if (j < n && json[j] == ':') continue;  // a member name
    total += len;
  }
  return total;
}

}  // namespace quote::testing::sweep

#if !defined(QUOTE_METER_HOOKS)
// The C library's own allocator, under the names glibc exports for it.
extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t n);
void* __libc_memalign(size_t alignment, size_t n);
void __libc_free(void* p);

void* malloc(size_t n) {
  quote::testing::sweep::count(n);
  return __libc_malloc(n);
}
void free(void* p) { __libc_free(p); }
void* calloc(size_t n, size_t size) {
  quote::testing::sweep::count(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  quote::testing::sweep::count(n);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  quote::testing::sweep::count(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  quote::testing::sweep::count(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  quote::testing::sweep::count(n);
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif
