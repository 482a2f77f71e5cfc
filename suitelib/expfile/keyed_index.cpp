#include "expfile/keyed_index.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <set>
#include <system_error>

#include "expfile/key_order.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

ISAMTB isamtb;

namespace {

constexpr std::size_t KEYLEN = ISAM_KEYLEN;

// Byte-wise comparison of the first N characters of two keys held as 12
// characters (the machine character code, as unsigned bytes).
int key_cmp(std::string_view a, std::string_view b, std::size_t n) {
  return std::memcmp(a.data(), b.data(), n);
}

bool is_tombstone(std::string_view key) { return key == ISAM_TOMBSTONE; }

// True when every character of K is '~': such a key (or prefix) also matches
// tombstones, which the bisection over live keys leaves out.
bool all_tilde(std::string_view k) {
  return std::all_of(k.begin(), k.end(), [](char c) { return c == '~'; });
}

int slot_of(int unit) {
  for (int s = 0; s < ISAM_SLOTS; ++s)
    if (isamtb.ISUNIT[s] == unit && unit != 0) return s;
  return -1;
}

// The slot of a unit, indexing the unit first when the caller has not.
int indexed_slot(int unit) {
  int s = slot_of(unit);
  if (s < 0) {
    STARTISAM(unit);
    s = slot_of(unit);
  }
  return s;
}

// Views of one slot's tables, 1-based accessors.
struct Slot {
  int s;
  std::string& keys = isamtb.KEYS[s];
  std::vector<int>& irec = isamtb.IREC[s];
  std::vector<int>& iord = isamtb.IORD[s];
  std::vector<int>& live = isamtb.LIVE[s];
  std::vector<int>& tpos = isamtb.TPOS[s];
  int& nrec = isamtb.NREC[s];
  int& pos = isamtb.POS[s];
  int& nfile = isamtb.NFILE[s];
  bool& ordered = isamtb.ORDERED[s];
  std::string& recs = isamtb.RECS[s];
  int& recl = isamtb.RECL[s];
  bool& held = isamtb.HELD[s];

  explicit Slot(int slot) : s(slot) {}
  std::string_view key_of_entry(int e) const {
    return std::string_view(keys).substr(static_cast<std::size_t>(e - 1) * KEYLEN, KEYLEN);
  }
  void set_key(int e, std::string_view key) { keys.replace(static_cast<std::size_t>(e - 1) * KEYLEN, KEYLEN, key); }
  int entry_at(int p) const { return iord[static_cast<std::size_t>(p - 1)]; }
  std::string_view key_at(int p) const { return key_of_entry(entry_at(p)); }
  int record_of(int e) const { return irec[static_cast<std::size_t>(e - 1)]; }
  // The whole records RECS holds.
  int count() const { return recl > 0 ? static_cast<int>(recs.size() / static_cast<std::size_t>(recl)) : 0; }
  // The bytes of record REC as the file holds them.
  std::string_view record(int rec) const {
    const std::size_t n = static_cast<std::size_t>(recl);
    return std::string_view(recs).substr(static_cast<std::size_t>(rec - 1) * n, n);
  }
  // Stores the bytes of record REC (an existing one, or the one after the
  // last).
  void store(int rec, std::string_view bytes) {
    const std::size_t at = static_cast<std::size_t>(rec - 1) * static_cast<std::size_t>(recl);
    if (at >= recs.size())
      recs.append(bytes);
    else
      recs.replace(at, bytes.size(), bytes);
  }

  // Tombstones at positions 1..P.
  int tombs_upto(int p) const {
    return static_cast<int>(std::upper_bound(tpos.begin(), tpos.end(), p) - tpos.begin());
  }

  // Live entries at positions 1..P, which is also the index in LIVE of the
  // first live entry after P.
  std::size_t live_after(int p) const {
    p = std::clamp(p, 0, nrec);
    return static_cast<std::size_t>(p - tombs_upto(p));
  }

  // Position of LIVE[i]: i + 1 plus the tombstones before it.  The k-th
  // tombstone (from 0) has TPOS[k] - 1 - k live entries before it, a count
  // that never falls as k grows.
  int live_position(std::size_t i) const {
    const int li = static_cast<int>(i);
    std::size_t lo = 0, hi = tpos.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (tpos[mid] - 1 - static_cast<int>(mid) <= li)
        lo = mid + 1;
      else
        hi = mid;
    }
    return li + 1 + static_cast<int>(lo);
  }

