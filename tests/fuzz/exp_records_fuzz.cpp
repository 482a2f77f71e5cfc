// Experiment files through the key index: the input becomes NAME.EXP (any
// size, whole records or not), opened for reading, walked in key order, read
// by exact and prefix keys, then written to, deleted from, and opened again.
//
// Beyond crashes, leaks and undefined behaviour, the target checks what the
// index promises: the walk ends, visits keys in ascending order and no more
// records than the file holds; every key it visits reads back exactly with
// the walk's text; a record written reads back as written; and the file,
// indexed afresh, holds the records the index held before it was closed.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "fuzz_support.h"
#include "runtime/text.h"
#include "support/fixtures.h"

namespace {

using torv::fuzz::fault;

constexpr const char* FILE_NAME = "T.EXP";
const std::string NEW_KEY = "ZZFUZZ   NEW";
const std::string NEW_TEXT = "  written by the fuzz target";
const std::string CHANGED_TEXT = "  changed by the fuzz target";

int open_read() {
  int unit = 11, ios = 0;
  torv::OPNEXP("READ", "KEEP", FILE_NAME, unit, ios);
  if (ios != 0) fault("the experiment file written for the run cannot be opened");
  return unit;
}

int slot_of(int unit) {
  for (int s = 0; s < torv::ISAM_SLOTS; ++s)
    if (torv::isamtb.ISUNIT[s] == unit) return s;
  return -1;
}

std::string exact(int unit, const std::string& key, int& status) {
  std::string text(torv::EXP_TEXTLEN, ' ');
  status = torv::REDEXP(unit, std::string_view(key), text);
  return text;
}

void check_reads_back(int unit, const std::string& key, const std::string& text, const char* when) {
  int status = 1;
  const std::string got = exact(unit, key, status);
  if (status != 0 || got != torv::fixed_text(text, torv::EXP_TEXTLEN))
    fault(std::string("the record \"") + key + "\" " + when + " does not read back");
}

using Record = std::pair<std::string, std::string>;

// Every live record of the file on UNIT in key order, by next-record reads.
std::vector<Record> walk(int unit, int nfile) {
  torv::ISREWIND(unit);
  std::vector<Record> walked;
  for (;;) {
    std::string key(12, ' ');
    std::string text(torv::EXP_TEXTLEN, ' ');
    if (torv::REDEXP(unit, key, text) != 0) break;
    if (key.size() != 12) fault("the walk returned a key that is not 12 characters");
    if (!walked.empty() && std::memcmp(walked.back().first.data(), key.data(), 12) > 0)
      fault("the walk in key order went backwards");
    walked.emplace_back(key, text);
    if (static_cast<int>(walked.size()) > nfile) fault("the walk visited more records than the file holds");
  }
  return walked;
}

std::vector<Record> sorted(std::vector<Record> records) {
  std::sort(records.begin(), records.end());
  return records;
}

void exercise(const std::string& input) {
  int unit = open_read();
  const int s = slot_of(unit);
  if (s < 0) fault("the opened experiment file has no index slot");
  const int nfile = torv::isamtb.NFILE[s];
  if (nfile < 0 || static_cast<std::size_t>(nfile) * torv::EXP_RECL > input.size())
    fault("the index counts more records than the file holds");
  // Every whole record was indexed (at most a cut record at the end was not).
  const bool whole = static_cast<std::size_t>(nfile) == input.size() / torv::EXP_RECL;

  std::vector<Record> walked = walk(unit, nfile);

  // Exact and prefix reads of what the walk found (first of equal keys).
  std::set<std::string> seen;
  for (const auto& [key, text] : walked) {
    if (!seen.insert(key).second || seen.size() > 64) continue;
    check_reads_back(unit, key, text, "found by the walk");
    for (std::size_t n : {1u, 5u, 11u}) {
      std::string text2(torv::EXP_TEXTLEN, ' ');
      if (torv::REDEXP(unit, std::string_view(key).substr(0, n), text2) != 0)
        fault("a prefix of a key the walk found is not found");
    }
  }
  int status = 0;
  exact(unit, "     VERSION", status);
  exact(unit, "ZZZZZZZZZZZZ", status);
  exact(unit, "~~~~~~~~~~~~", status);

  // A new record, a changed one, a deleted one.
  torv::WRITEXP(unit, NEW_KEY, NEW_TEXT);
  check_reads_back(unit, NEW_KEY, NEW_TEXT, "just appended");
  if (!walked.empty()) {
    const std::string& last = walked.back().first;
    torv::WRITEXP(unit, last, CHANGED_TEXT);
    check_reads_back(unit, last, CHANGED_TEXT, "just changed");
    const std::string first = walked.front().first;
    std::string del = "DELETE";
    torv::REDEXP(unit, std::string_view(first), del);
    const bool single = std::count_if(walked.begin(), walked.end(), [&](const auto& r) { return r.first == first; }) == 1;
    exact(unit, first, status);
    if (single && first != NEW_KEY && status == 0) fault("a deleted record is still found");
  }
  const std::vector<Record> before = sorted(walk(unit, torv::isamtb.NFILE[s]));
  torv::CLSEXP(unit, "KEEP");

  // Indexed afresh, the file holds what the index held before it was closed.
  unit = open_read();
  if (!seen.count(NEW_KEY)) check_reads_back(unit, NEW_KEY, NEW_TEXT, "appended before the file was closed");
  const int t = slot_of(unit);
  if (t < 0) fault("the reopened experiment file has no index slot");
  if (whole && sorted(walk(unit, torv::isamtb.NFILE[t])) != before)
    fault("the records found after the file was indexed afresh differ from those before it was closed");
  torv::CLSEXP(unit, "KEEP");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = torv::fuzz::bytes(data, size);
  torv::fuzz::begin();
  torv::test::write_file(FILE_NAME, input);
  torv::fuzz::run([&] { exercise(input); });
  torv::fuzz::end();
  return 0;
}
