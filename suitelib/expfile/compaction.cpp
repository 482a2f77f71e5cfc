// The compacting copy of the experiment file.
//
// The copy NAME.NEW is written completely and flushed to disk before it takes
// the old file's name, so that a complete NAME.EXP exists at every moment: the
// old file is kept as its backup NAME.Ohh by a second link (or, where the file
// system has no links, by a rename that never replaces an existing file), and
// the copy is then renamed over NAME.EXP in one step.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

CopyStepHook cpyexp_step_hook = nullptr;

namespace {

// The unit last used for the copy; the next copy searches from it.
int copy_unit = 0;

void step(const char* name) {
  if (cpyexp_step_hook) cpyexp_step_hook(name);
}

// The name up to and including the "." of the first ".EXP" in the file's own
// name (not in its folders); a name without ".EXP" is followed by a ".".
std::string name_stem(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t p = name.find(".EXP", base);
  return p == std::string::npos ? name + "." : name.substr(0, p + 1);
}

std::string backup_name(const std::string& stem, int n) { return stem + "O" + HEX4(n).substr(2, 2); }

// Makes BACKUP a second name of the file NAME without ever replacing an
// existing BACKUP.  A link leaves NAME in place; where links are not
// available the file is renamed.  Returns 0 or the system's error number;
// RENAMED tells whether NAME is gone.
int keep_backup(const std::string& name, const std::string& backup, bool& renamed) {
  renamed = false;
  if (::link(name.c_str(), backup.c_str()) == 0) return 0;
  const int e = errno;
  if (e != EPERM && e != ENOTSUP && e != EXDEV && e != EMLINK && e != ENOSYS) return e;
  if (file_exists(backup)) return EEXIST;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) {
    renamed = true;
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (std::rename(name.c_str(), backup.c_str()) != 0) return errno;
  renamed = true;
  return 0;
}

// Makes the renames of NAME's folder durable.
void sync_folder(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

[[noreturn]] void copy_failed(const std::string& what, const std::string& name, int error, int unit) {
  WRITE(TERMINAL_OUT, "(A)", {" **** FATAL ERROR - " + what + " ****"});
  WRITE(TERMINAL_OUT, "(3A)", {" The experiment file ", name, " is unchanged"});
  ERRSTP(error, unit);
}

}  // namespace

void CPYEXP(int& IUNIT, std::string_view STAT) {
  const std::string name(trimmed(unit_name(IUNIT)));
  const std::string access = unit_access(IUNIT);
  const std::string stem = name_stem(name);
  const std::string copy = stem + "NEW";

  // A copy left by an interrupted compaction is out of date: start afresh
  // (the copy is opened without emptying it).
  std::remove(copy.c_str());
  step("start");

  int ios = 0;
  OPNEXP("NEW", "KEEP", copy, copy_unit, ios);
  if (ios != 0) ERRSTP(ios, copy_unit);
  step("copy opened");

  // Every live record in key order; the old version record replaces the
  // copy's own.
  if (access == "DIRECT") {
    if (!ISINDX(IUNIT)) STARTISAM(IUNIT);
    ISREWIND(IUNIT);
    std::string key(12, ' ');
    std::string text(68, ' ');
    while (read_stored_record(IUNIT, key, text) == 0) {
      if (!is_blank(key)) WRITEXP(copy_unit, key, text);
      step("record copied");
      assign(key, "");
    }
  }

  std::string text(68, ' ');
  if (REDEXP(copy_unit, std::string_view("ZZZZZZZZZZZZ"), text) != 0) {
    CLSEXP(IUNIT, "KEEP");
    CLSEXP(copy_unit, "DELETE");
    WRITE(TERMINAL_OUT, "(A)", {" **** FATAL ERROR - copy of experiment file failed ****"});
    ERRSTP(1, IUNIT);
  }
  step("records copied");

  if (const int e = FLUSH(copy_unit, true); e != 0) {
    CLSEXP(IUNIT, "KEEP");
    CLSEXP(copy_unit, "DELETE");
    copy_failed("copy of experiment file failed", name, e, IUNIT);
  }
  step("copy flushed");
  CLSEXP(copy_unit, "KEEP");
  CLSEXP(IUNIT, "KEEP");
  step("files closed");

  std::string backup;
  bool renamed = false;
  if (!text_eq(STAT, "DELETE")) {
    // One above the highest backup number in use; past FF the first free one.
    int number = 1;
    for (int n = 255; n >= 0; --n) {
      if (file_exists(backup_name(stem, n))) {
        number = n + 1;
        break;
      }
    }
    if (number > 255) {
      number = -1;
      for (int n = 0; n <= 255 && number < 0; ++n)
        if (!file_exists(backup_name(stem, n))) number = n;
    }
    if (number < 0) {
      std::remove(copy.c_str());
      copy_failed("no free backup name " + backup_name(stem, 0) + " to " + backup_name(stem, 255), name, 1, IUNIT);
    }
    backup = backup_name(stem, number);
    if (const int e = keep_backup(name, backup, renamed); e != 0) {
      std::remove(copy.c_str());
      copy_failed("the old file could not be kept as " + backup, name, e, IUNIT);
    }
    step("backup kept");
  }

  if (const int e = RENFIL(copy, name); e != 0) {
    // Undo the backup: the old file keeps its name.
    if (renamed)
      std::rename(backup.c_str(), name.c_str());
    else if (!backup.empty())
      std::remove(backup.c_str());
    std::remove(copy.c_str());
    copy_failed("the copy " + copy + " could not replace the old file", name, e, IUNIT);
  }
  sync_folder(name);
  step("copy in place");

  OPNEXP("SHARED", "KEEP", name, IUNIT, ios);
  if (ios != 0) ERRSTP(ios, IUNIT);
  step("reopened");
}

}  // namespace torv
