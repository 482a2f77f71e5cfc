#include "expfile/expfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "expfile/change_lock.h"
#include "expfile/conversion.h"
#include "expfile/keyed_index.h"
#include "listing/listing.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

const char BEL = '\a';

// The version record's key: five blanks and "VERSION".
constexpr std::string_view VERSION_KEY = "     VERSION";

// The format version of the file on IUNIT: 0 without a version record.
int file_version(int IUNIT) {
  int version = 0;
  std::string text(EXP_TEXTLEN, ' ');
  if (REDEXP(IUNIT, VERSION_KEY, text) == 0) READ_TEXT(text, "(I5)", {version});
  return version;
}

}  // namespace

std::string HEX4(int N) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  const unsigned v = static_cast<unsigned>(N);
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(3 - k)] = digits[(v >> (4 * k)) & 0xFu];
  return out;
}

int RENFIL(std::string_view OLDNAM, std::string_view NEWNAM) {
  const std::string from(trimmed(OLDNAM));
  const std::string to(trimmed(NEWNAM));
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

// The warning about a file of an older version, without its last line.
void say_old_version(int version) {
  WRITE(TERMINAL_OUT, "(A)", {" **** WARNING *****   This is an old EXP file"});
  WRITE(TERMINAL_OUT, "(2(A,I3))", {"  It is version ", version, " and current files are version ", LSTPAG::IVERS});
}

}  // namespace

void warn_old_version(int IUNIT) {
  const int version = file_version(IUNIT);
  if (version >= LSTPAG::IVERS) return;
  say_old_version(version);
  WRITE(TERMINAL_OUT, "(A)", {" Use VARMIK to convert it."});
}

void exp_open_failed(std::string_view FILE, int IOS, int IUNIT) {
  if (IOS == IOS_NOT_REGULAR || IOS == EISDIR) {
    WRITE(TERMINAL_OUT, "(5A)", {" ERROR - File ", FILE, " is ", file_kind(FILE), ", not an experiment file"});
    STOP(EXIT_REFUSED);
  }
  ERRSTP(IOS, IUNIT);
}

void OPNEXP(std::string_view MODE, std::string_view STAT, std::string_view FNAME, int& IUNIT, int& IOS, bool WARN) {
  (void)STAT;
  const bool is_new = text_eq(MODE, "NEW");
  const bool read_only = text_eq(MODE, "READ");
  FREEUNIT(IUNIT);
  // A run that only reads opens the file for reading only.
  IOS = open_guarded(IUNIT, FNAME, is_new, read_only);
  if (IOS != 0) return;

  if (is_new) {
    std::string date(24, ' ');
    PRGDAT(date);
    std::string text(EXP_TEXTLEN, ' ');
    WRITE_TEXT(text, "(I5,5X,A)", {LSTPAG::IVERS, date});
    WRITEXP(IUNIT, VERSION_KEY, text);
  }

  int version = file_version(IUNIT);
  if (version < LSTPAG::IVERS) {
    if (read_only) {
      if (WARN) warn_old_version(IUNIT);
      return;
    }
    // The conversion is made in a complete copy that replaces the file only
    // when it is whole; the old file stays as a backup.  A file that cannot
    // be replaced is not converted behind the user's back.
    if (const std::string why = not_replaceable(IUNIT); !why.empty()) {
      say_old_version(version);
      WRITE(TERMINAL_OUT, "(5A)",
            {" **** The experiment file ", trimmed(FNAME), " ", why, " - it cannot be converted ****"});
      STOP(EXIT_REFUSED, "Program terminated in OPNEXP");
    }
    // What the conversion reads besides the file is opened first, never
    // under the lock; the warning comes before it, so that a failure to open
    // it is read as the failure of a conversion.  Under the lock the version
    // is read again: another run may have converted the file meanwhile, and
    // its conversion is not made twice.
    say_old_version(version);
    const ConversionInputs inputs(IUNIT, version);
    ChangeLock lock(IUNIT);
    version = file_version(IUNIT);
    if (version < LSTPAG::IVERS) {
      // That it is converted is said once it is: a conversion that fails
      // leaves the file as it was and says so instead.
      std::string backup;
      CPYEXP(
          IUNIT, "KEEP",
          [version](int copy) {
            int v = version;
            CNVVER(copy, v);
            std::string vtext(EXP_TEXTLEN, ' ');
            WRITE_TEXT(vtext, "(I5)", {LSTPAG::IVERS});
            WRITEXP(copy, VERSION_KEY, vtext);
          },
          &backup);
      WRITE(TERMINAL_OUT, "(A)", {" It is converted now."});
      WRITE(TERMINAL_OUT, "(2A)", {" The old file is kept as ", backup});
      return;
    }
  }
  if (version > LSTPAG::IVERS) {
    WRITE(TERMINAL_OUT, "(A)",
          {std::string(" ******") + BEL + "  This file is from a " + "later version of TORV than this one."});
    WRITE(TERMINAL_OUT, "(1X,A)", {std::string(1, BEL) + " It cannot be processed with" + " this version of TORV."});
    STOP(EXIT_REFUSED, "Program terminated in OPNEXP");
  }
}

