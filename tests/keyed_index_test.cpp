// The keyed index: exact, prefix and next-record reads, appends, tombstones,
// the slots, damaged files, and equivalence with the plain scan in key order
// over random files and operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::Record;
using test::TempDir;


// Opens FILE as an experiment file on UNIT, as OPNEXP does, without the
// version check.
void open_exp(int unit, const std::string& file) {
  OpenSpec opts;
  opts.status = FileStatus::Unknown;
  opts.access = Access::Direct;
  opts.recl = 82;
  OPEN(unit, file, opts);
}

int slot_of(int unit) {
  for (int s = 0; s < ISAM_SLOTS; ++s)
    if (isamtb.ISUNIT[s] == unit) return s;
  return -1;
}

// Frees every slot and closes its unit, so that each test starts afresh.
class KeyedIndex : public ::testing::Test {
 protected:
  void TearDown() override {
    test::close_files();
  }
  TempDir dir;
};

std::string text68(const std::string& s) { return fixed_text(s, 68); }

// Reads KEY (its length is the key length) and returns status and text.
std::pair<int, std::string> read(int unit, std::string key) {
  std::string text(68, ' ');
  const int st = ISREAD(unit, key, text);
  return {st, text};
}

// The next record in key order: status and key.
std::pair<int, std::string> next(int unit) {
  std::string key(12, ' ');
  std::string text(68, ' ');
  const int st = ISREAD(unit, key, text);
  return {st, key};
}

TEST(SortKeys, EqualKeysKeepTheOrderTheShellSortLeaves) {
  // Sixteen keys sort with the gaps 5 and 1: the gap-5 pass moves entry 6
  // ahead of entry 2, and equal keys are never swapped back.
  std::vector<std::string> keys(16, "M");
  keys[0] = "B";
  keys[1] = "A";
  keys[5] = "A";
  std::vector<int> iord;
  SORTKY(keys, iord, 16);
  ASSERT_EQ(iord.size(), 16u);
  EXPECT_EQ(iord[0], 6);
  EXPECT_EQ(iord[1], 2);
  EXPECT_EQ(iord[2], 1);
  for (std::size_t p = 1; p < 16; ++p) EXPECT_LE(keys[iord[p - 1] - 1], keys[iord[p] - 1]);
}

TEST(SortKeys, GapSequenceDecidesTheOrderOfEqualKeys) {
  // The order of equal keys depends on every gap the sort passes through;
  // the reference below runs the passes with the gaps listed for each size.
  struct Case {
    int n;
    std::vector<int> gaps;
  } cases[] = {
      {7, {1}}, {15, {7, 3, 1}}, {16, {5, 1}}, {60, {15, 7, 3, 1}}, {100, {25, 7, 1}},
      {1000, {251, 63, 15, 7, 3, 1}},
  };
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n));
    std::vector<std::string> keys;
    for (int i = 0; i < c.n; ++i) keys.push_back(fixed_text(std::string(1, static_cast<char>('A' + rng() % 3)), 12));
    std::vector<int> expect(static_cast<std::size_t>(c.n));
    for (int i = 0; i < c.n; ++i) expect[static_cast<std::size_t>(i)] = i + 1;
    auto key = [&](int p) { return keys[static_cast<std::size_t>(expect[static_cast<std::size_t>(p - 1)] - 1)]; };
    for (int g : c.gaps) {
      for (int i = 1; i <= c.n - g; ++i) {
        for (int j = i; j > 0 && key(j) > key(j + g); j -= g)
          std::swap(expect[static_cast<std::size_t>(j - 1)], expect[static_cast<std::size_t>(j + g - 1)]);
      }
    }
    std::vector<int> iord;
    SORTKY(keys, iord, c.n);
    EXPECT_EQ(iord, expect);
  }
}

