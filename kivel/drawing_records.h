// The sets of KIVEL's own records that its editors keep in the experiment
// file (the drawing array, the bond-selection controls), and how an editor
// reads and stores its set when other runs work on the same experiment.
//
// An editor starts from its set as the file now stands and says so where
// another run stored it since this run last read it; left with X it stores
// its set only when it changed it, and where another run stored the set while
// the editor was open, the user chooses which of the two stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "expfile/expfile.h"

namespace torv {

// One set of a phase: the count record and the records whose keys begin with
// the item prefix.
struct DrawingSet {
  int phase = 0;
  std::string count_key;  // "KVLn   NATOM"
  std::string prefix;     // "KVLn  ATM"
  std::string what;       // its name in messages, "drawing array"
};

// The set of phase IPHASE whose count key ends in COUNT (" NATOM") and whose
// item keys continue with ITEMS ("ATM").
DrawingSet drawing_set(int IPHASE, std::string_view COUNT, std::string_view ITEMS, std::string_view WHAT);

// An editor's set from its start to its X.
struct SetEdit {
  DrawingSet set;
  ExpRecords stored;                  // the set in the file when the editor started
  std::optional<ExpRecords> started;  // the editor's set then, as it stores it; none when nothing was stored
};

// Starts an editor of SET on the experiment file on IEXP: the unit is brought
// up to the file as it now stands and the stored set is read.  Where another
// run stored the set since this run last read or stored it, one line says
// that the editor starts from what that run stored.
SetEdit start_set_edit(int IEXP, const DrawingSet& SET);

// Leaves the editor of EDIT, which now holds RECORDS.  An editor that started
// from a stored set and holds it unchanged writes nothing.  Otherwise RECORDS
// replace the stored set, unless another run stored the set while the editor
// was open: that is said, and the user chooses; the default keeps the other
// run's set.  Returns the set the editor is to load instead of its own (the
// other run's, when kept), none when the editor's own set stands.
std::optional<ExpRecords> finish_set_edit(int IEXP, const SetEdit& EDIT, const ExpRecords& RECORDS);

// The text of the record KEY in RECORDS; none when it is not there.
std::optional<std::string> record_text(const ExpRecords& RECORDS, std::string_view KEY);

// Forgets what this run read and stored of the sets (a new run, in tests).
void reset_drawing_sets();

}  // namespace torv
