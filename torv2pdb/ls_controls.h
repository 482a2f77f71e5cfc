// The least-squares controls of the experiment ("  GNLS CDATc" records),
// listed in words.
#pragma once

#include <string_view>

namespace torv {

// The controls as decoded; start values before any item is read.
struct LSCTL {
  float MARQ = 1.0f;     // Marquardt factor
  int MBW = 0;           // matrix band width; the covariance file's value replaces it
  int IWGT = 0;          // single-crystal weighting scheme
  float WFAC = 0.0f;     // factor of weighting scheme 2
  int IRFN = 0;          // 1: refinement on F squared
  float SGLM = 0.0f;     // I/sigma(I) cut-off
  float XRYX = 100.0f;   // wavelength limit
  int ICVRG = -200;      // convergence exponent times 100
  int MXCY = 1;          // maximum number of cycles
  int INEG = 1;          // negative intensities: 0 set to zero, 2 omit
};
extern LSCTL lsctl;

// The number in the first N characters of TEXT (no implied decimals, 0.0 for
// an empty field); IERR is 1 when it is not a number.
float RVAL(std::string_view TEXT, int N, int& IERR);

// Lists the controls of the experiment on IEXP to LUNIT and sets lsctl.  A
// missing first control record lists the error and stops the run.
void LSLIST(int IEXP, int LUNIT);

}  // namespace torv
