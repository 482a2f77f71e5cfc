#include "kivel/drawing_records.h"

#include <map>

#include "dialogue/dialogue.h"
#include "expfile/change_lock.h"
#include "kivel/editors.h"
#include "runtime/layout.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// KIVEL's records as the file held them when this run's first editor started,
// before any other run's change was read: what this run read of a set that
// no editor has read or stored since.
std::optional<ExpRecords> first_read;

// Each set as this run last read or stored it, by its count key.
std::map<std::string, ExpRecords> last_seen;

void say(std::string_view line) { WRITE(TERMINAL_OUT, "(A)", {line}); }

// The records of SET among RECORDS (which are in key order).
ExpRecords in_set(const ExpRecords& records, const DrawingSet& set) {
  ExpRecords out;
  for (const auto& record : records)
    if (record.first == set.count_key || record.first.starts_with(set.prefix)) out.push_back(record);
  return out;
}

// The set as the index of IEXP holds it.
ExpRecords stored_set(int iexp, const DrawingSet& set) { return in_set(prefix_records(iexp, KVLKEY(set.phase)), set); }

std::string of_phase(const DrawingSet& set) { return layout_format("(A,I1)", {set.what + " of phase ", set.phase}); }

}  // namespace

DrawingSet drawing_set(int IPHASE, std::string_view COUNT, std::string_view ITEMS, std::string_view WHAT) {
  return {IPHASE, KVLKEY(IPHASE) + std::string(COUNT), KVLKEY(IPHASE) + std::string(ITEMS), std::string(WHAT)};
}

SetEdit start_set_edit(int IEXP, const DrawingSet& SET) {
  if (!first_read) first_read = prefix_records(IEXP, "KVL");
  SetEdit edit{SET, {}, std::nullopt};
  {
    // Taking the lock reads the file anew where another run changed it.
    const ChangeLock lock(IEXP);
    edit.stored = stored_set(IEXP, SET);
  }
  const auto seen = last_seen.find(SET.count_key);
  const ExpRecords before = seen != last_seen.end() ? seen->second : in_set(*first_read, SET);
  if (edit.stored != before)
    say(" **** Another run has stored the " + of_phase(SET) + " - the editor starts from what it stored ****");
  last_seen[SET.count_key] = edit.stored;
  return edit;
}

std::optional<ExpRecords> finish_set_edit(int IEXP, const SetEdit& EDIT, const ExpRecords& RECORDS) {
  if (EDIT.started && *EDIT.started == RECORDS) return std::nullopt;
  // The records as they read back from the file.
  ExpRecords mine = RECORDS;
  for (auto& record : mine) record.second = fixed_text(record.second, EXP_TEXTLEN);
  ExpRecords expected = EDIT.stored;
  for (;;) {
    ExpRecords now;
    {
      // Compared and stored under one lock: no other run's set is replaced
      // unseen.
      const ChangeLock lock(IEXP);
      now = stored_set(IEXP, EDIT.set);
      if (now == expected || now == mine) {
        replace_records(IEXP, EDIT.set.prefix, RECORDS);
        last_seen[EDIT.set.count_key] = stored_set(IEXP, EDIT.set);
        return std::nullopt;
      }
    }
    // The question waits without the lock, so that the other run is not held
    // up meanwhile; the answer is carried out on the file as it then stands.
    say(" **** Another run has stored the " + of_phase(EDIT.set) + " while this editor was open ****");
    std::string answer = " ";
    ASKSTR("Store the " + EDIT.set.what + " edited here in place of the other run's (Y/<N>)?", 0, answer);
    UPCASE(answer);
    if (answer[0] != 'Y') {
      say(" Kept and loaded: the " + EDIT.set.what + " stored by the other run");
      last_seen[EDIT.set.count_key] = now;
      return now;
    }
    expected = now;
  }
}

std::optional<std::string> record_text(const ExpRecords& RECORDS, std::string_view KEY) {
  for (const auto& [key, text] : RECORDS)
    if (key == KEY) return text;
  return std::nullopt;
}

void reset_drawing_sets() {
  first_read.reset();
  last_seen.clear();
}

}  // namespace torv
