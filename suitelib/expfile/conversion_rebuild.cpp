// Rebuilding an experiment file that is not made of 82-byte records: a file
// of 80-byte records without line ends, or a plain text file of lines.
//
// The original is renamed to NAME.CRP and read from there; the rebuilt
// NAME.EXP is written, flushed to disk and closed before the work counts as
// done.  When anything fails after the rename, the half-written NAME.EXP is
// removed and the original gets its name back, and the terminal says under
// which name the original is to be found.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "expfile/conversion.h"
#include "expfile/expfile.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

constexpr std::size_t OLD_RECL = 80;

// Reports a failed rebuild and puts the original back under its own name.
void give_back(int err, const std::string& expnam, const std::string& crpnam) {
  WRITE(TERMINAL_OUT, "(A,I6,A)", {" *** ERROR - Conversion failed, error number", err, " ***"});
  if (RENFIL(crpnam, expnam) == 0)
    WRITE(TERMINAL_OUT, "(2A)", {" The original file is back as ", expnam});
  else
    WRITE(TERMINAL_OUT, "(2A)", {" The original file is kept as ", crpnam});
}

}  // namespace

void CNVSEQ(std::string_view NAME, int LNAM, int& IOS) {
  const std::string base(NAME.substr(0, std::min(NAME.size(), static_cast<std::size_t>(std::max(LNAM, 0)))));
  const std::string expnam = base + ".EXP";
  const std::string crpnam = base + ".CRP";

  IOS = RENFIL(expnam, crpnam);
  if (IOS != 0) {
    WRITE(TERMINAL_OUT, "(A,I6,A)", {" *** ERROR - File could not be renamed, error number", IOS, " ***"});
    WRITE(TERMINAL_OUT, "(2A)", {" The original file is still ", expnam});
    return;
  }
  WRITE(TERMINAL_OUT, "(/A/)", {" File " + expnam + " Renamed to " + crpnam});

  // A size that cannot be found is taken as that of a text file: the open
  // below then tells whether the file can be read at all.
  std::error_code ec;
  const auto size = std::filesystem::file_size(crpnam, ec);
  const bool direct = !ec && size % OLD_RECL == 0;

  OpenSpec in_spec;
  in_spec.status = FileStatus::Old;
  in_spec.readonly = true;
  if (direct) {
    WRITE(TERMINAL_OUT, "(A)", {" File is apparently unix direct access format"});
    in_spec.access = Access::Direct;
    in_spec.form = Form::Unformatted;
    in_spec.recl = static_cast<int>(OLD_RECL);
  } else {
    WRITE(TERMINAL_OUT, "(A)", {" File is apparently sequential access format"});
  }
  WRITE(TERMINAL_OUT, "(A)", {" conversion to DOS direct access attempted"});

  int in = 11;
  FREEUNIT(in);
  if (OPEN(in, crpnam, in_spec, &IOS) != 0) {
    give_back(IOS, expnam, crpnam);
    return;
  }
  int out = in;
  FREEUNIT(out);
  OpenSpec out_spec;
  out_spec.status = FileStatus::New;
  out_spec.access = Access::Direct;
  out_spec.recl = EXP_RECL;
  if (OPEN(out, expnam, out_spec, &IOS) != 0) {
    CLOSE(in);
    give_back(IOS, expnam, crpnam);
    return;
  }

  // Records are copied until the old file has no more to give.
  std::string record = blank_text(OLD_RECL);
  int ios = 0;
  for (int n = 1;; ++n) {
    if (direct)
      READ_RAW(in, n, record.data(), OLD_RECL, &ios);
    else
      READ(in, "(A80)", {record}, &ios);
    if (ios != 0) break;
    if (WRITE_REC(out, n, "(A80,2A1)", {record, "\r", "\n"}, &IOS) != 0) break;
  }
  if (IOS == 0) IOS = FLUSH(out, true);
  CLOSE(in, "KEEP", &ios);
  if (IOS != 0) {
    CLOSE(out, "DELETE", &ios);
    give_back(IOS, expnam, crpnam);
    return;
  }
  if (CLOSE(out, "KEEP", &IOS) != 0) {
    std::filesystem::remove(expnam, ec);
    give_back(IOS, expnam, crpnam);
    return;
  }
  WRITE(TERMINAL_OUT, "(A)", {" Conversion complete"});
}

}  // namespace torv