TEST(SortKeys, SortsEverySizeAndLeavesZeroAlone) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 7, 15, 16, 60, 100, 1000, 5000}) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(fixed_text(std::to_string(rng() % 500), 12));
    std::vector<int> iord;
    SORTKY(keys, iord, n);
    ASSERT_EQ(iord.size(), static_cast<std::size_t>(n));
    std::vector<int> seen(iord);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], i + 1) << "n=" << n;
    for (int p = 1; p < n; ++p) ASSERT_LE(keys[iord[p - 1] - 1], keys[iord[p] - 1]) << "n=" << n;
  }
}

TEST_F(KeyedIndex, EmptyFileFindsNothingAndTheFirstWriteIsRecordOne) {
  test::write_file("E.EXP", "");
  open_exp(11, "E.EXP");
  STARTISAM(11);
  const int s = slot_of(11);
  EXPECT_EQ(isamtb.NREC[s], 0);
  EXPECT_EQ(read(11, "     VERSION").first, 1);
  EXPECT_EQ(read(11, "CRS").first, 1);
  EXPECT_EQ(next(11).first, 1);
  ISWRIT(11, "CRS1  NAME  ", "quartz");
  CLSEXP(11, "KEEP");
  EXPECT_EQ(test::read_file("E.EXP"), test::exp_record("CRS1  NAME  ", "quartz"));
}

TEST_F(KeyedIndex, ExactPrefixAndNextReads) {
  test::write_exp("R.EXP", {{"CRS1  CELL  ", "5.0 5.0 5.0"},
                            {"      DESCR ", "  Quartz at 20 C"},
                            {"CRS1ABC    1", "first atom"},
                            {"ZZZZZZZZZZZZ", "  Last EXP file record"},
                            {"CRS1ABC    2", "second atom"}});
  open_exp(11, "R.EXP");
  STARTISAM(11);

  struct Case {
    std::string key;
    int status;
    std::string text;
  } cases[] = {
      {"CRS1  CELL  ", 0, "5.0 5.0 5.0"},
      {"CRS1  CELL", 0, "  5.0 5.0 5.0"},          // prefix of 10: the last 2 key characters come first
      {"CRS1", 0, "  CELL  5.0 5.0 5.0"},          // "CRS1  CELL  " sorts before "CRS1ABC    1"
      {"CRS1A", 0, "BC    1first atom"},
      {"CRS1ABC    2", 0, "second atom"},
      {"CRS1ABC    3", 1, ""},
      {"CRS2", 1, ""},
      {"      DESCR ", 0, "  Quartz at 20 C"},
  };
  for (const auto& c : cases) {
    const auto [st, text] = read(11, c.key);
    EXPECT_EQ(st, c.status) << "key '" << c.key << "'";
    EXPECT_EQ(text, text68(c.text)) << "key '" << c.key << "'";
  }

  // A 4-character prefix: the found key's columns 5-12, then the first 60
  // characters of its text.
  test::write_exp("L.EXP", {{"HST  1HNAM  ", std::string(68, 'x')}});
  open_exp(12, "L.EXP");
  STARTISAM(12);
  EXPECT_EQ(read(12, "HST ").second, " 1HNAM  " + std::string(60, 'x'));

  // Next-record reads continue after an exact read, in key order, and stay
  // at the end until a keyed read moves the position.
  ASSERT_EQ(read(11, "CRS1  CELL  ").first, 0);
  EXPECT_EQ(next(11), std::make_pair(0, std::string("CRS1ABC    1")));
  EXPECT_EQ(next(11), std::make_pair(0, std::string("CRS1ABC    2")));
  EXPECT_EQ(next(11), std::make_pair(0, std::string("ZZZZZZZZZZZZ")));
  EXPECT_EQ(next(11).first, 1);
  EXPECT_EQ(next(11).first, 1);
  EXPECT_EQ(read(11, "CRS9").first, 1);
  EXPECT_EQ(next(11).first, 1);
  ASSERT_EQ(read(11, "      DESCR ").first, 0);
  EXPECT_EQ(next(11), std::make_pair(0, std::string("CRS1  CELL  ")));
  // After a prefix read the walk goes on from the record it found.
  ASSERT_EQ(read(11, "CRS1A").first, 0);
  EXPECT_EQ(next(11), std::make_pair(0, std::string("CRS1ABC    2")));
}