void CLSEXP(int IUNIT, std::string_view STAT) {
  if (IUNIT == 0 || !ISINDX(IUNIT)) return;
  // Release the tables; the next STARTISAM of the slot fills them anew.
  ISFREE(IUNIT);
  drop_guard(IUNIT);
  int ios = 0;
  CLOSE(IUNIT, STAT, &ios);
}

namespace {

// The read of REDEXP; TEXT gets the record's characters as they are stored.
int read_record(int IUNIT, std::string& KEY, std::string& TEXT) {
  if (!ISINDX(IUNIT)) STARTISAM(IUNIT);
  if (TEXT == "DELETE") {
    std::string buffer(EXP_TEXTLEN, ' ');
    ChangeLock lock(IUNIT);
    const int status = ISREAD(IUNIT, KEY, buffer);
    if (status == 0) {
      const std::size_t l = KEY.size();
      std::string full = l >= 12 ? KEY.substr(0, 12) : KEY + buffer.substr(0, 12 - l);
      ISDEL(IUNIT, full);
      note_own_change(IUNIT);
    }
    return status;
  }
  // A text no longer than a record's is filled as the record's columns
  // would fill it; a longer one gets blanks after them.
  if (TEXT.size() <= static_cast<std::size_t>(EXP_TEXTLEN)) return ISREAD(IUNIT, KEY, TEXT);
  std::string buffer(EXP_TEXTLEN, ' ');
  const int status = ISREAD(IUNIT, KEY, buffer);
  assign(TEXT, buffer);
  return status;
}

}  // namespace

int REDEXP(int IUNIT, std::string& KEY, std::string& TEXT) {
  const int status = read_record(IUNIT, KEY, TEXT);
  // A record's text is printable by its format.  A control character that
  // found its way into the file (a line end or an escape sequence typed into
  // the title) would otherwise reach every output that copies the text: it
  // could start a record of its own in an export or act on the terminal.
  blank_controls(TEXT);
  return status;
}

int REDEXP(int IUNIT, std::string_view KEY, std::string& TEXT) {
  std::string key(KEY);
  return REDEXP(IUNIT, key, TEXT);
}

ExpRecords prefix_records(int IUNIT, std::string_view PREFIX) {
  ExpRecords out;
  std::string text(EXP_TEXTLEN, ' ');
  if (PREFIX.empty() || REDEXP(IUNIT, PREFIX, text) != 0) return out;
  // The prefix read gives the rest of the first key; the records are then
  // read by key, the first exactly and the others as the next in key order.
  std::string key = std::string(PREFIX) + text.substr(0, 12 - std::min<std::size_t>(PREFIX.size(), 12));
  for (; REDEXP(IUNIT, key, text) == 0 && key.starts_with(PREFIX); assign(key, "")) out.emplace_back(key, text);
  return out;
}

std::string_view stored_text(std::string_view TEXT) {
  std::size_t lt = TEXT.size();
  while (lt > 1 && (TEXT[lt - 1] == ' ' || TEXT[lt - 1] == '\0')) --lt;
  return TEXT.substr(0, lt);
}

void WRITEXP(int IUNIT, std::string_view KEY, std::string_view TEXT) {
  if (!ISINDX(IUNIT)) STARTISAM(IUNIT);
  const std::size_t lt = stored_text(TEXT).size();
  if (lt > static_cast<std::size_t>(EXP_TEXTLEN)) {
    const std::string key = fixed_text(KEY, 12);
    WRITE(TERMINAL_OUT, "(A)", {" *****  PROGRAMMER ERROR ****  String length greater than 68 characters"});
    WRITE(TERMINAL_OUT, "(/A,I3)", {" The string length is ", static_cast<int>(lt)});
    WRITE(TERMINAL_OUT, "(A)", {" KEYVAL : " + key});
    WRITE(TERMINAL_OUT, "(2A,/)", {" String : ", TEXT});
    STOP(EXIT_REFUSED, "***** PROGRAMMER error detected in WRITEXP *****");
  }
  // One record, written under the lock on the file as it now stands.
  ChangeLock lock(IUNIT);
  ISWRIT(IUNIT, fixed_text(KEY, 12), TEXT.substr(0, lt));
  note_own_change(IUNIT);
}

bool can_store(int IUNIT, std::string_view what) {
  const std::string why = not_replaceable(IUNIT);
  if (why.empty()) return true;
  WRITE(TERMINAL_OUT, "(7A)",
        {" **** The experiment file ", trimmed(unit_name(IUNIT)), " ", why, " - ", what, " will not be stored ****"});
  return false;
}

void BADREC(int IUNIT, std::string_view KEY, int ISTAT) {
  (void)IUNIT;
  (void)ISTAT;
  std::size_t l = KEY.size();
  while (l > 0 && (KEY[l - 1] == ' ' || KEY[l - 1] == '\0')) --l;
  WRITE(TERMINAL_OUT, "(' ISAM record with KEY = \"',A,'\" has problems.')", {KEY.substr(0, l)});
  STOP(EXIT_REFUSED);
}

}  // namespace torv
