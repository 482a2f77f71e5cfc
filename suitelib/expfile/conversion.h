// Conversion of experiment files written by older versions of the suite, and
// the rebuilding of a file that is not made of 82-byte records at all.
#pragma once

#include <optional>
#include <string_view>

#include "expfile/elements.h"

namespace torv {

// What converting the file on IUNIT from version IVER needs besides the file
// itself, opened and checked while this lives: the element data file, for
// the atom types of a version-0 file.  OPNEXP makes it before it takes the
// lock for the conversion, so that a data file that is missing, unusable or
// of another kind ends the run before the file is locked (saying that the
// experiment file is unchanged), and nothing read under the lock can wait.
class ConversionInputs {
 public:
  ConversionInputs(int IUNIT, int IVER);

 private:
  std::optional<ElementData> elements_;
};

// Converts the records of the open experiment file on IUNIT from version IVER
// (0 to 5) step by step to the current version; IVER comes back as 6.  The
// version record is left to the caller.  OPNEXP applies it to a complete copy
// of the file that replaces the file only when whole (CPYEXP), so that an
// interrupted conversion leaves the old file as it was and is simply made
// again by the next run.
void CNVVER(int IUNIT, int& IVER);

// Rebuilds NAME(1:LNAM).EXP, a file of 80-byte records without line ends or a
// plain text file of lines, into 82-byte records; the old file is kept as
// NAME.CRP.  IOS is 0 when the rebuilt file was written, else the error number
// of the step that failed; the original file is then still readable under the
// name the terminal message gives, and no half-written NAME.EXP is left.
void CNVSEQ(std::string_view NAME, int LNAM, int& IOS);

}  // namespace torv