TEST_F(KeyedIndex, TombstonesAreSkippedAndNewKeysAppendAfterTheLastRecord) {
  // Record 2 is deleted (inside the key order), record 4 deleted and last in
  // key order, record 5 has a blank key.
  test::write_exp("T.EXP", {{"AAA", "a"}, {std::string(ISAM_TOMBSTONE), ""}, {"CCC", "c"}, {std::string(ISAM_TOMBSTONE), ""}, {"", "blank key"}, {"BBB", "b"}});
  open_exp(11, "T.EXP");
  STARTISAM(11);
  const int s = slot_of(11);
  EXPECT_EQ(isamtb.NREC[s], 3);   // the three tombstones sort last and are not scanned
  EXPECT_EQ(isamtb.NFILE[s], 6);

  ISDEL(11, "BBB");              // a tombstone inside the scanned range
  EXPECT_EQ(isamtb.NREC[s], 3);
  ASSERT_EQ(read(11, "AAA         ").first, 0);
  EXPECT_EQ(next(11).second, "CCC         ");
  EXPECT_EQ(read(11, "BBB         ").first, 1);
  EXPECT_EQ(read(11, "B").first, 1);          // a prefix does not find the tombstone
  EXPECT_EQ(read(11, "C").second, text68("CC         c"));

  ISWRIT(11, "BBB         ", "b again");   // the deleted key comes back as a new record
  EXPECT_EQ(read(11, "B").second, text68("BB         b again"));
  ISWRIT(11, "ABC         ", "new");
  ISWRIT(11, "CCC         ", "c rewritten");
  CLSEXP(11, "KEEP");

  const std::vector<Record> expect = {
      {"AAA         ", "a"},  {std::string(ISAM_TOMBSTONE), ""},        {"CCC         ", "c rewritten"}, {std::string(ISAM_TOMBSTONE), ""},
      {"            ", "blank key"},            {std::string(ISAM_TOMBSTONE), ""},  {"BBB         ", "b again"},
      {"ABC         ", "new"}};
  EXPECT_EQ(test::read_exp("T.EXP"), expect);

  // Indexed again, the key order is complete and the tombstones drop out.
  // (Indexing keeps the slot's read position: start the walk at the top.)
  open_exp(11, "T.EXP");
  STARTISAM(11);
  EXPECT_EQ(isamtb.POS[slot_of(11)], 2);  // where the last read found "BBB"
  ISREWIND(11);
  std::vector<std::string> order;
  for (auto r = next(11); r.first == 0; r = next(11)) order.push_back(std::string(trimmed(r.second)));
  EXPECT_EQ(order, (std::vector<std::string>{"AAA", "ABC", "BBB", "CCC"}));
}

// Writes held in memory (a copy made in one go): the file stays as it was
// while reads see every write and delete; the flush writes what the same
// writes would have made one by one, and later writes go to the file.
TEST_F(KeyedIndex, HeldWritesReachTheFileWholeAtTheFlush) {
  test::write_exp("H.EXP", {{"AAA", "a"}, {std::string(ISAM_TOMBSTONE), ""}, {"CCC", "c"}});
  const std::string before = test::read_file("H.EXP");
  open_exp(11, "H.EXP");
  ISHOLD(11);
  ISWRIT(11, "BBB         ", "b");
  ISWRIT(11, "AAA         ", "a rewritten");
  ISDEL(11, "CCC         ");
  EXPECT_EQ(test::read_file("H.EXP"), before);
  EXPECT_EQ(read(11, "AAA         ").second, text68("a rewritten"));
  EXPECT_EQ(read(11, "B").second, text68("BB         b"));
  EXPECT_EQ(read(11, "CCC         ").first, 1);

  ISFLUSH(11);
  const std::vector<Record> flushed = {{"AAA         ", "a rewritten"}, {std::string(ISAM_TOMBSTONE), ""}, {std::string(ISAM_TOMBSTONE), ""}, {"BBB         ", "b"}};
  EXPECT_EQ(test::read_exp("H.EXP"), flushed);
  ISWRIT(11, "DDD         ", "d");
  EXPECT_EQ(test::read_exp("H.EXP").size(), 5u) << "after the flush a write goes to the file";
}