  // Index in LIVE of the first live entry whose first N key characters are
  // not below K (LIVE ascends by key).
  std::size_t live_lower(std::string_view k, std::size_t n) const {
    return static_cast<std::size_t>(
        std::lower_bound(live.begin(), live.end(), k,
                         [this, n](int e, std::string_view kk) { return key_cmp(key_of_entry(e), kk, n) < 0; }) -
        live.begin());
  }

  // Index in LIVE of the first live entry whose key is above K.
  std::size_t live_upper(std::string_view k) const {
    return static_cast<std::size_t>(
        std::upper_bound(live.begin(), live.end(), k,
                         [this](std::string_view kk, int e) { return key_cmp(kk, key_of_entry(e), KEYLEN) < 0; }) -
        live.begin());
  }

  // First position 1..NREC whose key begins with the N characters of K; 0
  // when there is none.  Bisection over the live keys when they ascend and K
  // cannot match a tombstone; otherwise the scan in key order.
  int find_first(std::string_view k, std::size_t n) const {
    if (ordered && n > 0 && !all_tilde(k.substr(0, n))) {
      // Reads in key order (the atoms of a phase) ask for the entry after
      // the one read last: it is tried first where no tombstone stands
      // between positions and live entries.
      if (tpos.empty() && pos >= 0 && static_cast<std::size_t>(pos) < live.size()) {
        const std::size_t next = static_cast<std::size_t>(pos);
        if (key_cmp(key_of_entry(live[next]), k, n) == 0 &&
            (next == 0 || key_cmp(key_of_entry(live[next - 1]), k, n) < 0))
          return static_cast<int>(next) + 1;
      }
      const std::size_t i = live_lower(k, n);
      if (i < live.size() && key_cmp(key_of_entry(live[i]), k, n) == 0) return live_position(i);
      return 0;
    }
    for (int p = 1; p <= nrec; ++p)
      if (key_cmp(key_at(p), k, n) == 0) return p;
    return 0;
  }
};

// OUT (of the length it has) becomes the columns after the first POS of
// RECORD, blank-padded past the record's end: what an A field read there
// gives, as in the layouts (A,A) and (12X,A).
void take_columns(std::string_view record, std::size_t pos, std::string& out) {
  const std::string_view part = pos < record.size() ? record.substr(pos, out.size()) : std::string_view();
  out.replace(0, part.size(), part);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(part.size()), out.end(), ' ');
}

constexpr std::size_t LINE = 80;  // characters of a record's line

// A record's line and its CR and LF.
using RecordLine = std::array<char, LINE + 2>;

// What a write of the line of KEY (12 characters) and TEXT, cut or padded
// with blanks to 80 characters, then CR and LF makes (the layout (3A)).
RecordLine record_line(std::string_view key, std::string_view text) {
  RecordLine line;
  line.fill(' ');
  key = key.substr(0, KEYLEN);
  text = text.substr(0, LINE - KEYLEN);
  std::memcpy(line.data(), key.data(), key.size());
  std::memcpy(line.data() + KEYLEN, text.data(), text.size());
  line[LINE] = '\r';
  line[LINE + 1] = '\n';
  return line;
}

// Appends to RECS the record of RECL bytes that LINE makes: cut, or padded
// with blanks, to the record length.
void append_line(std::string& recs, const RecordLine& line, int recl) {
  const std::size_t size = static_cast<std::size_t>(std::max(recl, 0));
  const std::size_t n = std::min(size, line.size());
  recs.append(line.data(), n).append(size - n, ' ');
}

// The line that the layout (3A) writes of LINE: its 80 characters, to which
// the write adds CR and LF.
std::string_view line_text(const RecordLine& line) { return {line.data(), LINE}; }

// Keys of each file already reported as held more than once in this run.
std::set<std::string>& reported_duplicates() {
  static std::set<std::string> reported;
  return reported;
}

// A key that more than one record holds (a file edited by hand, or written by
// an old version) is read from the record that the sort leaves first; each
// such key is reported once per run and file, with its records in key order.
void report_duplicates(int unit, const Slot& t) {
  const std::vector<int>& iord = t.iord;
  auto key_of = [&](int e) { return std::string(t.key_of_entry(e)); };
  std::string file;
  for (std::size_t p = 0; p < iord.size();) {
    std::size_t q = p + 1;
    while (q < iord.size() && key_of(iord[q]) == key_of(iord[p])) ++q;
    if (q - p > 1 && !is_tombstone(key_of(iord[p]))) {
      if (file.empty()) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(std::string(trimmed(unit_name(unit))), ec);
        file = ec ? std::string(trimmed(unit_name(unit))) : absolute.string();
      }
      if (reported_duplicates().insert(file + '\n' + key_of(iord[p])).second) {
        std::string records;
        for (std::size_t k = p; k < q; ++k)
          records += (k == p ? "" : k + 1 == q ? " and " : ", ") + std::to_string(iord[k]);
        // A control character of the key (a file edited by hand) would act
        // on the terminal: it is shown as a blank.
        WRITE(TERMINAL_OUT, "(A)",
              {" *** WARNING - Key \"" + controls_blanked(key_of(iord[p])) + "\" is held by records " + records +
               " of the experiment file; record " + std::to_string(iord[p]) + " is used ***"});
      }
    }
    p = q;
  }
}

}  // namespace

