// Keyed index: time to index a file and time per exact, prefix and
// next-record read and per new-key write, for files of 1 000, 10 000 and
// 100 000 records, beside the same work done by a plain scan of the key order.
//
// Both columns read the records that indexing read into memory and write each
// record to the disk; the difference is the search.
// Run: build/bench/keyed_index_bench

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/text.h"
#include "runtime/units.h"

using namespace torv;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A key of an experiment file: phase atoms, histogram and program records.
std::string make_key(std::mt19937& rng, int i) {
  char buf[16];
  switch (rng() % 4) {
    case 0: std::snprintf(buf, sizeof buf, "CRS%dAT%5dA", 1 + i % 9, i % 100000); break;
    case 1: std::snprintf(buf, sizeof buf, "HST%3dR%6d", 1 + i % 99, i % 1000000); break;
    case 2: std::snprintf(buf, sizeof buf, "HAP%d%2dP%5d", 1 + i % 9, 1 + i % 99, i % 100000); break;
    default: std::snprintf(buf, sizeof buf, "KVL%d  %6d", 1 + i % 9, i % 1000000); break;
  }
  return fixed_text(buf, 12);
}

void write_file(const std::string& name, const std::vector<std::string>& keys) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < keys.size(); ++i)
    out << keys[i] << fixed_text("record " + std::to_string(i + 1), 68) << "\r\n";
}

void open_exp(int unit, const std::string& name) {
  OpenSpec opts;
  opts.status = FileStatus::Old;
  opts.access = Access::Direct;
  opts.recl = EXP_RECL;
  OPEN(unit, name, opts);
}

// Returns the index-table slot whose ISUNIT is UNIT, found by a linear walk over the ISAM_SLOTS
// slots, or -1 when no slot holds the unit.
int slot_of(int unit) {
  for (int s = 0; s < ISAM_SLOTS; ++s)
    if (isamtb.ISUNIT[s] == unit) return s;
  return -1;
}

// The plain scan of the key order over a slot's tables, as the index did it
// before: every lookup walks positions 1..NREC.
struct Scan {
  int unit;
  int s;
  // Maps a 1-based position P in the key order to its key. IORD[s][P-1] is the 1-based record
  // number, and the key sits at (record - 1) * ISAM_KEYLEN in KEYS. For example, if IORD starts
  // with 3, position 1 reads the third key.
  std::string_view key_at(int p) const {
    return std::string_view(isamtb.KEYS[s]).substr(
        static_cast<std::size_t>(isamtb.IORD[s][static_cast<std::size_t>(p - 1)] - 1) * ISAM_KEYLEN, ISAM_KEYLEN);
  }
  std::string_view record(int rec) const {
    return std::string_view(isamtb.RECS[s]).substr(static_cast<std::size_t>(rec - 1) * EXP_RECL, EXP_RECL);
  }
  // Walks every position from 1 to NREC. It compares only key.size() bytes, so a key shorter than
  // ISAM_KEYLEN matches the first key in order that starts with it; this is how prefix reads work.
  // Returns 0 when nothing matches.
  int find(std::string_view key) const {
    for (int p = 1; p <= isamtb.NREC[s]; ++p)
      if (std::memcmp(key_at(p).data(), key.data(), key.size()) == 0) return p;
    return 0;
  }
  int read(std::string_view key, std::string& text) {
    const int p = find(key);
    // On a miss, POS is set to NREC so that a following next() reports the end instead of going on
    // from a stale position.
    isamtb.POS[s] = p == 0 ? isamtb.NREC[s] : p;
    if (p == 0) return 1;
    // The text is the record after the first key.size() bytes. For a prefix read, that includes
    // the rest of the key. The text is fitted to the length the caller's TEXT already has.
    text = fixed_text(record(isamtb.IORD[s][static_cast<std::size_t>(p - 1)]).substr(key.size()), text.size());
    return 0;
  }
  int next(std::string& key, std::string& text) {
    int& pos = isamtb.POS[s];
    // At the last position there is nothing left, and POS stays at NREC.
    if (pos >= isamtb.NREC[s]) return 1;
    ++pos;
    while (pos <= isamtb.NREC[s] && key_at(pos) == ISAM_TOMBSTONE) ++pos;
    if (pos > isamtb.NREC[s]) {
      pos = isamtb.NREC[s];
      return 1;
    }
    const std::string_view r = record(isamtb.IORD[s][static_cast<std::size_t>(pos - 1)]);
    key = r.substr(0, 12);
    text = fixed_text(r.substr(12), text.size());
    return 0;
  }
  void write(const std::string& key, std::string_view text) {
    int rec = 0;
    // An existing key rewrites its own record. A new key takes record number NFILE + 1 and has its
    // key appended to KEYS.
    if (const int p = find(key); p > 0) {
      rec = isamtb.IORD[s][static_cast<std::size_t>(p - 1)];
    } else {
      rec = ++isamtb.NFILE[s];
      isamtb.KEYS[s].append(key);
      int j = isamtb.NREC[s];
      while (j > 0 && key < key_at(j)) --j;
      isamtb.IORD[s].insert(isamtb.IORD[s].begin() + j, rec);
      ++isamtb.NREC[s];
    }
    const std::string line = fixed_text(key + std::string(text), 80);
    // Every write goes to the file. The copy in RECS is then kept equal: it is appended when the
    // record lies past the cached bytes and replaced in place otherwise.
    WRITE_REC(unit, rec, "(3A)", {line, "\r", "\n"});
    const std::size_t at = static_cast<std::size_t>(rec - 1) * EXP_RECL;
    if (at >= isamtb.RECS[s].size())
      isamtb.RECS[s] += line + "\r\n";
    else
      isamtb.RECS[s].replace(at, EXP_RECL, line + "\r\n");
  }
};

