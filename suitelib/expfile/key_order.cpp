#include "expfile/key_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <utility>

#include "expfile/keyed_index.h"

namespace torv {

namespace {

constexpr std::size_t KEYLEN = ISAM_KEYLEN;

bool below(const SortKey& a, const SortKey& b) { return a.head != b.head ? a.head < b.head : a.tail < b.tail; }
bool same(const SortKey& a, const SortKey& b) { return a.head == b.head && a.tail == b.tail; }

constexpr SortKey TOMBSTONE = sort_key(ISAM_TOMBSTONE, 0);

// The keys of entries 1 to N, 12 characters each, in one text.
struct Keys {
  std::string_view all;

  const char* of(int e) const { return all.data() + static_cast<std::size_t>(e - 1) * KEYLEN; }
  unsigned char at(int e, std::size_t c) const { return static_cast<unsigned char>(of(e)[c]); }
  SortKey key(int e) const {
    std::uint64_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, of(e), 8);
    std::memcpy(&tail, of(e) + 8, 4);
    if constexpr (std::endian::native == std::endian::little) {
      head = __builtin_bswap64(head);
      tail = __builtin_bswap32(tail);
    }
    return {head, tail, e};
  }
  bool below(int a, int b) const { return torv::below(key(a), key(b)); }
};

// The characters, from the first C0 on, on which the keys of the entries
// ORDER[0..N) do not all agree, from the last to the first; returns their
// number.
std::size_t varying_chars(const Keys& keys, const int* order, std::size_t n, std::size_t c0,
                          std::array<std::size_t, KEYLEN>& chars) {
  const SortKey first = keys.key(order[0]);
  std::uint64_t head_varies = 0;
  std::uint32_t tail_varies = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const SortKey k = keys.key(order[i]);
    head_varies |= k.head ^ first.head;
    tail_varies |= k.tail ^ first.tail;
  }
  std::size_t count = 0;
  for (std::size_t c = KEYLEN; c-- > c0;) {
    const bool varies = c < 8 ? ((head_varies >> (8 * (7 - c))) & 0xFF) != 0 : ((tail_varies >> (8 * (11 - c))) & 0xFF) != 0;
    if (varies) chars[count++] = c;
  }
  return count;
}

// Counts of the values of the characters a radix sort passes over.
using Counts = std::array<std::array<std::uint32_t, 256>, KEYLEN>;

// A few entries ORDER[0..N) sorted by key, stably, by insertion.
void insertion_sort(const Keys& keys, int* order, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const int e = order[i];
    std::size_t j = i;
    for (; j > 0 && keys.below(e, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = e;
  }
}

// Sorts the entries ORDER[0..N) by key, stably, in passes over the
// characters CHARS[0..NCHARS) from the last to the first; OTHER[0..N) is
// working space.  The result is in ORDER.
void radix_passes(const Keys& keys, int* order, int* other, std::size_t n, const std::size_t* chars,
                  std::size_t nchars, Counts& count) {
  for (std::size_t k = 0; k < nchars; ++k) count[k].fill(0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < nchars; ++k) ++count[k][keys.at(order[i], chars[k])];
  for (std::size_t k = 0; k < nchars; ++k) {
    std::uint32_t sum = 0;
    for (std::uint32_t& c : count[k]) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) other[count[k][keys.at(order[i], chars[k])]++] = order[i];
    std::swap(order, other);
  }
  if (nchars % 2 != 0) std::copy(order, order + n, other);
}

// Sorts ORDER by key, stably: the entries are first parted by the first
// character on which their keys differ, then each part is sorted by a radix
// sort on the characters, from the last to the first, on which its keys
// differ.  OTHER is working space.
void radix_sort(const Keys& keys, std::vector<int>& order, std::vector<int>& other) {
  constexpr std::size_t FEW = 32;  // entries sorted by insertion
  const std::size_t n = order.size();
  if (n <= FEW) {
    insertion_sort(keys, order.data(), n);
    return;
  }
  std::array<std::size_t, KEYLEN> chars{};
  const std::size_t nchars = varying_chars(keys, order.data(), n, 0, chars);
  if (nchars == 0) return;
  other.resize(n);
  // Parted by the first character that varies.
  const std::size_t first = chars[nchars - 1];
  std::array<std::uint32_t, 257> start{};
  for (const int e : order) ++start[keys.at(e, first) + 1u];
  for (std::size_t v = 0; v < 256; ++v) start[v + 1] += start[v];
  std::array<std::uint32_t, 256> next{};
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (const int e : order) other[next[keys.at(e, first)]++] = e;
  order.swap(other);
  Counts count;
  for (std::size_t v = 0; v < 256; ++v) {
    const std::size_t lo = start[v], m = start[v + 1] - lo;
    if (m <= FEW) {
      insertion_sort(keys, order.data() + lo, m);
      continue;
    }
    const std::size_t k = varying_chars(keys, order.data() + lo, m, first + 1, chars);
    radix_passes(keys, order.data() + lo, other.data() + lo, m, chars.data(), k, count);
  }
}

