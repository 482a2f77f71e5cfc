#include "torv2pdb/program.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "expfile/run_start.h"
#include "listing/listing.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "torv2pdb/covariance.h"
#include "torv2pdb/ls_controls.h"
#include "torv2pdb/pdb_records.h"
#include "work/work_arrays.h"

namespace torv {

namespace {

// The length of the stored matrix: the first value of the second record of
// NAME.CMT.
int matrix_length(const CmtRecords& cmt) {
  const std::vector<unsigned char>& rec = cmt.rec[1];
  if (rec.size() < 4) covariance_file_damaged(cmt.file, "record 2 is too short", "TORV2PDB");
  const int lcmt = record_int(rec, 0);
  if (lcmt < 0) covariance_file_damaged(cmt.file, "record 2 gives a negative matrix length", "TORV2PDB");
  // The work array is sized from this length: a length the record cannot
  // hold is damage, found before anything is listed or allocated.
  if (8 + 4 * static_cast<std::int64_t>(lcmt) > static_cast<std::int64_t>(rec.size()))
    covariance_file_damaged(cmt.file, "record 2 is too short for its matrix", "TORV2PDB");
  return lcmt;
}

// The phase must have its cell and space-group records and a cell that can
// be: otherwise the run ends here, before NAME.ENT is touched, rather than
// write a file of zeros or of numbers that are not numbers.
void check_phase(int IEXP, int IPHASE) {
  const std::string crs = CRSKEY(IPHASE);
  const char* const names[3] = {"ABC   ", "ANGLES", "SG SYM"};
  std::array<std::string, 3> texts;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    texts[k] = blank_text(68);
    if (REDEXP(IEXP, crs + names[k], texts[k]) != 0) {
      WRITE(TERMINAL_OUT, "(A)",
            {" **** Phase " + std::to_string(IPHASE) + " has no record \"" + crs + names[k] + "\" in " +
             std::string(trimmed(unit_name(IEXP))) + " - no PDB file written ****"});
      STOP(EXIT_REFUSED);
    }
  }
  float abc[3] = {}, ang[3] = {};
  READ_TEXT(texts[0], "(3F10.0)", {abc[0], abc[1], abc[2]});
  READ_TEXT(texts[1], "(3F10.0)", {ang[0], ang[1], ang[2]});
  if (!cell_is_possible(abc, ang)) {
    WRITE(TERMINAL_OUT, "(A)", {impossible_cell_line(IPHASE, abc, ang, "no PDB file written")});
    STOP(EXIT_REFUSED);
  }
}

}  // namespace

void TORV2PDB() {
  // 1-3. Start the run on the experiment file, read only.
  const float pi = static_cast<float>(4.0 * std::atan(1.0));
  const float EIGHTP = 8.0f * pi * pi;
  int IEXP = 0, LUNIT = 0;
  STRTRN("TORV2PDB", "READ", "TERM", IEXP, LUNIT, LUNIT);
  BANNER(LUNIT, "TORV2PDB", "Generate PDB file from EXP file|for macromolecules");

  // 4-5. The phase and the histograms.
  NPHTYP_T NPHTYP{};
  GETPHT(IEXP, NPHTYP);
  int IPHASE = 1;
  // SELPHS returns a present phase: the only one, or the one the user names.
  SELPHS(NPHTYP, IPHASE);
  const int PHTYP = NPHTYP[IPHASE - 1];
  int NHST = 0;
  HTYPE_T HTYPE;
  GETHST(IEXP, NHST, HTYPE);
  check_phase(IEXP, IPHASE);

  // 6. Both files of the run are named after the experiment file.
  const std::string FNAME(trimmed(unit_name(IEXP)));
  std::size_t I = index_of(FNAME, ".EXP");
  if (I == 0) I = FNAME.size() + 1;
  const std::string cmtfile = FNAME.substr(0, I - 1) + ".CMT";
  const std::string entfile = FNAME.substr(0, I - 1) + ".ENT";

  // 7-9. The covariance file, when there is one.
  // The stored matrix, held for the rest of the run (released however the
  // run ends).
  std::optional<WorkArray> WORK;
  int NPLS = 0;
  bool IESD = false, IMSB = false;
  cmtdat.NPAR = 0;
  if (file_exists(cmtfile)) {
    // Read once, whole, before anything is listed: what the rest of the run
    // takes from it is what this read found, and a read that fails ends the
    // run before anything is made from part of the file.
    const CmtRecords cmt = read_cmt_records(cmtfile, "TORV2PDB");
    const int LCMT = matrix_length(cmt);
    LSLIST(IEXP, TERMINAL_OUT);
    WORK.emplace(4 * static_cast<std::int64_t>(LCMT));
    REDCMT(LUNIT, IEXP, cmt, cmtdat.NPAR, cmtdat.PNAME, lsctl.MBW, WORK->reals(), LCMT);
    if (lsctl.MBW == 0)
      NPLS = (static_cast<int>(std::sqrt(static_cast<float>(4.0 * LCMT + 1.0))) - 1) / 2;
    else
      NPLS = LCMT / (lsctl.MBW + 1);
    std::string answer = blank_text(1);
    ASKSTR("Do you want esds in the PDB file (Y/<N>)?", 1, answer);
    UPCASE(answer);
    IESD = answer == "Y";
    if (!IESD) {
      ASKSTR("Do you want ms esd's put in as B's (Y/<N>)?", 1, answer);
      UPCASE(answer);
      IMSB = answer == "Y";
    }
  } else {
    lsctl = LSCTL{};
    lsctl.MARQ = 0.0f;
  }

  // 10-13. NAME.ENT, written anew: whole or not at all, so that a failed
  // write or a damaged record met on the way leaves an earlier file as it was.
  int IOUT = 11;
  FREEUNIT(IOUT);
  OpenSpec opts;
  opts.status = FileStatus::Replace;
  opts.atomic = true;
  OPEN(IOUT, entfile, opts);
  std::string descr = blank_text(68);
  REDEXP(IEXP, "      DESCR ", descr);
  const std::string EXPTTL = cols(descr, 3, 68) + "  ";
  int NSEQ = 0, NREMARK = 0;
  PDBHDR(IEXP, IOUT, IPHASE, PHTYP, NHST, HTYPE, EXPTTL, NPLS, lsctl.MBW, lsctl.MARQ, NSEQ, NREMARK);
  PDBCRD(IEXP, IOUT, LUNIT, IPHASE, PHTYP, EIGHTP, IESD, IMSB, NSEQ, NREMARK);
  // The file is complete: put it in place (a failure ends the run with the
  // diagnostic).
  CLOSE(IOUT);
  STOP(EXIT_NORMAL);
}

}  // namespace torv
