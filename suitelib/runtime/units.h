// Files reached by unit number, as the suite's routines use them.
//
// Unit 5 is terminal input and unit 6 terminal output; every other unit is
// opened on a file by OPEN.  Formatted transfers go through the layout engine.
// Any transfer takes an optional IOS pointer: with it, an error or the end of
// the input is returned there (0 success, -1 end of file, positive error
// number) and the call returns normally; without it, an error ends the run
// with the input/output diagnostic (IoAbort), and so does an end of file.
#pragma once

#include <sys/stat.h>

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/layout.h"
#include "runtime/stop.h"

namespace torv {

inline constexpr int TERMINAL_IN = 5;
inline constexpr int TERMINAL_OUT = 6;
inline constexpr int IOS_EOF = -1;
// Error numbers of the unit layer that callers tell apart.  The layer numbers
// its own errors from 5000 to 5014 (layout.h holds those of the layouts);
// any other positive number is the system's (errno).
inline constexpr int IOS_SHORT_RECORD = 5002;   // the file ends inside a record
inline constexpr int IOS_BAD_MARKER = 5007;     // an unformatted record cut short or with differing markers
inline constexpr int IOS_NOT_REGULAR = 5008;    // not a regular file (see OpenSpec::regular)
inline constexpr int IOS_REPLACED = 5009;       // the final name leads to another file, or to none
inline constexpr int IOS_LONG_LINE = 5011;      // a line longer than the unit takes (see OpenSpec::max_line)
inline constexpr int IOS_NO_LINE_END = 5012;    // a line too long that does not end either
inline constexpr int IOS_PAST_SIZE = 5013;      // a file that reads past its size (OpenSpec::regular, READ_ALL_RECS)
inline constexpr int IOS_TEMP_REPLACED = 5014;  // a temporary name leads to another file now, or to none

// The longest line read from the terminal: the dialogue's line buffer.
inline constexpr int TERMINAL_LINE = 255;

enum class FileStatus { Old, New, Unknown, Replace, Scratch };
enum class Access { Sequential, Direct, Append };
enum class Form { Formatted, Unformatted };

struct OpenSpec {
  FileStatus status = FileStatus::Unknown;
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  int recl = 0;  // record length in bytes, for direct access
  bool readonly = false;
  // An output written whole or not at all: the data go to a file of the
  // run's own (see create_beside) of a unique name in the same folder, which
  // CLOSE with "KEEP" puts in place of FILE as publish_temp_fd does.  Until
  // then an earlier FILE stays as it was; CLOSE with "DELETE", a failure, a
  // stop or a signal removes the new file and leaves FILE alone.
  bool atomic = false;
  // With status New: the file is created under FILE itself as a file of the
  // run's own (see create_beside), which put_in_place gives its final name.
  // Until then a stop or a signal removes it, as CLOSE with "DELETE" does.
  bool temporary = false;
  // A file the open creates is readable and writable by its owner only, until
  // the caller gives it its permissions (unit_descriptor).
  bool owner_only = false;
  // Only a regular file is opened: the open does not wait (a named pipe
  // without a writer would hold it for ever), and a file of any other kind
  // is refused with IOS_NOT_REGULAR (a directory with EISDIR).  Its lines
  // are read up to the size it has at the open and no further: a file that
  // holds more (one that grows meanwhile, or whose size reads as 0 although
  // it has content) fails the read there with IOS_PAST_SIZE.
  bool regular = false;
  // The longest line a formatted sequential read takes, in characters (0: any
  // length).  Blanks after it are dropped; any other character there makes
  // the read fail with IOS_LONG_LINE, and nothing more of the line is kept
  // (see READ_LINE).
  int max_line = 0;
};

// The OpenSpec of an input read a line at a time (element data, macro files):
// an existing regular file, opened for reading only, in lines of at most
// MAX_LINE characters.
OpenSpec text_input(int max_line);

// Opens FILE on UNIT.  Returns 0 or the system's error number (errno); with a
// null IOS a failure ends the run with the diagnostic.
int OPEN(int unit, std::string_view file, const OpenSpec& opts, int* ios = nullptr);

// Opens FILE with the open flags FLAGS (MODE for a file it creates) only when
// it is a regular file, without waiting on the way (a named pipe without a
// writer would hold the open for ever); reads and writes through FD then wait
// as usual unless FLAGS holds O_NONBLOCK.  Returns 0 with FD open and ST (when
// given) its state, or the error, FD then -1: the system's error number of the
// failed open or status, EISDIR for a directory, IOS_NOT_REGULAR for a file of
// any other kind.  The one check of OpenSpec::regular and of every other open
// that needs it.
int open_regular(std::string_view file, int flags, int& fd, struct stat* st = nullptr, mode_t mode = 0644);

// Puts the temporary file open on UNIT (OpenSpec::temporary) in place of
// FILE as replace_checked does with HELD -1 (the data are not written to the
// disk again where FLUSH with DURABLE has done it since the last write).  The
// unit stays open: once renamed, named FILE and no longer temporary.
int put_in_place(int unit, std::string_view file, bool* renamed = nullptr);

// Closes UNIT with status "KEEP" or "DELETE"; a unit that is not open is
// ignored.  Data written is flushed first; an atomic unit kept is written to
// the disk and renamed into place, and any failure on the way is returned (or
// ends the run) naming the final file, which is then left as it was.
int CLOSE(int unit, std::string_view status = "KEEP", int* ios = nullptr);

// Moves a sequential unit back to its start (written data flushed first), so
// that what was written can be read again through the same open file.
int REWIND(int unit, int* ios = nullptr);

// Inquiries.
bool unit_is_open(int unit);
std::string unit_name(int unit);    // the file name as opened; "" when not open
std::string unit_access(int unit);  // "SEQUENTIAL", "DIRECT" or "" when not open
// The record length of a direct-access unit; 0 for any other unit.
int unit_recl(int unit);
// False when UNIT is not open or its file could be opened only for reading.
bool unit_writable(int unit);
// The size in bytes of the file open on UNIT; -1 when it is not open or the
// size cannot be had.
long long unit_size(int unit);
// The system's descriptor of the file open on UNIT (-1 when not open), for
// what the unit layer does not do (an owner, permissions); data go through
// the unit.
int unit_descriptor(int unit);
bool file_exists(std::string_view file);
// What FILE is when it is no regular file, for a message that refuses it: "a
// directory", "a named pipe (FIFO)", "a character device", "a block device",
// "a socket", or "not a regular file" (also when its status cannot be had).
std::string file_kind(std::string_view file);

// Formatted sequential write of the records the layout makes.  A layout that
// ends in '$' leaves the line open (prompts); any write to unit 6 is flushed.
int WRITE(int unit, std::string_view layout, const std::vector<WItem>& items = {}, int* ios = nullptr);

// Formatted sequential read of the next record(s).  Reading unit 5 flushes
// unit 6 first, so that a prompt is seen before the answer is typed.
int READ(int unit, std::string_view layout, const std::vector<RItem>& items, int* ios = nullptr);

// A line of a sequential file as it stands, as a write or a read with the
// layout (A) gives it, without going through the layout engine: WRITE_LINE
// writes TEXT and a line end; READ_LINE reads the next line, without its line
// end, into LINE (0, IOS_EOF or an error number).
//
// A line read (by READ_LINE or READ) from the terminal, or from a unit opened
// with a max_line, is bounded: a line longer than TERMINAL_LINE or max_line
// fails with IOS_LONG_LINE once its end has been read, and with
// IOS_NO_LINE_END where no line end comes within 64 KiB after the bound
// (input that is no lines of text, such as a device that never ends); either
// way no more of it is kept than the bound.
int WRITE_LINE(int unit, std::string_view text, int* ios = nullptr);
int READ_LINE(int unit, std::string& line, int* ios = nullptr);

// Direct-access formatted record REC (from 1): the layout's first record is
// written blank-padded (or cut) to the record length.
int WRITE_REC(int unit, int rec, std::string_view layout, const std::vector<WItem>& items, int* ios = nullptr);
int READ_REC(int unit, int rec, std::string_view layout, const std::vector<RItem>& items, int* ios = nullptr);

// Direct-access records in bulk, for a file that is read or written whole.
// READ_ALL_RECS reads every record of UNIT from the first on into DATA, one
// record after another, with a few large reads.  It returns 0 when the file
// ends after a whole record (or is empty), else the error of the first record
// that cannot be read whole (IOS_SHORT_RECORD for a record cut short by the
// end of the file, or the system's error number), DATA then holding the
// records before it; a file that reads past the size it has when the read
// starts (it grows meanwhile, or a system file's size says 0) gives
// IOS_PAST_SIZE, DATA holding the records of that size.  An interrupted read
// is made again.  WRITE_RECS writes DATA,
// whole records, as records REC, REC + 1, ... in one sequential stream; a
// failure cuts off again what it had added to the file.  LAYOUT is the
// layout the records were made with, which the diagnostic names.
int READ_ALL_RECS(int unit, std::string& data, int* ios = nullptr);
int WRITE_RECS(int unit, int rec, std::string_view data, std::string_view layout, int* ios = nullptr);

// Direct-access unformatted record REC: exactly the record length in bytes.
// A record past the end of the file, or a short one, is an error.
int WRITE_RAW(int unit, int rec, const void* data, std::size_t size, int* ios = nullptr);
int READ_RAW(int unit, int rec, void* data, std::size_t size, int* ios = nullptr);
// COUNT consecutive records from REC, each exactly the record length, in one
// write: all of them reach the file or, when the write fails, none of those
// that were to lengthen it stays.
int WRITE_RAW_RECORDS(int unit, int rec, const void* data, std::size_t count, int* ios = nullptr);

// Unformatted sequential records with 4-byte length markers before and after.
int WRITE_SEQ(int unit, const void* data, std::size_t size, int* ios = nullptr);
int READ_SEQ(int unit, std::vector<unsigned char>& record, int* ios = nullptr);

// Flushes a unit's data to the file and, with DURABLE, to the disk.
int FLUSH(int unit, bool durable = false);

// Internal files: a write into a text (blank-padded to its length) and a read
// from a text.  Errors end the run with the diagnostic unless IOS is given.
int WRITE_TEXT(std::string& dst, std::string_view layout, const std::vector<WItem>& items, int* ios = nullptr);
int READ_TEXT(std::string_view src, std::string_view layout, const std::vector<RItem>& items, int* ios = nullptr);

// Sends terminal input and output to other streams (tests run routines
// in-process with scripted input); null restores standard input/output.
void set_terminal(std::istream* in, std::ostream* out);

// Closes every open unit, flushing it, and removes every temporary file of
// the run.  An atomic unit still open was never completed and is discarded,
// leaving its final file as it was.  Returns the failures of the other units
// (data that could not be written at the last flush, a failed close), each
// as the input/output diagnostic that names the unit and the file.  Called at
// every end of a run.
std::vector<IoAbort> close_all_units();

// Writes what every open unit has buffered to its file with plain system
// calls, and removes the run's own files not yet put in place (see
// create_beside); used by the signal handlers.
void flush_units_for_signal() noexcept;

// Text of an error number of the unit layer or of the system.
std::string io_error_text(int code);

// Ends the run with the input/output diagnostic of error CODE met by a read
// (WRITE false) or a write on UNIT, DETAIL added to the error's text: what a
// transfer without IOS does, for a caller that took the status to tell an
// error it can handle from one it cannot.
[[noreturn]] void io_abort(int unit, bool write, int code, std::string_view detail = {});

// A file of the run's own, which takes the place of FILE whole.
// create_beside creates it under a new, unique name TEMP in the folder of
// FILE, exclusively (nothing that stands under a name is written through),
// open for reading and writing, and registers TEMP with the identity of the
// file created in one step; it returns the descriptor, or -1 with errno.  The
// file is written only through that descriptor (a library is given the path
// /proc/self/fd/N, which names the open file whatever stands under TEMP).
// Until it is put in place, a stop, the input/output diagnostic or a signal
// removes TEMP; that and every removal here happen only while TEMP leads to
// the file created, and what another process put there stays.
//
// replace_checked writes the file open on FD to the disk and renames it over
// FILE, but only while FILE still leads to the file open on HELD (HELD -1:
// whatever stands there) and TEMP to the file created; the folder is then
// written to the disk.  It returns 0; IOS_REPLACED when FILE is another file
// or none, IOS_TEMP_REPLACED when TEMP is; or the system's error number.
// TEMP is then removed and FILE is as it was, unless RENAMED is set: then
// only the folder could not be written to the disk.  FD stays open.
// publish_temp_fd does the same with HELD -1 and closes FD; discard_temp_fd
// removes TEMP and closes FD.
int create_beside(std::string_view file, std::string& temp);
int replace_checked(const std::string& temp, int fd, std::string_view file, int held, bool* renamed = nullptr);
int publish_temp_fd(int fd, const std::string& temp, std::string_view file);
void discard_temp_fd(int fd, const std::string& temp);

// True when the name FILE itself (a link is not followed) is the file open
// on FD; false with errno 0 when it is another file, else with the error.
bool is_file_of(std::string_view file, int fd);

// Writes the folder holding FILE to the disk, so that a rename into it lasts;
// a file system that cannot sync a folder counts as done.  Returns 0 or the
// system's error number.
int sync_folder(std::string_view file);

// Writes the N bytes of DATA to the descriptor FD, as many writes as it
// takes (an interrupted one is made again).  False, with errno, when a write
// fails.
bool write_all(int fd, const char* data, std::size_t n);

// IUNIT becomes the first unit from IUNIT (or from 11 when IUNIT is below 11
// or above 90) that is not open.
void FREEUNIT(int& IUNIT);

// Writes the error number and the unit, followed by what the number means
// (the system's text of it, or WHY where the caller gives the reason), then
// stops without a stop text.
[[noreturn]] void ERRSTP(int IOS, int IUNIT, std::string_view WHY = {});

}  // namespace torv