struct Figures {
  // index_ms is in milliseconds. The other fields are microseconds per operation, averaged over
  // the 2000 lookups.
  double index_ms = 0, exact = 0, prefix = 0, next = 0, write = 0;
};

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("keyed_index_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);

  std::printf("Keyed index: bisection over the live keys against the plain scan of the key order.\n");
  std::printf("Times per operation in microseconds (index build in milliseconds); reads are served from the\n"
              "records indexing read, each write goes to the disk.\n\n");
  std::printf("%8s  %-6s %10s %10s %10s %10s %10s\n", "records", "method", "index ms", "exact us", "prefix us",
              "next us", "write us");

  for (int n : {1000, 10000, 100000}) {
    // Seeding with N gives every run the same keys, probes and fresh keys for a given size.
    std::mt19937 rng(static_cast<unsigned>(n));
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(make_key(rng, i));
    // A few deleted records inside the key order.
    for (int i = 0; i < n / 50; ++i) keys[rng() % keys.size()] = std::string(ISAM_TOMBSTONE);
    // The two files have the same bytes, so each method opens its own unit on its own file, and
    // one method's writes never change the other's file.
    write_file("FAST.EXP", keys);
    write_file("SCAN.EXP", keys);

    const int lookups = 2000;
    std::vector<std::string> probes, prefixes, fresh;
    for (int i = 0; i < lookups; ++i) {
      // Callers look up live keys, never the tombstone key itself.
      std::string k = keys[rng() % keys.size()];
      while (k == ISAM_TOMBSTONE) k = keys[rng() % keys.size()];
      probes.push_back(k);
      // Each prefix keeps the first 4 to 8 characters of a live probe key.
      prefixes.push_back(k.substr(0, 4 + rng() % 5));
      fresh.push_back(make_key(rng, n + 1 + i));
    }

    Figures fig[2];
    for (int method = 0; method < 2; ++method) {
      const int unit = 11 + method;
      open_exp(unit, method == 0 ? "FAST.EXP" : "SCAN.EXP");
      auto t0 = Clock::now();
      // Both methods build the index with STARTISAM. The scan then searches the same slot tables
      // in its own way, so only the search differs.
      STARTISAM(unit);
      fig[method].index_ms = micros_since(t0) / 1000.0;
      Scan scan{unit, slot_of(unit)};
      // Sixty-eight blanks: both read paths fit the text they return to this length.
      std::string text(68, ' ');

      t0 = Clock::now();
      for (const auto& k : probes) {
        // Each read gets its own copy of the key, so the probe lists stay the same for the next
        // pass and the other method.
        std::string key = k;
        if (method == 0)
          ISREAD(unit, key, text);
        else
          scan.read(key, text);
      }
      fig[method].exact = micros_since(t0) / lookups;

      t0 = Clock::now();
      for (const auto& k : prefixes) {
        std::string key = k;
        if (method == 0)
          ISREAD(unit, key, text);
        else
          scan.read(key, text);
      }
      fig[method].prefix = micros_since(t0) / lookups;

      // Next-record reads after an exact read (the exact read not timed).
      double total = 0;
      for (const auto& k : probes) {
        std::string key = k;
        if (method == 0)
          ISREAD(unit, key, text);
        else
          scan.read(key, text);
        // A blank key, timed here against scan.next, reads the record after the one the untimed
        // exact read just found.
        std::string blank(12, ' ');
        t0 = Clock::now();
        if (method == 0)
          ISREAD(unit, blank, text);
        else
          scan.next(blank, text);
        total += micros_since(t0);
      }
      fig[method].next = total / lookups;

      t0 = Clock::now();
      for (const auto& k : fresh) {
        if (method == 0)
          ISWRIT(unit, k, "new record");
        else
          scan.write(k, "new record");
      }
      // Averages over all 2000 writes. Each write includes its write of the record to the file.
      fig[method].write = micros_since(t0) / lookups;
      // The scan left the slot's search aids behind: close without using them.
      CLSEXP(unit, "KEEP");
    }
    for (int method = 0; method < 2; ++method)
      std::printf("%8d  %-6s %10.2f %10.2f %10.2f %10.2f %10.2f\n", n, method == 0 ? "index" : "scan",
                  fig[method].index_ms, fig[method].exact, fig[method].prefix, fig[method].next, fig[method].write);
  }

  // Steps out of the folder before it is removed.
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
