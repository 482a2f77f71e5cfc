// The covariance file NAME.CMT that the least-squares program leaves beside
// the experiment, and the standard deviations propagated from it.
//
// NAME.CMT is unformatted sequential (4-byte length markers around each
// record), little-endian, three records:
//   1  NCYC, NPAR, PNAME(NPAR) (8 bytes each), NVAR, VNAME(NVAR), FITCMT
//      (FITCMT is missing in files of the older layout)
//   2  NVAL, MBW, A(NVAL): the inverted matrix over the variables, the upper
//      triangle row by row in the last NVAR(NVAR+1)/2 values (MBW 0), or a
//      band of MBW+1 values per variable with its diagonal last (MBW > 0)
//   3  NCOEF, then NCOEF pairs ICODE = p*46340 + v and COEF: parameter p is
//      the sum of COEF times variable v over its entries, sorted by p.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

inline constexpr int CMT_CODE_BASE = 46340;

// The covariance data of the run.
struct CMTDAT {
  int NCYC = 0;                     // refinement cycles done when the file was written
  int NPAR = 0;                     // parameters; 0: no parameter has a standard deviation
  std::vector<std::string> PNAME;   // parameter names, 8 characters
  int NVAR = 0;                     // order of the stored matrix
  std::vector<std::string> VNAME;   // variable names (read, not used)
  float FITCMT = 0.0f;              // fit of the refinement that wrote the file
  int NCOEF = 0;
  std::vector<int> ICODE;
  std::vector<float> COEF;

  // The stored matrix (the caller's work array) as REDCMT left it.
  const float* A = nullptr;
  std::int64_t NVAL = 0;
  int MBW = 0;

  // Lookup tables built by REDCMT, so that an atom's parameters and their
  // coefficients are found without walking the lists.
  std::vector<int> PFIRST;          // entries of parameter p: PFIRST[p] .. PFIRST[p+1]-1
  std::vector<int> EVAR;            // variable of each indexed entry
  std::vector<float> ECOEF;         // coefficient of each indexed entry
  // Parameter name -> first position, over all 8 characters (names of a
  // macromolecular phase) or the first 7 (other phases); ATMESD builds the
  // one its phase needs on first use.
  struct NameTable {
    int width = 0;                     // characters compared; 0: not built
    std::vector<std::uint64_t> keys;   // open addressing, a power of two of slots
    std::vector<int> positions;        // 0: empty slot
  };
  NameTable BYNAME;
};
extern CMTDAT cmtdat;

// The three records of a covariance file, as read.
struct CmtRecords {
  std::string file;  // its name, as messages give it
  std::array<std::vector<unsigned char>, 3> rec;
};

// Reads the three records of the covariance file FILE, once and no further
// than the size it has when opened.  A file that is no regular file, that
// cannot be opened or read, or that reads past its size is named with the
// cause (the system's text of an error); one whose records are missing or cut
// short is reported as damaged.  Each ends the run ("Run terminated in
// ROUTINE").
CmtRecords read_cmt_records(const std::string& file, std::string_view routine);

// Takes the covariance file's records RECS into cmtdat and WORK, which holds
// WORKLEN values.  MBW receives the file's band width.  A file that does not
// belong to the last refinement recorded in the experiment on IEXP is
// reported on LUNIT and may give NPAR 0.  A damaged file is reported and ends
// the run.  NPAR and PNAME are normally cmtdat's own fields.
void REDCMT(int LUNIT, int IEXP, const CmtRecords& RECS, int& NPAR, std::vector<std::string>& PNAME, int& MBW,
            float* WORK, std::int64_t WORKLEN);

// Covariance of parameters IP and JP (positions in PNAME, from 1); 0.0 when
// either is 0.
float COVAR(const float* WORK, int MBW, int IP, int JP);

// Standard deviations of atom IATOM of phase IPHASE: ESDX of its Cartesian
// coordinates (frame matrix BB), ESDFRA of its site fraction, ESDB of B;
// V the Cartesian variances; PARXYZ whether each fractional coordinate is a
// parameter.  Zeros without covariance data.  A parameter whose variance is
// negative or not finite counts as not refined (its values stay 0); so does
// an axis whose Cartesian variance is not finite.  Returns the values so
// affected as bits: ESD_FRAC, ESD_X, ESD_Y, ESD_Z, ESD_UISO (0: none).
inline constexpr int ESD_FRAC = 1, ESD_X = 2, ESD_Y = 4, ESD_Z = 8, ESD_UISO = 16;
int ATMESD(int IPHASE, int IATOM, int PHTYP, const float* BB, float EIGHTP, float& ESDFRA, float* ESDX,
           float& ESDB, float* V, bool* PARXYZ);

// Writes " *** ERROR - Covariance file FILE is damaged: WHAT ***" on the
// terminal and ends the run with "Run terminated in ROUTINE".
[[noreturn]] void covariance_file_damaged(std::string_view file, std::string_view what,
                                          std::string_view routine);

// Little-endian 4-byte values of an unformatted record.
std::int32_t record_int(const std::vector<unsigned char>& rec, std::size_t offset);
float record_real(const std::vector<unsigned char>& rec, std::size_t offset);

}  // namespace torv
