// The answer readers: a real, a bounded real, an integer and a word, taken
// from the rest of the current dialogue line or from a new line.
#include <algorithm>
#include <string>
#include <string_view>

#include "dialogue/dialogue.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// A bad number: two lines, the first with an alarm, the second the token as
// it was typed (with the separator that ended it), without the blanks that
// pad it and with any control character in it shown as a blank.
void error_in_string() {
  const std::string shown = controls_blanked(dlgbuf.TOKTXT);
  WRITE(TERMINAL_OUT, "(A/1X,A)", {std::string(" Error in the string: ") + '\a', trimmed(shown)});
}

// The common walk of the number readers.  Returns true with the token to
// convert in TOKTXT(1:TOKLEN), or false when the answer is settled with the
// current value kept.  M becomes 0 while the question must be asked on a new
// line.
bool next_number_token(std::string_view PROMPT, int& M) {
  for (;;) {
    if (dlgbuf.LINPOS == 0 || M == 0) {
      GETLIN(PROMPT, dlgbuf.LINTXT);
      dlgbuf.LINPOS = 1;
      assign(dlgbuf.TOKTXT, "");
    }
    // A "/" left by an earlier answer keeps this value too, unless MODE is -1.
    if (!(dlgbuf.TOKTXT[0] == '/' && M != -1))
      NXTTOK(dlgbuf.LINTXT, dlgbuf.LINPOS, dlgbuf.TOKTXT, dlgbuf.TOKLEN);
    if (dlgbuf.TOKLEN == 0) {
      if (dlgbuf.TOKTXT[0] == ',' || M == 2) return false;
      M = 0;
      continue;
    }
    if (dlgbuf.TOKTXT[0] == '/') return false;
    // "5/": the number without its "/", which becomes the next token.
    if (dlgbuf.TOKTXT[static_cast<std::size_t>(dlgbuf.TOKLEN - 1)] == '/') {
      dlgbuf.LINPOS -= 2;
      dlgbuf.TOKLEN -= 1;
    }
    return true;
  }
}

}  // namespace

void ASKREAL(std::string_view PROMPT, int MODE, float& VALUE) {
  const float vold = VALUE;
  int m = MODE;
  while (next_number_token(PROMPT, m)) {
    int ipos = 1;
    int ierr = 0;
    VALUE = NUMVAL(dlgbuf.TOKTXT, ipos, dlgbuf.TOKLEN, 0, vold, ierr);
    if (ierr == 0) return;
    VALUE = vold;
    m = 0;
    error_in_string();
  }
}

void ASKINT(std::string_view PROMPT, int MODE, int& IVALUE) {
  const int iold = IVALUE;
  int m = MODE;
  while (next_number_token(PROMPT, m)) {
    int ios = 1;
    if (dlgbuf.TOKLEN < 100) {
      const std::string layout = layout_format("('(I',I2,')')", {dlgbuf.TOKLEN});
      int value = 0;
      READ_TEXT(dlgbuf.TOKTXT, layout, {value}, &ios);
      if (ios == 0) {
        IVALUE = value;
        return;
      }
    }
    IVALUE = iold;
    m = 0;
    error_in_string();
  }
}

void ASKRNG(std::string_view PROMPT, int MODE, float LOWER, float UPPER, int IFLAG, float& VALUE) {
  int m = MODE;
  for (;;) {
    ASKREAL(PROMPT, m, VALUE);
    m = 0;  // any further try is asked on a new line
    bool refused = false;
    const bool too_small = (IFLAG & 1) ? !(VALUE > LOWER) : !(VALUE >= LOWER);
    if (too_small) {
      WRITE(TERMINAL_OUT, "(A,F6.3,A)", {" Value", VALUE, " too small"});
      refused = true;
    }
    const bool too_large = (IFLAG & 2) ? !(VALUE < UPPER) : !(VALUE <= UPPER);
    if (too_large) {
      WRITE(TERMINAL_OUT, "(A,F6.3,A)", {" Value", VALUE, " too large"});
      refused = true;
    }
    if (!refused) return;
  }
}

void ASKSTR(std::string_view PROMPT, int MODE, std::string& ANSWER) {
  int m = MODE;
  for (;;) {
    if (m == 0 || dlgbuf.LINPOS == 0) {
      GETLIN(PROMPT, dlgbuf.LINTXT);
      dlgbuf.LINPOS = 1;
    }
    const int p0 = dlgbuf.LINPOS;
    NXTTOK(dlgbuf.LINTXT, dlgbuf.LINPOS, dlgbuf.TOKTXT, dlgbuf.TOKLEN);
    if (dlgbuf.TOKLEN > 0) {
      // "ABC/": the word without its "/", which is left for the next question.
      if (dlgbuf.TOKTXT[static_cast<std::size_t>(dlgbuf.TOKLEN - 1)] == '/' && dlgbuf.TOKLEN > 1) {
        dlgbuf.LINPOS -= 2;
        dlgbuf.TOKLEN -= 1;
      }
      assign(ANSWER, std::string_view(dlgbuf.TOKTXT).substr(0, static_cast<std::size_t>(dlgbuf.TOKLEN)));
      return;
    }
    if (p0 == 1 || m == 2) {
      if (dlgbuf.TOKTXT[0] != ',') assign(ANSWER, "");
      return;
    }
    m = 0;
  }
}

std::string ask_whole_word(std::string_view PROMPT, std::string& ANSWER, std::string& TYPED) {
  // The dialogue line holds the whole line: a longer one is refused as it is
  // read.  The word is taken from it whole, not as NXTTOK counts a token that
  // runs into the line's last column.
  GETLIN(PROMPT, dlgbuf.LINTXT);
  const std::string_view line = dlgbuf.LINTXT;
  const std::size_t s = std::min(line.find_first_not_of(' '), line.size());
  const std::size_t e = std::min(line.find_first_of(" ,", s), line.size());
  // "ABC/": the word without its "/", which is left for the next question.
  const std::size_t end = e - s > 1 && line[e - 1] == '/' ? e - 1 : e;
  assign(ANSWER, line.substr(s, end - s));
  // The dialogue goes on after the word's separator, or at its "/".
  const std::size_t next = end < e ? end : std::min(e + 1, line.size());
  assign(dlgbuf.TOKTXT, line.substr(s, std::min(e + 1, line.size()) - s));
  dlgbuf.TOKLEN = static_cast<int>(end - s);
  dlgbuf.LINPOS = static_cast<int>(next) + 1;

  // Nothing may follow but blanks and that "/".
  std::string_view rest = line.substr(next);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  std::string_view typed = trimmed(line);
  typed.remove_prefix(std::min(typed.find_first_not_of(' '), typed.size()));
  TYPED = typed;
  if (end - s > ANSWER.size()) return "is longer than " + std::to_string(ANSWER.size()) + " characters";
  if (is_blank(rest)) return {};
  const std::size_t parted = typed.find_first_of(" ,");
  return parted != std::string_view::npos && typed[parted] == ',' ? "contains a comma" : "contains a blank";
}

}  // namespace torv