// Sorts ORDER by key, stably, cheaply where most keys already ascend (a file
// written in key order, with records added since): the entries that keep
// ascending stay as they are, the others are sorted on their own and merged
// in.  OTHER is working space.
void sort_entries(const Keys& keys, std::vector<int>& order, std::vector<int>& other) {
  std::size_t out_of_order = 0;
  int last = 0;
  for (const int e : order) {
    if (last != 0 && keys.below(e, last))
      ++out_of_order;
    else
      last = e;
  }
  if (out_of_order == 0) return;
  if (out_of_order > order.size() / 8) {
    radix_sort(keys, order, other);
    return;
  }
  std::vector<int> rest, spare;
  rest.reserve(out_of_order);
  std::size_t kept = 0;
  for (const int e : order) {
    if (kept > 0 && keys.below(e, order[kept - 1]))
      rest.push_back(e);
    else
      order[kept++] = e;
  }
  radix_sort(keys, rest, spare);
  // Merged from the end; of equal keys the earlier entry comes first.
  std::size_t i = kept, j = rest.size(), out = order.size();
  while (j > 0) {
    const SortKey r = keys.key(rest[j - 1]);
    if (i > 0 && (below(r, keys.key(order[i - 1])) || (same(r, keys.key(order[i - 1])) && r.entry < order[i - 1])))
      order[--out] = order[--i];
    else
      order[--out] = rest[--j];
  }
}

}  // namespace

void shell_order(std::vector<SortKey>& keys) {
  const int n = static_cast<int>(keys.size());
  int g = n;
  int d = 8;
  for (;;) {
    if (g == 15) d = 4;
    if (g <= 1) return;
    g = (g / d) * 2 + 1;
    for (int i = 0; i < n - g; ++i) {
      for (int j = i; j >= 0 && below(keys[static_cast<std::size_t>(j + g)], keys[static_cast<std::size_t>(j)]); j -= g)
        std::swap(keys[static_cast<std::size_t>(j)], keys[static_cast<std::size_t>(j + g)]);
    }
  }
}

void index_order(std::string_view all, std::vector<int>& order, std::vector<int>& scratch, bool& equal) {
  const Keys keys{all};
  const int n = static_cast<int>(all.size() / KEYLEN);
  // Tombstones sort after every key made of characters below "~": in a file
  // without keys above it they all sort last, where the index leaves them
  // out, and they need no sorting.
  bool above_tombstone = false;
  order.clear();
  order.reserve(static_cast<std::size_t>(n));
  for (int e = 1; e <= n; ++e) {
    const SortKey k = keys.key(e);
    if (below(TOMBSTONE, k)) above_tombstone = true;
    if (!same(k, TOMBSTONE)) order.push_back(e);
  }
  if (above_tombstone) {
    order.resize(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 1);
  }
  sort_entries(keys, order, scratch);

  equal = false;
  for (std::size_t p = 1; p < order.size() && !equal; ++p) equal = same(keys.key(order[p - 1]), keys.key(order[p]));
  if (equal) {
    // Equal keys: their order is the Shell sort's own.
    std::vector<SortKey> sorted(static_cast<std::size_t>(n));
    for (int e = 1; e <= n; ++e) sorted[static_cast<std::size_t>(e - 1)] = keys.key(e);
    shell_order(sorted);
    order.resize(static_cast<std::size_t>(n));
    for (std::size_t p = 0; p < sorted.size(); ++p) order[p] = sorted[p].entry;
  }
  while (!order.empty() && same(keys.key(order.back()), TOMBSTONE)) order.pop_back();
}

}  // namespace torv
