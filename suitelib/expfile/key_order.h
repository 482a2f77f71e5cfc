// The key order of the keyed index: the Shell sort that SORTKY describes, and
// the quick road to the same order that indexing a whole file takes.
//
// The order of equal keys is the Shell sort's own (it decides which record of
// a key held twice is read), and no other sort reproduces it.  Where no two
// keys that the index looks at are equal, every sort gives the one ascending
// order, so a file is indexed by a sort that costs little per key and works
// in the index's own tables, and the Shell sort is run only for a file in
// which such keys are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace torv {

// A 12-character key as two numbers that compare as its characters do (byte
// by byte, unsigned), and the entry it is the key of.
struct SortKey {
  std::uint64_t head = 0;  // characters 1-8
  std::uint32_t tail = 0;  // characters 9-12
  int entry = 0;
};

// The sort key of KEY (blank-padded, or cut, to 12 characters) for ENTRY.
constexpr SortKey sort_key(std::string_view key, int entry) {
  SortKey k;
  for (std::size_t c = 0; c < 12; ++c) {
    const std::uint8_t ch = c < key.size() ? static_cast<std::uint8_t>(key[c]) : std::uint8_t{' '};
    if (c < 8)
      k.head = k.head << 8 | ch;
    else
      k.tail = k.tail << 8 | ch;
  }
  k.entry = entry;
  return k;
}

// Puts KEYS into the order the Shell sort of SORTKY leaves them in.
void shell_order(std::vector<SortKey>& keys);

// KEYS holds the keys of entries 1 to N, 12 characters each (entry e's from
// (e - 1) * 12 on).  ORDER receives the entries in SORTKY's order without the
// tombstones that sort last: positions 1 to NREC of the index.  SCRATCH is
// working space; EQUAL tells whether two keys of the order are equal.
void index_order(std::string_view keys, std::vector<int>& order, std::vector<int>& scratch, bool& equal);

}  // namespace torv