bool ISINDX(int IUNIT) { return slot_of(IUNIT) >= 0; }

void ISFREE(int IUNIT) {
  const int s = slot_of(IUNIT);
  if (s < 0) return;
  isamtb.NREC[s] = 0;
  isamtb.ISUNIT[s] = 0;
  isamtb.KEYS[s] = {};
  isamtb.IREC[s] = {};
  isamtb.IORD[s] = {};
  isamtb.TPOS[s] = {};
  isamtb.LIVE[s] = {};
  isamtb.NFILE[s] = 0;
  isamtb.RECS[s] = {};
  isamtb.RECL[s] = 0;
  isamtb.HELD[s] = false;
}

void SORTKY(const std::vector<std::string>& KEYS, std::vector<int>& IORD, int N) {
  if (N <= 0) return;
  IORD.resize(std::max(IORD.size(), static_cast<std::size_t>(N)));
  std::vector<SortKey> keys;
  keys.reserve(static_cast<std::size_t>(N));
  for (int i = 1; i <= N; ++i) keys.push_back(sort_key(KEYS[static_cast<std::size_t>(i - 1)], i));
  shell_order(keys);
  for (std::size_t p = 0; p < keys.size(); ++p) IORD[p] = keys[p].entry;
}

namespace {

// The first free slot, taken for IUNIT; with none the run stops.
int take_slot(int IUNIT) {
  for (int s = 0; s < ISAM_SLOTS; ++s) {
    if (isamtb.ISUNIT[s] == 0) {
      isamtb.ISUNIT[s] = IUNIT;
      return s;
    }
  }
  WRITE(TERMINAL_OUT, "(A)", {" *** ERROR *** No more ISAM style files can be opened"});
  STOP(EXIT_REFUSED, "Halt in STARTISAM");
}

// Indexes the records that slot T holds for UNIT: the key of each, a blank
// key taken as a tombstone (the record is not changed), and the key order
// without the tombstones that sort last.
void index_records(Slot& t, int unit) {
  const int count = t.count();
  t.keys.clear();
  t.keys.reserve(static_cast<std::size_t>(count) * KEYLEN);
  for (int n = 1; n <= count; ++n) {
    std::string_view key = t.record(n).substr(0, KEYLEN);
    if (is_blank(key)) key = ISAM_TOMBSTONE;
    t.keys.append(key).append(KEYLEN - key.size(), ' ');
  }
  t.irec.resize(static_cast<std::size_t>(count));
  std::iota(t.irec.begin(), t.irec.end(), 1);
  t.nfile = count;

  bool equal = false;
  index_order(t.keys, t.iord, t.live, equal);
  t.nrec = static_cast<int>(t.iord.size());
  if (equal) report_duplicates(unit, t);

  // In key order the live keys ascend, and the tombstones scanned (where
  // keys above the tombstone key keep them from sorting last) stand
  // together.
  const auto below_tombstones =
      std::partition_point(t.iord.begin(), t.iord.end(),
                           [&](int e) { return key_cmp(t.key_of_entry(e), ISAM_TOMBSTONE, KEYLEN) < 0; });
  const auto after_tombstones = std::partition_point(below_tombstones, t.iord.end(),
                                                     [&](int e) { return is_tombstone(t.key_of_entry(e)); });
  t.live.assign(t.iord.begin(), below_tombstones);
  t.live.insert(t.live.end(), after_tombstones, t.iord.end());
  t.tpos.resize(static_cast<std::size_t>(after_tombstones - below_tombstones));
  std::iota(t.tpos.begin(), t.tpos.end(), static_cast<int>(below_tombstones - t.iord.begin()) + 1);
  t.ordered = true;
}

// Makes room in RECS for the records of a file of SIZE bytes in large pages
// where the system has them: each page of memory costs a fault when first
// touched, and a large page one fault for 512 small ones.  The room grows by
// one large page so that most of the records fall in the large pages wholly
// inside it, the only ones asked for.  Room that a slot already has (its
// pages touched before) is kept as it is.
void room_for_records(std::string& recs, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t LARGE = std::uintptr_t{2} << 20;
  if (size < LARGE || recs.capacity() >= size) return;
  recs.reserve(size + LARGE);
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(recs.data()) + LARGE - 1) & ~(LARGE - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(recs.data()) + recs.capacity()) & ~(LARGE - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)recs;
  (void)size;
#endif
}

}  // namespace

