// Conversion of experiment files written by older versions of the suite, and
// the rebuilding of a file that is not made of 82-byte records at all.
#pragma once

#include <string_view>

namespace torv {

// Converts the open experiment file on IUNIT from version IVER (0 to 5) step by
// step to the current version; IVER comes back as 6.  After each whole step
// below the last the file is flushed to disk and its version record names the
// version reached, so that an interrupted conversion resumes there.  The file
// is left open and flushed; the caller (OPNEXP) then writes the version record
// for version 6, so that an interrupted conversion never claims version 6.
void CNVVER(int IUNIT, int& IVER);

// Rebuilds NAME(1:LNAM).EXP, a file of 80-byte records without line ends or a
// plain text file of lines, into 82-byte records; the old file is kept as
// NAME.CRP.  IOS is 0 when the rebuilt file was written, else the error number
// of the step that failed; the original file is then still readable under the
// name the terminal message gives, and no half-written NAME.EXP is left.
void CNVSEQ(std::string_view NAME, int LNAM, int& IOS);

}  // namespace torv
