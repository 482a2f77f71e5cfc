// The experiment file NAME.EXP: opening and closing, record access and the
// compacting copy, with the small file helpers they use.
//
// Records are 82 bytes: a 12-character key, a 68-character text, CR and LF.
// The version record "     VERSION" holds the format version (I5); the
// current version is LSTPAG::IVERS.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torv {

inline constexpr int EXP_RECL = 82;    // bytes of a record
inline constexpr int EXP_TEXTLEN = 68; // characters of a record's text

// Opens FNAME on the first free unit from IUNIT (returned in IUNIT).  MODE
// "NEW" creates the file when missing and writes its version record; "READ"
// opens an existing file for reading only and only warns about an old
// version (WARN false leaves the warning out, for a run that reopens the file
// at once to convert it); any other mode ("SHARED") opens an existing file
// and converts an old one: the converted copy replaces the file whole and the
// old file is kept as NAME.Ohh (CPYEXP), which the terminal is told once the
// conversion is made (a failed one leaves the file unchanged); an old file that cannot be replaced (see not_replaceable) stops the
// run unconverted.  Only a regular file is opened.  IOS receives 0 or the
// error number of a failed open (IOS_NOT_REGULAR for a file of another kind).
// STAT is not used.
void OPNEXP(std::string_view MODE, std::string_view STAT, std::string_view FNAME, int& IUNIT, int& IOS,
            bool WARN = true);

// Warns that the experiment file on IUNIT is of an older version than the
// current one, in three lines, the last " Use VARMIK to convert it." (it is
// not converted); says nothing for a file of the current version.
void warn_old_version(int IUNIT);

// Closes an indexed experiment file with STAT ("KEEP" or "DELETE") and
// releases its index; a unit that was never indexed is left alone.
void CLSEXP(int IUNIT, std::string_view STAT);

// Reads a record: a 12-character KEY exactly, a shorter KEY by prefix, 12
// blanks as the next record in key order (KEY returns its key).  TEXT receives
// the record's text (blank when nothing is found).  A TEXT of 6 characters
// holding "DELETE" deletes the record found instead.  Returns 0 found, 1 not.
// TEXT carries a blank in place of each control character (codes 0-31 and
// 127) stored in the record; bytes from 128 on are handed out as stored.
int REDEXP(int IUNIT, std::string& KEY, std::string& TEXT);
// The same for a key that is only read (exact and prefix reads, deletes).
int REDEXP(int IUNIT, std::string_view KEY, std::string& TEXT);

// Writes or replaces the record of KEY (12 characters).  TEXT counts up to its
// last character that is neither blank nor NUL; more than 68 stops the run.
// On a file that OPNEXP opened the record is written under the lock on the
// experiment, into the file as another run may have left it.
void WRITEXP(int IUNIT, std::string_view KEY, std::string_view TEXT);

// The part of TEXT that WRITEXP stores: up to its last character that is
// neither a blank nor a NUL, and at least its first.
std::string_view stored_text(std::string_view TEXT);

// Reports a record the caller cannot use and stops without a stop text.
[[noreturn]] void BADREC(int IUNIT, std::string_view KEY, int ISTAT);

// Rewrites the experiment file on IUNIT in key order without tombstones and
// reopens it (IUNIT returns the unit, the same one when it is 11 or above).
// Of a key held more than once only the copy the readers use, the first, is
// kept.  STAT "KEEP" keeps the old file as the backup NAME.Ohh, never
// replacing an existing backup; "DELETE" keeps no backup.  The old file stays
// in place until the complete copy, flushed to disk, replaces it in one step.
// The whole copy is made under the lock on the experiment, from the file as
// it then stands (another run's change made meanwhile is carried over).
void CPYEXP(int& IUNIT, std::string_view STAT);

// A change made to the complete copy of an experiment file, open and indexed
// on the unit it is given.
using ExpChange = std::function<void(int copy_unit)>;

// CPYEXP with CHANGE applied to the copy before it replaces the file: the
// file then holds either none or all of the change, whenever the run ends.
// When CHANGE or a write of the copy fails, the copy is removed, the terminal
// says that the file is unchanged, and the failure goes on to the caller.
// BACKUP, when given, receives the name of the backup kept ("" for none).
void CPYEXP(int& IUNIT, std::string_view STAT, const ExpChange& CHANGE, std::string* BACKUP = nullptr);

// Why the experiment file on IUNIT cannot be replaced by a rewritten copy,
// as the end of a sentence that begins with the file's name: "is read-only"
// when it could be opened only for reading, "is in a read-only folder" when
// the folder that holds it (the folder of the file a symbolic link leads to)
// takes no new file.  Empty when it can be replaced.
std::string not_replaceable(int IUNIT);

// Records as (12-character key, text) pairs.
using ExpRecords = std::vector<std::pair<std::string, std::string>>;

// The live records whose keys begin with PREFIX, in key order, with their
// texts as REDEXP reads them: the file as the index of IUNIT holds it.
ExpRecords prefix_records(int IUNIT, std::string_view PREFIX);

// Stores a set of records whole or not at all: afterwards every record of
// RECORDS (a 12-character key and its text) holds its text, and every other
// live record whose key begins with FAMILY is gone.  When the file already
// holds exactly that, nothing is written; otherwise the change is made
// through CPYEXP (no backup), and the file comes back on the same unit.
void replace_records(int IUNIT, std::string_view FAMILY, const ExpRecords& RECORDS);

// True when records can be stored in the experiment file on IUNIT.  When it
// cannot be replaced (see not_replaceable: a file that could be opened only
// for reading, or a read-only folder), the terminal is told that WHAT (say
// "the drawing array") will not be stored, and the result is false.
bool can_store(int IUNIT, std::string_view what);

// Removes the copy COPY (NAME.NEW) that an interrupted run left, before a
// change makes its own: a regular file of one name.  Anything else under the
// name (a symbolic link, a file with other names, a folder) is left where it
// is, and the copy then cannot be created.  Called under the lock on the
// experiment, under which every copy of it is made.
void remove_left_copy(const std::string& COPY);

// Stops the run on a failed open of the experiment file FILE on IUNIT, IOS
// the error OPNEXP gave: a file that is no regular file is named in one line
// (" ERROR - File NAME.EXP is a named pipe (FIFO), not an experiment file");
// any other error by ERRSTP with its number.
[[noreturn]] void exp_open_failed(std::string_view FILE, int IOS, int IUNIT);

// Four upper-case hexadecimal digits of N (0 to 65535).
std::string HEX4(int N);

// Renames a file (trailing blanks are not part of the names); an existing
// NEWNAM is replaced.  Returns 0 or the system's error number.
int RENFIL(std::string_view OLDNAM, std::string_view NEWNAM);

// Test support: when set, CPYEXP calls it at each step of the copy with the
// step's name, so that a test can end the process there.
using CopyStepHook = void (*)(const char* step);
extern CopyStepHook cpyexp_step_hook;

}  // namespace torv