TEST_F(KeyedIndex, DuplicateKeysOfADamagedFileReadTheOneTheSortLeavesFirst) {
  std::vector<Record> recs(16, Record{"M", "m"});
  recs[0] = {"B", "record 1"};
  recs[1] = {"A", "record 2"};
  recs[5] = {"A", "record 6"};
  test::write_exp("D.EXP", recs);
  open_exp(11, "D.EXP");
  EXPECT_EQ(read(11, "A           ").second, text68("record 6"));
  EXPECT_EQ(read(11, "A").second, text68("           record 6"));
  std::string key(12, ' '), text(68, ' ');
  ASSERT_EQ(ISREAD(11, key, text), 0);
  EXPECT_EQ(text, text68("record 2"));
}

TEST_F(KeyedIndex, AFourthUnitStopsTheRun) {
  for (int u = 11; u <= 14; ++u) {
    test::write_exp("F" + std::to_string(u) + ".EXP", {{"K", "v"}});
    open_exp(u, "F" + std::to_string(u) + ".EXP");
  }
  STARTISAM(11);
  STARTISAM(12);
  STARTISAM(13);
  EXPECT_EQ(isamtb.ISUNIT[2], 13);
  test::Terminal term;
  const RunStop stop = test::expect_stop([] { STARTISAM(14); });
  EXPECT_EQ(stop.text, "Halt in STARTISAM");
  EXPECT_EQ(stop.status, EXIT_REFUSED);
  EXPECT_EQ(term.output(), " *** ERROR *** No more ISAM style files can be opened\n");
  // A freed slot is taken again.
  CLSEXP(12, "KEEP");
  STARTISAM(14);
  EXPECT_EQ(isamtb.ISUNIT[1], 14);
}

