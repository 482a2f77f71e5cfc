// Several runs at once on one experiment file: the lock under which every
// change of NAME.EXP is made, and the check that the file a run has open is
// still the file under the name, as the run last read it.
//
// Each experiment file that OPNEXP opens has a guard: a descriptor of its own
// on the same file, opened while the name cannot change (see open_guarded),
// and the file's state (size, times) as this run last indexed or wrote it.
// The lock is a flock lock on that file.
//
// Why a lock on the file itself suffices although a change replaces the file
// by a rename: a run renames a copy over NAME.EXP only while it holds the
// exclusive lock on the file that then stands under the name, and every run
// that takes the lock checks, once it has it, that the file it locked is
// still the one under the name; where it is not (it waited on a file that
// was replaced meanwhile), it lets go and locks the current one.  So while a
// run holds the lock on the file under the name, no other run can replace it
// or write to it.  A lock on the replaced file alone would not do: a run that
// opened the new file meanwhile would lock that one.  A lock dies with the
// process that holds it (a killed run blocks no other), and the folder gets
// no lock file of its own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace torv {

// Opens NAME on UNIT as OPNEXP does (direct access, 82-byte records; read
// only with READONLY; created when missing with CREATE), indexes it and
// records its state, all under a shared lock so that no other run's change
// is half seen.  Returns 0 or the system's error number.
int open_guarded(int unit, std::string_view name, bool create, bool readonly);

// Forgets the guard of UNIT (the unit is closed).
void drop_guard(int unit);

// The exclusive lock for a change of the experiment file on UNIT, held while
// alive.  Taking it waits for another run's change (saying so on the
// terminal when the wait is long) and brings the unit up to date: where
// another run replaced the file, UNIT is reopened on the current file and
// indexed anew; where another run wrote to it, it is indexed anew.  The
// same run may take it again while holding it (a compaction inside an
// editor's store).  A unit without a guard (not opened by OPNEXP) is not
// locked.
class ChangeLock {
 public:
  explicit ChangeLock(int unit);
  // The lock on the file NAME, for a change made without opening it on a
  // unit (a rebuild of the whole file); a file that is missing is not locked.
  explicit ChangeLock(std::string_view name);
  ~ChangeLock();
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  // Marks this lock as one of the holds on the file ST.
  void hold(const struct stat& st);

  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool held_ = false;
};

// Records the state of the experiment file on UNIT after this run's own
// change under the lock, so that the change is not taken for another run's.
void note_own_change(int unit);

}  // namespace torv
