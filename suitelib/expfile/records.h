// Record families of the experiment file and the readers of the records that
// more than one program needs.
//
// Key prefixes (first six key characters): " EXPR " experiment-wide,
// CRSKEY phase, HSTKEY histogram, HAPKEY phase in histogram.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torv {

// "CRS" + phase digit + two blanks (6 characters).
std::string CRSKEY(int IPHASE);
// "HST " + histogram number in two columns (6 characters).
std::string HSTKEY(int IHST);
// "HAP" + phase digit + histogram number in two columns (6 characters).
std::string HAPKEY(int IPHASE, int IHST);

// Phase-type flags of phases 1-9 (element 0 is phase 1): 0 no phase, above 0
// present; 4 macromolecular; 2 and 3 magnetic.
using NPHTYP_T = std::array<int, 9>;

// Reads " EXPR NPHAS " into NPHTYP; a missing record gives nine zeros.
void GETPHT(int IUNIT, NPHTYP_T& NPHTYP);

// Chooses a present phase.  IPHASE 0 becomes the lowest present phase without
// a question; with exactly one phase present that phase is taken; otherwise the
// user is asked until a present phase is named.  No phase at all stops the run.
void SELPHS(const NPHTYP_T& NPHTYP, int& IPHASE);

// Histogram types of histograms 1-99 (element 0 is histogram 1), 4 characters.
using HTYPE_T = std::array<std::string, 99>;

// Reads the histogram count and the type codes of histograms 1 to NHST.
void GETHST(int IUNIT, int& NHST, HTYPE_T& HTYPE);

// Atom size of atom type ELEM (at least 2 characters) from its " AFAC " size
// record: SIZE and ISIZ, 0.0 and 0 when the record is missing.
void GETSIZ(int IUNIT, std::string_view ELEM, float& SIZE, int& ISIZ);

// Reads the atom records KEY (the "A" record: type, x, y, z, site fraction,
// label, multiplicity, three flags) and KEY(1:11)+"B" (thermal record: four
// flags UTYPE, then Uiso or U11..U23).  Outputs of a missing record stay as
// they were; for an isotropic atom U(2)-U(5) become 0 and U(6) stays.  ATYPE
// and LABEL come back as 8-character texts, UTYPE and FLAGS as 1-character
// texts.  Returns the status of the "B" read (0 found, 1 missing).
int GETATOM(int IUNIT, std::string_view KEY, std::string& ATYPE, std::array<float, 3>& X, float& FRAC,
            std::string& LABEL, float& SITMUL, std::array<float, 6>& U, std::array<std::string, 4>& UTYPE,
            std::array<std::string, 3>& FLAGS);

}  // namespace torv
