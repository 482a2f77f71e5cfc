/*
 * LSLIST reads up to nine "  GNLS CDATc" records, splits each into eight 8-character items, and
 * decodes each item as a 4-character key and a 4-character value through RVAL. Decoded controls go
 * into the global lsctl, and each is listed in words on LUNIT after LINCNT has counted its lines.
 * Two listings follow: the I/sigma cut-off, only for refinement on F, and any powder histogram
 * flagged for structure-factor extraction. lsctl is reset on every call, so nothing carries over
 * from an earlier experiment.
 */
#include "torv2pdb/ls_controls.h"

#include <cmath>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "listing/listing.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

LSCTL lsctl;

// The number is read starting from the text's first character.
float RVAL(std::string_view TEXT, int N, int& IERR) {
  int pos = 1;
  return NUMVAL(TEXT, pos, N, 0, 0.0f, IERR);
}

namespace {

// Control-record keys end in one digit, so there are at most nine records.
constexpr int MAX_CONTROL_RECORDS = 9;

// For example, c = 3 gives "  GNLS CDAT3".
std::string control_key(int c) { return "  GNLS CDAT" + std::to_string(c); }

// LINCNT's new-page flag is not used here.
void lines(int unit, int n) {
  int newpg = 0;
  LINCNT(unit, n, newpg);
}

// The four lines counted cover the heading, the scheme line and the two Wght lines.
void weighting_block(int unit, const LSCTL& c) {
  lines(unit, 4);
  WRITE(unit, "(2A)", {" The Single crystal Least Squares", " weight function is"});
  if (c.IWGT == 0 || c.IWGT == 1) {
    // Scheme 0 writes 12 blanks, then " W = Wght" padded to 28 characters.
    const std::string scheme = fixed_text(c.IWGT == 0 ? " W = Wght" : " W = 1.0", 28);
    WRITE(unit, "(A)", {std::string(12, ' ') + scheme});
  } else if (c.IWGT == 2) {
    // F5.3 writes a WFAC of 0.05 as "0.050".
    WRITE(unit, "(A,F5.3,A)", {"   " + std::string(" SigmaFoSq = SigmaFoSq + (  "), c.WFAC, "*FoSq)^2"});
  } else {
    // No scheme of that number is known; say so rather than name a wrong one.
    WRITE(unit, "(A,I3)", {std::string(12, ' ') + " Unknown weighting scheme", c.IWGT});
  }
  WRITE(unit, "(2A)", {"  Wght = 1.0/(SigmaFoSq)**2 for FoSq ", "refinements"});
  WRITE(unit, "(2A)", {"  Wght = (2*Fo/SigmaFoSq)**2 for Fo ", "refinements"});
}

// Indexed by bit number of the PRNT value: PRNT 6 sets bits 1 and 2, listing the correlation
// matrix and the Least-Squares matrices.
const char* const PRINT_OPTIONS[11] = {
    " List changes, etc. in the Reciprocal Metric Tensor",
    " Print the correlation matrix",
    " Print the Least-Squares matrices and vectors",
    " List the complete constraint matrix",
    " List the linear constraint matrix",
    " List the applied shifts and shift factors for all variables",
    " List the Reciprocal metric tensor Variance-Covariance terms",
    " Print all parameters for each cycle",
    " Print summary shift/esd data after last cycle",
    " Print zero/unit pole figure constraint terms",
    " Write parameter name, value, esd file",
};

}  // namespace

