// The start of a run: the experiment name, the experiment file opened, checked
// and reopened in the program's access mode, and the listing unit.
#include "expfile/run_start.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "dialogue/dialogue.h"
#include "expfile/conversion.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

constexpr int NAME_LENGTH = 255;

// Length of NAME up to its first blank.
int name_length(std::string_view name) {
  const std::size_t blank = name.find(' ');
  return static_cast<int>(blank == std::string_view::npos ? name.size() : blank);
}

// Why GIVEN (a name as given, trailing blanks left out) cannot be an
// experiment name: a name is never cut, since what is left of it could name
// another experiment.  Empty when it can.
std::string bad_name(std::string_view given) {
  if (given.find(' ') != std::string_view::npos) return "contains a blank";
  if (given.size() > static_cast<std::size_t>(NAME_LENGTH))
    return "is longer than " + std::to_string(NAME_LENGTH) + " characters";
  return {};
}

void say_bad_name(std::string_view given, std::string_view why) {
  WRITE(TERMINAL_OUT, "(4A)", {" ERROR - The experiment name \"", controls_blanked(given), "\" ", why});
}

// Says why the experiment file FILE could not be opened (IOS the error of the
// open) and stops: a file of another kind than a regular file is named in one
// line; any other failure is named, then its error number.
[[noreturn]] void open_failed(std::string_view MODE, const std::string& file, int ios, int iexp) {
  if (ios == IOS_NOT_REGULAR || ios == EISDIR) exp_open_failed(file, ios, iexp);
  if (text_eq(MODE, "NOTNEEDED"))
    WRITE(TERMINAL_OUT, "(' ERROR - File ',A,' is in error or else not accessible')", {file});
  else if (ios == ENOENT)
    WRITE(TERMINAL_OUT, "(' ERROR - File ',A,' does not exist - check your directory')", {file});
  else if (ios == ELOOP)
    WRITE(TERMINAL_OUT, "(' ERROR - File ',A,' is a loop of symbolic links - check your directory')", {file});
  else if (ios == EACCES)
    WRITE(TERMINAL_OUT, "(' ERROR - File ',A,' may not be opened: permission denied')", {file});
  else
    WRITE(TERMINAL_OUT, "(' ERROR - File ',A,' cannot be opened: ',A)", {file, io_error_text(ios)});
  ERRSTP(ios, iexp);
}

bool answered_yes(std::string_view prompt) {
  std::string answer = blank_text(1);
  ASKSTR(prompt, 0, answer);
  UPCASE(answer);
  return answer == "Y";
}

}  // namespace

void EXPNAM(std::string_view PROGNM, std::string& NAME, int& LNAM, std::string& DIR, int& LDIR,
            int& IPRMT) {
  NAME.resize(NAME_LENGTH, ' ');
  if (command_argc() > 1) {
    const std::string arg = command_arg(1);
    if (const std::string why = bad_name(trimmed(arg)); !why.empty()) {
      say_bad_name(trimmed(arg), why);
      STOP(EXIT_REFUSED, "Run terminated in STRTRN");
    }
    assign(NAME, arg);
    UPCASE(NAME);
    LNAM = name_length(NAME);
    // Only an ending ".EXP" names the file type: RUN.EXPT1 stays as it is.
    if (LNAM >= 4 && NAME.compare(static_cast<std::size_t>(LNAM - 4), 4, ".EXP") == 0) LNAM -= 4;
    IPRMT = 0;
  } else {
    if (LNAM == 0) {
      const std::string prompt =
          "Enter the experiment name for " + std::string(trimmed(PROGNM.substr(0, 20)));
      while (LNAM == 0) {
        // The answer is the whole line: words after the first are no answers
        // to later questions but part of a name with blanks (or commas, which
        // part words too), and a name too long for NAME is not cut.  A slash
        // after the name is the dialogue's own mark and stays for the next
        // question.
        std::string typed;
        if (const std::string why = ask_whole_word(prompt, NAME, typed); !why.empty()) {
          say_bad_name(typed, why);
          continue;
        }
        UPCASE(NAME);
        LNAM = name_length(NAME);
      }
    }
    IPRMT = 1;
  }
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  DIR = fixed_text(ec ? std::string() : dir, NAME_LENGTH);
  LDIR = static_cast<int>(len_trim(DIR));
}

