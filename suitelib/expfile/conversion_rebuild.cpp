// Rebuilding an experiment file that is not made of 82-byte records: a file
// of 80-byte records without line ends, or a plain text file of lines.
//
// The rebuilt file is written as NAME.NEW, through the descriptor that
// created it, and flushed to disk; the original is then kept as NAME.CRP by
// a second link and the rebuilt file renamed over NAME.EXP in one step, so
// that NAME.EXP is at every moment either the original or the whole rebuilt
// file.  When anything fails, the
// copy is removed and the original stays where it was.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "expfile/change_lock.h"
#include "expfile/conversion.h"
#include "expfile/expfile.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

constexpr std::size_t OLD_RECL = 80;

void step(const char* name) {
  if (cpyexp_step_hook) cpyexp_step_hook(name);
}

// Reports a failed rebuild: the original is still in place.
void report_failure(int err, const std::string& expnam) {
  WRITE(TERMINAL_OUT, "(A,I6,A)", {" *** ERROR - Conversion failed, error number", err, " ***"});
  WRITE(TERMINAL_OUT, "(2A)", {" The original file is still ", expnam});
}

}  // namespace

void CNVSEQ(std::string_view NAME, int LNAM, int& IOS) {
  const std::string base(NAME.substr(0, std::min(NAME.size(), static_cast<std::size_t>(std::max(LNAM, 0)))));
  const std::string expnam = base + ".EXP";
  const std::string crpnam = base + ".CRP";
  const std::string newnam = base + ".NEW";
  WRITE(TERMINAL_OUT, "(/A/)", {" File " + expnam + " Renamed to " + crpnam});

  // A size that cannot be found is taken as that of a text file: the open
  // below then tells whether the file can be read at all.
  std::error_code ec;
  const auto size = std::filesystem::file_size(expnam, ec);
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

  // The rebuild is a change of the file like any other: made under the lock,
  // after another run's change, and never beside one.
  const ChangeLock lock(expnam);
  int in = 11;
  FREEUNIT(in);
  if (OPEN(in, expnam, in_spec, &IOS) != 0) {
    report_failure(IOS, expnam);
    return;
  }
  // A copy left by an interrupted run is out of date.  The new one is created
  // exclusively, never written through anything standing under its name, and
  // is the run's temporary file until it takes the name NAME.EXP.
  remove_left_copy(newnam);
  step("start");
  int out = in;
  FREEUNIT(out);
  OpenSpec out_spec;
  out_spec.status = FileStatus::New;
  out_spec.access = Access::Direct;
  out_spec.recl = EXP_RECL;
  out_spec.temporary = true;
  if (OPEN(out, newnam, out_spec, &IOS) != 0) {
    CLOSE(in);
    report_failure(IOS, expnam);
    return;
  }
  step("copy opened");

  // Records are copied until the old file has no more to give; the rebuilt
  // file is written in one stream once all of them are read.
  std::string rebuilt;
  int ios = 0;
  if (direct) {
    std::string records;
    READ_ALL_RECS(in, records, &ios);
    for (std::size_t at = 0; at < records.size(); at += OLD_RECL) {
      rebuilt.append(records, at, OLD_RECL).append("\r\n");
      step("record copied");
    }
  } else {
    std::string record = blank_text(OLD_RECL);
    while (READ(in, "(A80)", {record}, &ios) == 0) {
      rebuilt.append(record).append("\r\n");
      step("record copied");
    }
  }
  // A read that failed leaves records out: such a copy never takes the
  // file's place.  The end of the file, or a last record cut short, ends the
  // copy as it should.
  IOS = ios > 0 && ios != IOS_SHORT_RECORD ? ios : 0;
  if (IOS == 0) WRITE_RECS(out, 1, rebuilt, "(A80,2A1)", &IOS);
  if (IOS == 0) IOS = FLUSH(out, true);
  CLOSE(in, "KEEP", &ios);
  if (IOS != 0) {
    CLOSE(out, "DELETE", &ios);
    report_failure(IOS, expnam);
    return;
  }
  step("copy flushed");

  // The original keeps its contents under NAME.CRP (an older NAME.CRP
  // makes way for it), then the rebuilt file takes the name NAME.EXP, only
  // while its own name still leads to it.
  std::filesystem::remove(crpnam, ec);
  IOS = ::link(expnam.c_str(), crpnam.c_str()) == 0 ? 0 : errno;
  bool renamed = false;
  if (IOS == 0) {
    step("backup kept");
    IOS = put_in_place(out, expnam, &renamed);
    if (IOS != 0 && !renamed) std::filesystem::remove(crpnam, ec);
  }
  if (IOS != 0 && !renamed) {
    CLOSE(out, "DELETE", &ios);
    // A copy whose name leads elsewhere is reported as missing.
    report_failure(IOS == IOS_TEMP_REPLACED ? ENOENT : IOS, expnam);
    return;
  }
  // The rebuilt file is in place and on the disk already.
  CLOSE(out, "KEEP", &ios);
  if (IOS != 0) {
    // Only the folder could not be written to the disk.
    WRITE(TERMINAL_OUT, "(A,I6,A)", {" *** ERROR - Conversion failed, error number", IOS, " ***"});
    WRITE(TERMINAL_OUT, "(3A)", {" The folder of ", expnam, " could not be written to the disk"});
    return;
  }
  step("copy in place");
  WRITE(TERMINAL_OUT, "(A)", {" Conversion complete"});
}

}  // namespace torv