TEST_F(KeyedIndex, DamagedFilesAreReadWithoutFault) {
  const std::string good = test::exp_record("AAA", "a") + test::exp_record("BBB", "b");
  std::mt19937 rng(11);
  std::string junk(82 * 7 + 13, '\0');
  for (char& c : junk) c = static_cast<char>(rng() & 0xFF);
  std::string no_crlf = good + test::exp_record("CCC", "c");
  no_crlf[82 + 80] = ' ';
  no_crlf[82 + 81] = ' ';

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> keys;  // live keys in key order ("*" = not checked)
    bool warns;
  } cases[] = {
      {"empty file", "", {}, false},
      {"short last record", good + test::exp_record("CCC", "c").substr(0, 40), {"AAA", "BBB"}, true},
      {"last line without CR LF", good + test::exp_record("CCC", "c").substr(0, 80), {"AAA", "BBB"}, true},
      {"record without CR LF", no_crlf, {"AAA", "BBB", "CCC"}, false},
      {"blank key", good + test::exp_record("", "x"), {"AAA", "BBB"}, false},
      {"binary junk", junk, {"*"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file("X.EXP", c.bytes);
    open_exp(11, "X.EXP");
    test::Terminal term;
    std::vector<std::string> keys;
    for (auto r = next(11); r.first == 0; r = next(11)) keys.push_back(std::string(trimmed(r.second)));
    if (c.keys != std::vector<std::string>{"*"}) {
      EXPECT_EQ(keys, c.keys);
    }
    EXPECT_EQ(term.output().find("*** WARNING - Record") != std::string::npos, c.warns) << term.output();
    // Writing still works and gives whole records.
    ISWRIT(11, "NEWKEY      ", "written");
    EXPECT_EQ(read(11, "NEWKEY      ").second, text68("written"));
    CLSEXP(11, "KEEP");
    EXPECT_EQ(test::read_file("X.EXP").size() % 82, 0u);
    for (int& p : isamtb.POS) p = 0;
  }
}

// ---------------------------------------------------------------------------
// The plain scan in key order over an in-memory file: the reference the
// index must agree with in every result, position and byte written.

struct ScanIndex {
  std::vector<std::string> file;  // 82-byte records
  std::vector<std::string> keys;
  std::vector<int> iord;
  int nrec = 0, pos = 0, nfile = 0;

  const std::string& key_at(int p) const { return keys[iord[p - 1] - 1]; }

  void start() {
    keys.clear();
    for (const auto& r : file) {
      std::string k = r.substr(0, 12);
      keys.push_back(is_blank(k) ? std::string(ISAM_TOMBSTONE) : k);
    }
    nfile = nrec = static_cast<int>(keys.size());
    iord.clear();
    SORTKY(keys, iord, nrec);
    while (nrec > 0 && key_at(nrec) == ISAM_TOMBSTONE) --nrec;
    iord.resize(nrec);
  }

  int read(std::string& key, std::string& text) {
    std::fill(text.begin(), text.end(), ' ');
    const std::size_t l = key.size();
    if (l == 12 && is_blank(key)) {
      if (pos < nrec) {
        ++pos;
        while (pos <= nrec && key_at(pos) == ISAM_TOMBSTONE) ++pos;
        if (pos <= nrec) {
          const std::string& r = file[iord[pos - 1] - 1];
          key = r.substr(0, 12);
          assign(text, r.substr(12));
          return 0;
        }
      }
      pos = nrec;
      return 1;
    }
    for (int p = 1; p <= nrec; ++p) {
      if (key_at(p).compare(0, l, key) == 0) {
        pos = p;
        assign(text, file[iord[p - 1] - 1].substr(l));
        return 0;
      }
    }
    pos = nrec;
    return 1;
  }

  void write(const std::string& key, const std::string& text) {
    int rec = 0;
    for (int p = 1; p <= nrec && rec == 0; ++p)
      if (key_at(p) == key) rec = iord[p - 1];
    if (rec == 0) {
      rec = ++nfile;
      keys.push_back(key);
      int j = nrec;
      while (j > 0 && key < key_at(j)) --j;
      iord.insert(iord.begin() + j, rec);
      ++nrec;
    }
    if (static_cast<int>(file.size()) < rec) file.resize(rec);
    file[rec - 1] = fixed_text(key + text, 80) + "\r\n";
  }

  void del(const std::string& key) {
    for (int p = 1; p <= nrec; ++p) {
      if (key_at(p) == key) {
        keys[iord[p - 1] - 1] = std::string(ISAM_TOMBSTONE);
        file[iord[p - 1] - 1] = std::string(ISAM_TOMBSTONE) + std::string(68, ' ') + "\r\n";
        return;
      }
    }
  }
};

struct Alphabet {
  const char* what;
  std::vector<std::string> stems;
};

TEST_F(KeyedIndex, AgreesWithThePlainScanOverRandomWork) {
  const Alphabet alphabets[] = {
      {"experiment keys", {"CRS1", "CRS1  ", "CRS2", "HST  1", "HAP101", " EXPR ", "      DESCR", "     VERSION",
                           "ZZZZZZZZZZZZ", "KVL1  "}},
      // Tildes match the tombstone key and take the scan's own path.
      {"tildes", {"~", "~~", "~~~~~~~~~~~~", "~~~~~~~~~~~}", "A~", "\x01", "B", "BB"}},
      // Keys that sort after the tombstone leave the live keys unordered:
      // from then on every lookup scans, with the same results.
      {"bytes above the tilde", {"~", "~~", "~~~~~~~~~~~~", "\x7f", "\xf0X", "\xff", "A~", "\x01", "B"}},
  };
  std::mt19937 rng(2024);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (const auto& alpha : alphabets) {
    for (int n0 : {0, 1, 7, 16, 60, 300}) {
      SCOPED_TRACE(std::string(alpha.what) + ", " + std::to_string(n0) + " records");
      auto random_key = [&] {
        std::string k = alpha.stems[pick(alpha.stems.size())];
        if (k.size() < 12 && rng() % 3 != 0) k += std::to_string(rng() % 40);
        return fixed_text(k, 12);
      };
      ScanIndex ref;
      for (int i = 0; i < n0; ++i) {
        const int kind = static_cast<int>(rng() % 20);
        const std::string k = kind == 0 ? std::string(12, ' ') : kind == 1 ? std::string(ISAM_TOMBSTONE) : random_key();
        ref.file.push_back(fixed_text(k + "text " + std::to_string(i), 80) + "\r\n");
      }
      std::string bytes;
      for (const auto& r : ref.file) bytes += r;
      test::write_file("W.EXP", bytes);
      open_exp(11, "W.EXP");
      // The read position is kept from earlier work on the slot.
      const int start_pos = static_cast<int>(rng() % 5);
      isamtb.POS[0] = ref.pos = start_pos;
      STARTISAM(11);
      ref.start();
      ASSERT_EQ(isamtb.NREC[0], ref.nrec);
      ASSERT_EQ(isamtb.IORD[0], ref.iord);

      for (int op = 0; op < 3000; ++op) {
        const int what = static_cast<int>(rng() % 10);
        std::string key = random_key();
        // Reads in key order ask for the key at, or just after, the last one
        // read (in whole or as a prefix).
        if (what >= 4 && what <= 6 && ref.nrec > 0 && rng() % 2 == 0)
          key = ref.key_at(std::clamp(ref.pos + static_cast<int>(rng() % 3), 1, ref.nrec));
        if (what <= 3) {  // next-record reads, often in a row
          for (int k = 0, m = 1 + static_cast<int>(rng() % 4); k < m; ++k) {
            std::string a(12, ' '), b(12, ' '), ta(68, ' '), tb(68, ' ');
            ASSERT_EQ(ISREAD(11, a, ta), ref.read(b, tb)) << "op " << op;
            ASSERT_EQ(a, b);
            ASSERT_EQ(ta, tb);
            ASSERT_EQ(isamtb.POS[0], ref.pos);
          }
        } else if (what <= 6) {  // exact and prefix reads
          std::string a = key.substr(0, 1 + pick(12));
          std::string b = a;
          std::string ta(68, ' '), tb(68, ' ');
          ASSERT_EQ(ISREAD(11, a, ta), ref.read(b, tb)) << "op " << op << " key '" << a << "'";
          ASSERT_EQ(ta, tb);
          ASSERT_EQ(isamtb.POS[0], ref.pos);
        } else if (what <= 8) {
          const std::string text = "w" + std::to_string(op);
          ISWRIT(11, key, text);
          ref.write(key, text);
        } else {
          ISDEL(11, key);
          ref.del(key);
        }
        ASSERT_EQ(isamtb.NREC[0], ref.nrec);
      }
      EXPECT_EQ(isamtb.IORD[0], ref.iord);
      CLSEXP(11, "KEEP");
      std::string expect;
      for (const auto& r : ref.file) expect += r;
      EXPECT_TRUE(test::same_records(test::read_file("W.EXP"), expect, 82));
      for (int& p : isamtb.POS) p = 0;
    }
  }
}

// Files of thousands of records in the shapes a run meets: the index must
// keep the Shell sort's order, equal keys included (it decides which record
// of a key held twice is read), whatever road its sort takes.
TEST_F(KeyedIndex, LargeFilesAreOrderedAsTheShellSortOrdersThem) {
  const int n = 4000;
  const std::string tomb(ISAM_TOMBSTONE);
  auto key = [](int i) { return fixed_text("HST" + std::to_string(7 + i % 90) + "R" + std::to_string(i), 12); };
  std::mt19937 rng(11);
  auto shuffled = [&] {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(key(i));
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
  };
  auto in_order = [&] {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(key(i));
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  // Every tenth record deleted where it stands.
  auto with_tombstones = [&](std::vector<std::string> keys) {
    for (std::size_t i = 5; i < keys.size(); i += 10) keys[i] = tomb;
    return keys;
  };
  // Keys held twice: copies of every hundredth key added at the end.
  auto held_twice = [&](std::vector<std::string> keys) {
    for (std::size_t i = 0; i < keys.size(); i += 100) keys.push_back(keys[i]);
    return keys;
  };
  // As a compacted file holds them: the version record first, then the
  // title, which sorts before it.
  auto version_first = [&](std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"     VERSION", "      DESCR "});
    return keys;
  };
  auto above_tilde = [&](std::vector<std::string> keys) {
    keys.push_back(fixed_text("\x80", 12));
    keys.push_back(fixed_text("\xff END", 12));
    keys.insert(keys.begin() + 7, tomb);
    keys.insert(keys.begin() + 9, std::string(12, ' '));
    return keys;
  };
  const struct {
    const char* name;
    std::vector<std::string> keys;
  } cases[] = {
      {"random order", with_tombstones(shuffled())},
      {"random order, keys held twice", held_twice(with_tombstones(shuffled()))},
      {"key order, the version first", version_first(with_tombstones(in_order()))},
      {"key order, records added since", [&] {
         std::vector<std::string> keys = in_order();
         for (int i = 0; i < 60; ++i) keys.push_back(key(n + 59 - i));
         keys.push_back(fixed_text("  A", 12));
         return version_first(with_tombstones(keys));
       }()},
      {"key order, records added since, one held twice", [&] {
         std::vector<std::string> keys = in_order();
         for (int i = 0; i < 60; ++i) keys.push_back(key(n + i));
         keys.push_back(key(17));
         return with_tombstones(keys);
       }()},
      {"key order, keys held twice side by side", [&] {
         std::vector<std::string> keys;
         for (const std::string& k : in_order()) keys.insert(keys.end(), 2, k);
         return keys;
       }()},
      {"keys above the tombstone, tombstones scanned", above_tilde(with_tombstones(shuffled()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanIndex ref;
    std::string bytes;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      ref.file.push_back(fixed_text(c.keys[i] + "record " + std::to_string(i + 1), 80) + "\r\n");
      bytes += ref.file.back();
    }
    test::write_file("L.EXP", bytes);
    open_exp(11, "L.EXP");
    isamtb.POS[0] = 0;  // the reads of the case before left it elsewhere
    {
      test::Terminal quiet;  // keys held twice are reported
      STARTISAM(11);
    }
    ref.start();
    ASSERT_EQ(isamtb.NREC[0], ref.nrec);
    ASSERT_EQ(isamtb.IORD[0], ref.iord);
    // The whole order read record by record, and each key read exactly.
    for (int p = 1;; ++p) {
      std::string a(12, ' '), b(12, ' '), ta(68, ' '), tb(68, ' ');
      const int status = ISREAD(11, a, ta);
      ASSERT_EQ(status, ref.read(b, tb)) << "position " << p;
      ASSERT_EQ(a, b);
      ASSERT_EQ(ta, tb);
      if (status != 0) break;
    }
    for (const std::string& k : c.keys) {
      std::string a = k, b = k, ta(68, ' '), tb(68, ' ');
      ASSERT_EQ(ISREAD(11, a, ta), ref.read(b, tb)) << k;
      ASSERT_EQ(ta, tb) << k;
    }
    CLSEXP(11, "KEEP");
  }
}

}  // namespace
}  // namespace torv
