// The terminal dialogue: the line reader with its macro files, the token
// scanner, the answer readers and the number parser.
//
// Every line typed by the user (or replayed from a macro file) passes through
// GETLIN.  The answer readers keep the current line in DLGBUF, so that a user
// can type a command and all its values on one line; "," keeps one current
// value and "/" keeps the values of all further questions answered from the
// same line.
#pragma once

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace torv {

// The current dialogue line, shared by the answer readers.
struct DLGBUF {
  int LINPOS = 0;                       // column where the next token scan starts; 0 before the first line
  int TOKLEN = 0;                       // length of the last token
  std::string LINTXT = blank_text(255); // the current input line
  std::string TOKTXT = blank_text(255); // the last token, blank-padded (with its separator after it)
};
extern DLGBUF dlgbuf;

// The macro-file state of the line reader.
struct MACSTA {
  int INUNIT = 5;                       // unit lines are read from: 5 or the macro file being replayed
  int MACOUT = 0;                       // unit of the macro file being recorded; 0 = none
  std::string MACNAM = blank_text(80);  // the file name last typed after "@M" or "@R"
  int ITTYIN = 5;                       // the terminal input unit
};
extern MACSTA macsta;

// Puts DLGBUF and MACSTA back to their state at the start of a run (tests).
// Macro files still open are left to the caller (close_all_units).
void reset_dialogue();

// Shows PROMPT ("|" starts a new prompt line, a grave accent ends the prompt)
// followed by " >" without a line end, and reads one line into LINE (blank-padded
// or cut to LINE's length).  Carries out "@M", "@Q" and "@R", records and echoes
// macro lines, and returns only an ordinary line, with the comment after "!"
// and every tab blanked.  A second end of terminal input in one call ends the run.
void GETLIN(std::string_view PROMPT, std::string& LINE);

// Says that a line typed is longer than any the dialogue takes
// (TERMINAL_LINE characters) and is not taken.
void say_long_line();

// Cuts the next token of LINE from column IPOS on.  TOKEN receives the token
// followed by the separator that ended it; ILEN is the token's length; IPOS
// comes back as the column after the separator.
void NXTTOK(std::string_view LINE, int& IPOS, std::string& TOKEN, int& ILEN);

// MODE: 0 shows the prompt and reads a new line; any other value takes the next
// token of the current line and asks only when the line is used up; 2 keeps the
// current value (a blank word) when the line is used up; -1 (number readers)
// does not apply a "/" left by an earlier answer.
void ASKREAL(std::string_view PROMPT, int MODE, float& VALUE);

// As ASKREAL, asked again until LOWER <= VALUE <= UPPER (the bounds VMIN and
// VMAX; not named so here because <termios.h> defines VMIN as a macro).  IFLAG
// bit 1 makes the lower bound exclusive, bit 2 the upper bound.
void ASKRNG(std::string_view PROMPT, int MODE, float LOWER, float UPPER, int IFLAG, float& VALUE);

// As ASKREAL for an integer (no fractions, exponents or function prefixes).
void ASKINT(std::string_view PROMPT, int MODE, int& IVALUE);

// One word or letter, not folded to upper case.  An empty line gives a blank
// answer; a lone "," keeps ANSWER.
void ASKSTR(std::string_view PROMPT, int MODE, std::string& ANSWER);

// Asks PROMPT on a new line (as ASKSTR with MODE 0) for an answer that is
// the whole line, one word never cut (a name).  ANSWER receives the word; a
// "/" right after it ends it and is left for the next question.  Returns ""
// when the line held that word and nothing more (ANSWER is blank for an empty
// line), else why it cannot be taken whole: "contains a blank", "contains a
// comma" or "is longer than N characters" (N the length of ANSWER); TYPED
// then holds the line as it was typed, without its outer blanks.
std::string ask_whole_word(std::string_view PROMPT, std::string& ANSWER, std::string& TYPED);

// Folds "a" to "z" to upper case in place.
void UPCASE(std::string& STR);

// The number in TEXT from column IPOS, NCHAR characters at most: signed
// decimals with exponent ("25-2" is 25E-2), fractions ("1/3"), NDEC implied
// decimals when the field has no point, exponent or fraction, and the prefixes
// S, C and T for the sine, cosine and tangent of an angle in degrees.  An empty
// field gives DEFLT.  IERR is 0 for a good number, 1 for an error (result 0);
// a value beyond single precision is an error, so the result is always finite.
// IPOS comes back past the last character examined.
float NUMVAL(std::string_view TEXT, int& IPOS, int NCHAR, int NDEC, float DEFLT, int& IERR);

}  // namespace torv
