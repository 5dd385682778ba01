// Slot pools: chunk growth, the pools of every block size, and the rows and
// values behind their operator new and delete.
#include "table/df_pool.h"

#include <array>
#include <new>
#include <utility>

#include "table/df.h"

namespace {

// The first chunk of a pool is small, for programs that hold a few rows;
// each next one is twice as large, up to a size where one more chunk per
// few thousand rows costs nothing.
constexpr std::size_t kFirstChunkBytes = 4096;
constexpr std::size_t kMaxChunkBytes = 256 * 1024;

constexpr std::size_t kStep = 16;
// Smaller blocks are taken from the pool of a value's size: a row, the room
// of a small row for its values and the values themselves then come from
// one pool, one after the other, as they are made, and a walk over the rows
// in any order (a sort) finds each row's pieces together.
constexpr std::size_t kShared = (sizeof(df_value) + kStep - 1) / kStep * kStep;
static_assert(sizeof(df_row) <= kShared, "a row fits a value's block");

// Built at compile time, never destroyed (see df_pool.h).
template <std::size_t... I>
constexpr std::array<df_slotpool, sizeof...(I)> make_pools(std::index_sequence<I...>) {
  return {df_slotpool((I + 1) * kStep)...};
}
constinit std::array<df_slotpool, DF_POOLED_BYTES / kStep> sized_pools =
    make_pools(std::make_index_sequence<DF_POOLED_BYTES / kStep>());

}  // namespace

void* df_pooltake(std::size_t bytes) {
  if (bytes == 0 || bytes > DF_POOLED_BYTES) return ::operator new(bytes);
  return sized_pools[((bytes < kShared ? kShared : bytes) - 1) / kStep].take();
}

void df_poolgive(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes == 0 || bytes > DF_POOLED_BYTES)
    ::operator delete(block);
  else
    sized_pools[((bytes < kShared ? kShared : bytes) - 1) / kStep].give(block);
}

void df_slotpool::grow() {
  // The link to the older chunks takes the place of one block, so that the
  // blocks keep their alignment.
  const std::size_t head = (sizeof(Chunk) + kAlign - 1) / kAlign * kAlign;
  if (next_blocks_ == 0) next_blocks_ = kFirstChunkBytes / slot_ > 2 ? kFirstChunkBytes / slot_ : 2;
  const std::size_t blocks = next_blocks_;
  auto* bytes = static_cast<unsigned char*>(::operator new(head + blocks * slot_));
  auto* chunk = reinterpret_cast<Chunk*>(bytes);
  chunk->previous = chunks_;
  chunks_ = chunk;
  if (2 * blocks * slot_ <= kMaxChunkBytes) next_blocks_ = 2 * blocks;
  // Threaded in address order, so that a table's values follow each other
  // in memory as they were made.
  for (std::size_t i = blocks; i-- > 0;) give(bytes + head + i * slot_);
}

// A class derived from these (none is, but nothing forbids it) is sized by
// its own size, as every block is.

// Rows and values go straight to the pool of a value's size, which serves
// every block up to it, without working out a pool from the size.
namespace {

df_slotpool& shared_pool() { return sized_pools[kShared / kStep - 1]; }

void* take_shared(std::size_t size) {
  return size <= kShared ? shared_pool().take() : df_pooltake(size);
}

void give_shared(void* p, std::size_t size) noexcept {
  if (p != nullptr && size <= kShared)
    shared_pool().give(p);
  else
    df_poolgive(p, size);
}

}  // namespace

void* df_value::operator new(std::size_t size) { return take_shared(size); }

void df_value::operator delete(void* p, std::size_t size) noexcept { give_shared(p, size); }

void* df_row::operator new(std::size_t size) { return take_shared(size); }

void df_row::operator delete(void* p, std::size_t size) noexcept { give_shared(p, size); }