void STARTISAM(int IUNIT) {
  Slot t(take_slot(IUNIT));
  t.held = false;
  // Read every record up to the first one that cannot be read whole.
  t.recl = unit_recl(IUNIT);
  const long long most = ISAM_MAX_RECORDS * std::max(t.recl, 1);
  const long long size = unit_size(IUNIT);
  if (size > most) {
    ISFREE(IUNIT);
    WRITE(TERMINAL_OUT, "(A)",
          {" *** ERROR - " + std::string(trimmed(unit_name(IUNIT))) + " is " + std::to_string(size) +
           " bytes long, more than " + std::to_string(most) + " (" + std::to_string(ISAM_MAX_RECORDS) +
           " records); it is not read ***"});
    STOP(EXIT_REFUSED, "Halt in STARTISAM");
  }
  if (size > 0) room_for_records(t.recs, static_cast<std::size_t>(size));
  int ios = 0;
  READ_ALL_RECS(IUNIT, t.recs, &ios);
  if (ios == IOS_PAST_SIZE) {
    // Read no further than the size the file has: one that grows while it
    // is read, or a system file whose size says 0, is no experiment file.
    ISFREE(IUNIT);
    WRITE(TERMINAL_OUT, "(A)",
          {" *** ERROR - " + controls_blanked(trimmed(unit_name(IUNIT))) + " holds more than its size of " +
           std::to_string(std::max(size, 0LL)) + " bytes (it grows while it is read, or is no file of records);"
           " it is not read ***"});
    STOP(EXIT_REFUSED, "Halt in STARTISAM");
  }
  if (ios != 0 && ios != IOS_SHORT_RECORD) {
    // Records that could not be read are not missing records: the run ends
    // before anything is taken from a file read in part.
    ISFREE(IUNIT);
    io_abort(IUNIT, false, ios, "record " + std::to_string(t.count() + 1));
  }
  if (ios != 0) {
    // The file ends inside a record: its bytes are not indexed (and an
    // appended record will take their place).
    WRITE(TERMINAL_OUT, "(A,I7,A)",
          {" *** WARNING - Record", t.count() + 1, " of the experiment file is damaged and is ignored ***"});
  }
  index_records(t, IUNIT);
}

void ISLOAD(int IUNIT, std::string RECS) {
  ISFREE(IUNIT);
  Slot t(take_slot(IUNIT));
  t.recl = unit_recl(IUNIT);
  t.recs = std::move(RECS);
  if (t.recl > 0) t.recs.resize(t.recs.size() / static_cast<std::size_t>(t.recl) * static_cast<std::size_t>(t.recl));
  index_records(t, IUNIT);
  t.held = true;
}

void ISWALK(int IUNIT, const std::function<void(std::string_view record)>& VISIT) {
  Slot t(indexed_slot(IUNIT));
  // The records of a file not written in key order lie anywhere: each is
  // asked for a little ahead of its turn.
  constexpr std::size_t AHEAD = 16;
  for (std::size_t i = 0; i < t.live.size(); ++i) {
    if (i + AHEAD < t.live.size()) __builtin_prefetch(t.record(t.record_of(t.live[i + AHEAD])).data());
    VISIT(t.record(t.record_of(t.live[i])));
  }
  t.pos = t.nrec;
}

void append_record(std::string& RECS, std::string_view KEY, std::string_view TEXT, int RECL) {
  append_line(RECS, record_line(KEY, TEXT), RECL);
}

void ISHOLD(int IUNIT) { Slot(indexed_slot(IUNIT)).held = true; }

void ISFLUSH(int IUNIT) {
  const int s = slot_of(IUNIT);
  if (s < 0 || !isamtb.HELD[s]) return;
  isamtb.HELD[s] = false;
  WRITE_RECS(IUNIT, 1, isamtb.RECS[s], "(3A)");
}

void ISREWIND(int IUNIT) {
  const int s = slot_of(IUNIT);
  if (s >= 0) isamtb.POS[s] = 0;
}

