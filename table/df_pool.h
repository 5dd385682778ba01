// Slot pools of the table engine: fixed-size blocks for its rows and
// values, taken from chunks and handed back to a free list.
//
// A table of 15,000 rows holds some 200,000 values, each at its own stable
// address (readers hand out pointers into them).  Taken from the general
// heap, every value costs a block header and a malloc/free pair, and
// emptying a table before it is read again makes the allocator consolidate
// hundreds of thousands of small free blocks.  A pool block has no header,
// a freed block is reused by the next value at once, and a block keeps its
// address for its whole life, as a heap block does.
//
// State: one pool per block size, process-wide, built at compile time (so
// it is usable from any static initialiser) and never destroyed: like the
// engine's table slots, its chunks are reclaimed with the process, and a
// forked child that ends with exit writes none of the parent's pages.
// Chunks are never returned; freed blocks wait on the free list for the
// next row or value.  Like the rest of the engine's state, a pool serves
// one thread at a time.
//
// Diagnostics: running out of memory throws std::bad_alloc, as operator new
// does.  Under AddressSanitizer a free block is poisoned, so a use after
// free is still reported.
#pragma once

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DF_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DF_POOL_ASAN 1
#endif
#endif
#ifdef DF_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

class df_slotpool {
 public:
  // Blocks of size bytes (rounded up to the alignment of every object),
  // aligned for any object without extended alignment.
  explicit constexpr df_slotpool(std::size_t size)
      : slot_(((size < sizeof(Free) ? sizeof(Free) : size) + kAlign - 1) / kAlign * kAlign) {}
  df_slotpool(const df_slotpool&) = delete;
  df_slotpool& operator=(const df_slotpool&) = delete;

  // A block of the pool's size; its contents are unspecified.
  void* take() {
    if (free_ == nullptr) grow();
    Free* block = free_;
    unpoison(block);
    free_ = block->next;
    return block;
  }
  // Hands a block taken from this pool back.
  void give(void* block) noexcept {
    auto* f = static_cast<Free*>(block);
    f->next = free_;
    free_ = f;
    poison(f);
  }
  std::size_t slot() const { return slot_; }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  struct Free {
    Free* next;
  };
  // A chunk is a link to the chunk before it followed by its blocks.
  struct Chunk {
    Chunk* previous;
  };
  void grow();
#ifdef DF_POOL_ASAN
  void poison(void* block) const noexcept { ASAN_POISON_MEMORY_REGION(block, slot_); }
  void unpoison(void* block) const noexcept { ASAN_UNPOISON_MEMORY_REGION(block, slot_); }
#else
  void poison(void*) const noexcept {}
  void unpoison(void*) const noexcept {}
#endif

  std::size_t slot_;
  Free* free_ = nullptr;
  // The chunks, newest first: they stay reachable, and are never freed.
  Chunk* chunks_ = nullptr;
  std::size_t next_blocks_ = 0;  // blocks of the next chunk, 0 before the first
};

// Blocks of any size for the engine's rows, values and containers: up to
// DF_POOLED_BYTES from one pool per multiple of 16 bytes (the smallest
// share the pool of a value's size), larger ones from the heap.  df_row and
// df_value take their blocks here through their operator new and delete.
inline constexpr std::size_t DF_POOLED_BYTES = 1024;
void* df_pooltake(std::size_t bytes);
void df_poolgive(void* block, std::size_t bytes) noexcept;

// An allocator on those pools, for the vector of a row's values: a row's
// room for its values is one pooled block, as the values themselves are.
template <class T>
struct df_poolallocator {
  using value_type = T;
  df_poolallocator() = default;
  template <class U>
  constexpr df_poolallocator(const df_poolallocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(df_pooltake(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { df_poolgive(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const df_poolallocator<U>&) const noexcept {
    return true;
  }
};