void LSLIST(int IEXP, int LUNIT) {
  // 1. The items of the control records, eight of 8 characters from each.
  std::vector<std::string> items;
  // Reading stops at the first missing record; only a missing first record is an error.
  for (int c = 1; c <= MAX_CONTROL_RECORDS; ++c) {
    std::string text = blank_text(68);
    if (REDEXP(IEXP, control_key(c), text) != 0) {
      if (c == 1) {
        for (int unit : {LUNIT, TERMINAL_OUT})
          for (const char* line : {"***** ERROR *****", " No BOSTRA control data was found.",
                                   "  You need to run the 'L' option in the", "  the main menu of VARMIK",
                                   " ***** ERROR *****"})
            WRITE(unit, "(A)", {line});
        BADREC(IEXP, control_key(1), 1);
      }
      break;
    }
    // Items sit in columns 3-10, 11-18, up to 59-66 of the record.
    for (int k = 0; k < 8; ++k) items.push_back(cols(text, 3 + 8 * k, 10 + 8 * k));
  }

  // 2-3. Decode the items up to the first blank one.
  lsctl = LSCTL{};
  LSCTL& c = lsctl;
  int tukey = 0;
  for (const std::string& item : items) {
    // The first blank item ends decoding, even if later records hold more items.
    if (is_blank(item)) break;
    const std::string key = item.substr(0, 4);
    const std::string vtext = item.substr(4, 4);
    int ierr = 0;
    const float value = RVAL(vtext, 4, ierr);
    // Truncated toward zero, so a value of "12.7" gives 12.
    const int ivalue = static_cast<int>(value);

    if (key == "WGHT") {
      c.IWGT = ivalue;
      weighting_block(LUNIT, c);
    } else if (key == "WGT ") {
      // Here the scheme is the item's fifth character and the factor is its last three, in
      // thousandths: "WGT 2050" gives IWGT 2 and WFAC 0.05.
      c.IWGT = item[4] - '0';
      c.WFAC = RVAL(item.substr(5, 3), 3, ierr) / 1000.0f;
      weighting_block(LUNIT, c);
    } else if (key == "DSMN") {
      // The value is in thousandths, with 0.01 as the floor: 5 gives 0.005, which is raised to
      // 0.01. It is listed but not stored.
      float d = value / 1000.0f;
      if (d < 0.01f) d = 0.01f;
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,F5.2)", {" Minimum D-spacing is ", d});
    } else if (key == "DSMX") {
      float d = value / 100.0f;
      // The value is in hundredths; zero, a negative value or NaN gives 100.
      if (!(d > 0.0f)) d = 100.0f;
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,F5.2)", {" Maximum D-spacing is ", d});
    } else if (key == "RFN-") {
      // Only exactly "Fsq " selects F squared; anything else leaves refinement on F.
      if (vtext == "Fsq ") c.IRFN = 1;
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A)", {" Refine on " + vtext});
    } else if (item.substr(0, 6) == "MODWGT") {
      lines(LUNIT, 3);
      WRITE(LUNIT, "(30X,A/8X,A/30X,A)",
            {"*****  Note  *****", " All single crystal weights are scaled by Min(Fo/Fc,Fc/Fo)**4",
             "*****  Note  *****"});
    } else if (key == "VIBR") {
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,F5.3)", {" RMS atom displacement applied before each cycle = ", value / 100.0f});
    } else if (key == "SGLM") {
      // The value is in tenths; it is listed in step 4, and only for refinement on F.
      c.SGLM = value / 10.0f;
    } else if (key == "SGLU") {
      // Stored by the refinement program; nothing here uses it.
    } else if (key == "FREE") {
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,F5.3)",
            {" Fraction of single crystal reflections used for Rfree = ", value / 10000.0f});
    } else if (key == "MARQ") {
      c.MARQ = value;
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,F5.2)", {" Marquardt factor for matrix inversion = ", c.MARQ});
    } else if (key == "CONJ") {
      lines(LUNIT, 1);
      // The value's last character chooses the method.
      WRITE(LUNIT, "(A)",
            {item[7] == 'Y' ? " Conjugate gradient method will be used"
                            : " Gauss elimination with pivots will be used"});
    } else if (key == "XRYX") {
      c.XRYX = value / 100.0f;
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,F7.4)", {" Use data with Lambda < ", c.XRYX});
    } else if (key == "CVRG") {
      c.ICVRG = ivalue;
      // The exponent is in hundredths: the default of -200 gives 10^-2 = 0.01.
      const float limit = static_cast<float>(std::pow(10.0, c.ICVRG / 100.0));
      WRITE(LUNIT, "(A,F6.2)", {" Convergence for Sum(shift/esd)**2 less than ", limit});
      lines(LUNIT, 1);
    } else if (key == "MBW ") {
      c.MBW = ivalue;
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,I5)", {" LS Matrix bandwidth is ", c.MBW});
    } else if (key == "MAXX") {
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,F5.2)", {" Maximum atom shift is ", value});
    } else if (key == "MXCY") {
      c.MXCY = ivalue;
      lines(LUNIT, 1);
      WRITE(LUNIT, "(A,I4)", {" Maximum number of cycles is ", c.MXCY});
    } else if (key == "TUKE") {
      // t starts from the previous value, so a field that does not read keeps it.
      int t = tukey;
      int ios = 0;
      READ_TEXT(vtext, "(I4)", {t}, &ios);
      if (ios == 0) tukey = t;
      lines(LUNIT, 1);
      if (tukey <= 0)
        WRITE(LUNIT, "(A)", {" Do not apply Tukey Robust/Resistant weighting"});
      else
        WRITE(LUNIT, "(A,I4)",
              {" Apply Tukey Robust/Resistantweighting. Disregard data when (obs-calc)/sig >", tukey});
    } else if (key == "PRNT") {
      // Bits above 10 are ignored.
      for (int bit = 0; bit <= 10; ++bit)
        if ((ivalue >> bit) & 1) {
          lines(LUNIT, 1);
          WRITE(LUNIT, "(A)", {PRINT_OPTIONS[bit]});
        }
    } else if (key == "NEGI") {
      // Any other value keeps the default INEG of 1 and lists nothing.
      if (vtext == " Z  ") {
        c.INEG = 0;
        lines(LUNIT, 1);
        WRITE(LUNIT, "(A)", {" If I<0.0, set I=0.0"});
      } else if (vtext == " O  ") {
        c.INEG = 2;
        lines(LUNIT, 1);
        WRITE(LUNIT, "(A)", {" Omit negative reflections with I<0.0"});
      }
    }
  }

  // 4. The intensity cut-off matters only when the refinement is on F.
  if (c.IRFN == 0) {
    // A cut-off never set (0) becomes 1.0.
    if (c.SGLM == 0.0f) c.SGLM = 1.0f;
    lines(LUNIT, 1);
    WRITE(LUNIT, "(A,F5.2)", {" I/SigI cut-off is ", c.SGLM});
  }

  // 5. Structure-factor extraction from the powder histograms.
  int nhst = 0;
  HTYPE_T htype;
  GETHST(IEXP, nhst, htype);
  for (int hh = 1; hh <= nhst && hh <= 99; ++hh) {
    const std::string type = fixed_text(htype[hh - 1], 4);
    // Only histogram types starting with 'P' and with a blank fourth character are considered.
    if (type[0] != 'P' || type[3] != ' ') continue;
    std::string text = blank_text(68);
    REDEXP(IEXP, HSTKEY(hh) + " EPHAS", text);
    int codes[9] = {};
    std::string flag = blank_text(1);
    // Nine 5-column codes fill columns 1-45; the flag is read from column 50.
    READ_TEXT(text, "(9I5,4X,A)",
              {codes[0], codes[1], codes[2], codes[3], codes[4], codes[5], codes[6], codes[7], codes[8], flag});
    if (flag == "Y" || flag == "T") {
      lines(LUNIT, 2);
      WRITE(LUNIT, "(2A,I2)", {" Structure factors will be ", "extracted from histogram ", hh});
      WRITE(LUNIT, "(2A)", {" using extraction method codes ", cols(text, 1, 45)});
    }
  }
}

}  // namespace torv