int ISREAD(int IUNIT, std::string& KEY, std::string& TEXT) {
  Slot t(indexed_slot(IUNIT));
  std::fill(TEXT.begin(), TEXT.end(), ' ');
  const std::size_t l = KEY.size();

  if (l == KEYLEN && is_blank(KEY)) {
    // Next record in key order after POS, past tombstones.
    if (t.pos < t.nrec) {
      const std::size_t i = t.live_after(t.pos);
      if (i < t.live.size()) {
        t.pos = t.live_position(i);
        const std::string_view record = t.record(t.record_of(t.live[i]));
        KEY.assign(KEYLEN, ' ');
        take_columns(record, 0, KEY);
        take_columns(record, KEYLEN, TEXT);
        return 0;
      }
    }
    t.pos = t.nrec;
    return 1;
  }

  // Exact or prefix read; a key longer than 12 characters counts with its
  // first 12.
  const std::size_t n = std::min(l, KEYLEN);
  const int p = t.find_first(KEY, n);
  if (p == 0) {
    t.pos = t.nrec;
    return 1;
  }
  t.pos = p;
  take_columns(t.record(t.record_of(t.entry_at(p))), n, TEXT);
  return 0;
}

void ISWRIT(int IUNIT, std::string_view KEY, std::string_view TEXT) {
  Slot t(indexed_slot(IUNIT));
  const std::string key = fixed_text(KEY, KEYLEN);
  const RecordLine line = record_line(key, TEXT);
  std::string bytes;
  append_line(bytes, line, t.recl);

  int rec = 0;
  const int found = t.find_first(key, KEYLEN);
  if (found > 0) {
    rec = t.record_of(t.entry_at(found));
  } else {
    // Append a new record after the last one of the file; the index holds
    // it from now on, as it holds its key.
    rec = t.nfile + 1;
    t.nfile = rec;
    t.keys.append(key);
    t.irec.push_back(rec);
    t.store(rec, bytes);
    const int e = rec;

    // Place it after the last position whose key is not above it; a
    // tombstone counts as its key "~~~~~~~~~~~~".
    int j = 0;
    if (t.ordered && key_cmp(key, ISAM_TOMBSTONE, KEYLEN) < 0) {
      const std::size_t u = t.live_upper(key);
      j = u == 0 ? 0 : t.live_position(u - 1);
    } else {
      j = t.nrec;
      while (j > 0 && key_cmp(key, t.key_at(j), KEYLEN) < 0) --j;
    }
    const std::size_t i = t.live_after(j);
    t.iord.insert(t.iord.begin() + j, e);
    ++t.nrec;
    auto k = std::upper_bound(t.tpos.begin(), t.tpos.end(), j);
    for (auto q = k; q != t.tpos.end(); ++q) ++*q;

    if (is_tombstone(key)) {
      t.tpos.insert(k, j + 1);
    } else {
      // The live keys still ascend unless a key that sorts after the
      // tombstone key was placed behind one.
      if (t.ordered) {
        if (i > 0 && key_cmp(t.key_of_entry(t.live[i - 1]), key, KEYLEN) > 0) t.ordered = false;
        if (i < t.live.size() && key_cmp(key, t.key_of_entry(t.live[i]), KEYLEN) > 0) t.ordered = false;
      }
      t.live.insert(t.live.begin() + static_cast<std::ptrdiff_t>(i), e);
    }
  }

  if (!t.held) WRITE_REC(IUNIT, rec, "(3A)", {line_text(line), "\r", "\n"});
  // A record rewritten takes its new text once it is in the file.
  if (found > 0) t.store(rec, bytes);
}

void ISDEL(int IUNIT, std::string_view KEY) {
  Slot t(indexed_slot(IUNIT));
  const std::string key = fixed_text(KEY, KEYLEN);
  const int p = t.find_first(key, KEYLEN);
  if (p == 0) return;
  const int e = t.entry_at(p);
  if (!is_tombstone(t.key_of_entry(e))) {
    const std::size_t i = t.live_after(p - 1);
    t.live.erase(t.live.begin() + static_cast<std::ptrdiff_t>(i));
    t.tpos.insert(std::upper_bound(t.tpos.begin(), t.tpos.end(), p), p);
  }
  t.set_key(e, ISAM_TOMBSTONE);
  const RecordLine line = record_line(ISAM_TOMBSTONE, "");
  if (!t.held) WRITE_REC(IUNIT, t.record_of(e), "(3A)", {line_text(line), "\r", "\n"});
  std::string bytes;
  append_line(bytes, line, t.recl);
  t.store(t.record_of(e), bytes);
}

}  // namespace torv