void STRTRN(std::string_view PROGNM, std::string_view MODE, std::string_view LSTMOD, int& IEXP,
            int& ILIST, int& ITERM) {
  ITERM = TERMINAL_OUT;
  std::string name = blank_text(NAME_LENGTH);
  std::string dir = blank_text(NAME_LENGTH);
  int lnam = 0, ldir = 0, iprmt = 0;
  EXPNAM(PROGNM, name, lnam, dir, ldir, iprmt);
  const std::string expname = name.substr(0, static_cast<std::size_t>(lnam));
  const std::string file = expname + ".EXP";

  // A mode that reopens the file for updating converts an old one and says
  // so then; the first open leaves the warning about it to that.
  const bool reopened = !text_eq(MODE, "READ") && !text_eq(MODE, "NOTNEEDED");
  int ios = 0;
  OPNEXP("READ", "KEEP", file, IEXP, ios, !reopened);

  if (ios != 0 && text_eq(MODE, "NEW")) {
    WRITE(TERMINAL_OUT, "(' Experiment - ',A,' - was not found in directory',/,1X,A)",
          {expname, dir.substr(0, static_cast<std::size_t>(ldir))});
    if (!answered_yes("Do you wish to create it (Y/<N>)?")) STOP(EXIT_REFUSED, "Run terminated in STRTRN");
    OPNEXP("NEW", "KEEP", file, IEXP, ios);
    if (ios != 0) ERRSTP(ios, IEXP);
    WRITEXP(IEXP, "ZZZZZZZZZZZZ", "  Last EXP file record");
    WRITE(TERMINAL_OUT, "(' The new experiment - ',A,' - has been created.')", {expname});
    std::string title = blank_text(66);
    GETLIN(" Enter a title for this experiment|", title);
    WRITEXP(IEXP, "      DESCR ", "  " + title);
  } else {
    if (ios != 0) open_failed(MODE, file, ios, IEXP);

    std::string endkey = "ZZZZZZZZZZZZ";
    std::string text = blank_text(68);
    if (REDEXP(IEXP, endkey, text) != 0) {
      // The warning about an old file that the first open left to the
      // conversion: this file is not converted.
      if (reopened) warn_old_version(IEXP);
      WRITE(TERMINAL_OUT, "(A)", {" *** ERROR - Experiment file is incomplete ***"});
      if (!text_eq(PROGNM, "VARMIK")) STOP(EXIT_REFUSED, " Run terminated in STRTRN");
      if (!answered_yes("Do you wish to try reformatting it (Y/<N>)?"))
        STOP(EXIT_REFUSED, "Run terminated in STRTRN");
      CLSEXP(IEXP, "KEEP");
      CNVSEQ(name, lnam, ios);
      if (ios == 0) OPNEXP("READ", "KEEP", file, IEXP, ios);
      endkey = "ZZZZZZZZZZZZ";
      if (ios != 0 || REDEXP(IEXP, endkey, text) != 0) {
        WRITE(TERMINAL_OUT, "(A)", {" *** ERROR - Experiment file is still incomplete ***"});
        STOP(EXIT_REFUSED, " Run terminated in STRTRN");
      }
    }

    if (text_eq(PROGNM, "BOSTRA")) {
      int nhst = 0;
      HTYPE_T htype;
      htype.fill(blank_text(4));
      GETHST(IEXP, nhst, htype);
      bool data = false;
      for (int h = 0; h < std::min(nhst, static_cast<int>(htype.size())); ++h) {
        const char c = cols(htype[static_cast<std::size_t>(h)], 4, 4)[0];
        if (c == ' ' || c == 'D') data = true;
      }
      if (!data) {
        WRITE(TERMINAL_OUT, "(A)", {" *** ERROR - No data available for least squares"});
        STOP(EXIT_REFUSED, " Run terminated in STRTRN");
      }
    }

    if (text_eq(MODE, "COPY")) CPYEXP(IEXP, "KEEP");

    if (!text_eq(MODE, "READ") && !text_eq(MODE, "NOTNEEDED")) {
      CLSEXP(IEXP, "KEEP");
      OPNEXP("SHARED", "KEEP", file, IEXP, ios);
      if (ios != 0) open_failed(MODE, file, ios, IEXP);
    }
  }

  if (iprmt == 0 && text_eq(LSTMOD, "LIST")) {
    FREEUNIT(ILIST);
    OpenSpec opts;
    opts.status = FileStatus::Unknown;
    opts.access = Access::Append;
    OPEN(ILIST, expname + ".LST", opts);
  } else {
    ILIST = ITERM;
  }
}

}  // namespace torv
