// Spare payloads: the room of the long texts and range lists of freed rows,
// kept for the values that are made next.
//
// A table is most often emptied to be loaded again.  Freeing its rows gave
// every long text and range list back to malloc, and loading it again took
// as many back: a walk of malloc's free lists that misses the cache at
// every block, about a fifth of a 15,000-row stream decode.  The rows'
// payloads now go to these spares as they are freed (their characters and
// ranges are dropped, their room is kept), and the stream decoder fills its
// next values into them.  What a spare held before is never seen: a text
// is assigned and a list cleared before a value takes it.
//
// State: two process-wide lists, bounded, never destroyed at exit (a forked
// child that ends with exit writes none of the parent's pages), emptied by
// df_cleanup.  One thread at a time, like the rest of the engine.
#include <utility>
#include <vector>

#include "table/df_internal.h"

namespace {

// At most this many spares of each kind: the payloads of a few large
// tables.  Beyond, freed payloads go back to malloc as before.
constexpr size_t kMaxSpares = 1 << 16;

// Texts of this size live inside their string object: no room to keep.
const size_t kInline = std::string().capacity();

struct Spares {
  std::vector<std::string> texts;
  std::vector<df_rangelist> lists;
};

constinit df_neverdestroyed<Spares> spare_store;

Spares& spares() { return spare_store.value; }

}  // namespace

void df_sparekeep(df_value& v) {
  Spares& s = spares();
  if (auto* text = std::get_if<std::string>(&v.v)) {
    if (text->capacity() > kInline && s.texts.size() < kMaxSpares)
      s.texts.push_back(std::move(*text));
  } else if (auto* list = std::get_if<df_rangelist>(&v.v)) {
    if (list->capacity() > 0 && s.lists.size() < kMaxSpares) s.lists.push_back(std::move(*list));
  }
}

void df_sparetextslow(std::string& slot, size_t n) {
  auto& texts = spares().texts;
  // Most often a new value's text, with no room of its own, takes the last
  // spare whole.
  if (slot.capacity() <= kInline && !texts.empty() && texts.back().capacity() >= n) {
    slot = std::move(texts.back());
    texts.pop_back();
    slot.clear();
    return;
  }
  // The last few spares only: texts of a table are of like sizes.
  size_t looked = 0;
  for (size_t k = texts.size(); k-- > 0 && looked < 4; ++looked) {
    if (texts[k].capacity() < n) continue;
    std::swap(slot, texts[k]);
    slot.clear();
    // The slot's own text goes to the spares in its place when it had room.
    if (texts[k].capacity() <= kInline) {
      std::swap(texts[k], texts.back());
      texts.pop_back();
    }
    return;
  }
}

void df_sparelist(df_rangelist& slot) {
  auto& lists = spares().lists;
  if (slot.capacity() > 0 || lists.empty()) return;
  slot.swap(lists.back());
  lists.pop_back();
  slot.clear();
}

void df_sparedrop() {
  Spares& s = spares();
  std::vector<std::string>().swap(s.texts);
  std::vector<df_rangelist>().swap(s.lists);
}
