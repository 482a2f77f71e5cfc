// The compacting copy of the experiment file, and every change that must
// reach the file whole or not at all (the conversion of an old file, a set of
// records replaced together) made through it.
//
// The copy NAME.NEW is written completely, the change applied to it, and it
// is flushed to disk before it takes the old file's name, so that a complete
// NAME.EXP, old or new, exists at every moment: the old file is kept as its
// backup NAME.Ohh by a second link (or, where the file system has no links,
// by a rename that never replaces an existing file), and the copy is then
// renamed over NAME.EXP in one step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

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

constexpr std::string_view VERSION_KEY = "     VERSION";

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

void CPYEXP(int& IUNIT, std::string_view STAT) { CPYEXP(IUNIT, STAT, ExpChange{}); }

void CPYEXP(int& IUNIT, std::string_view STAT, const ExpChange& CHANGE) {
  const std::string name(trimmed(unit_name(IUNIT)));
  const std::string access = unit_access(IUNIT);
  const std::string stem = name_stem(name);
  const std::string copy = stem + "NEW";

  // A copy left by an interrupted run is out of date: start afresh.  The
  // copy is created exclusively, so that nothing standing under its name (a
  // link planted there) is ever written through.
  std::remove(copy.c_str());
  step("start");

  FREEUNIT(copy_unit);
  OpenSpec opts;
  opts.status = FileStatus::New;
  opts.access = Access::Direct;
  opts.form = Form::Formatted;
  opts.recl = EXP_RECL;
  if (int ios = 0; OPEN(copy_unit, copy, opts, &ios) != 0) {
    copy_failed("the copy " + copy + " could not be created", name, ios, IUNIT);
  }
  // The copy becomes the file: it takes the file's permissions.
  if (struct stat st {}; ::stat(name.c_str(), &st) == 0) ::chmod(copy.c_str(), st.st_mode & 07777);

  // Until the copy is complete and flushed, any failure (a full disk, a stop
  // inside the change) removes the copy and leaves the old file as it was.
  try {
    step("copy opened");
    // The version record first (a file without one is version 0), then every
    // live record in key order.  Of a key found more than once only the copy
    // the readers use, the first in key order, is carried over.
    std::string text(EXP_TEXTLEN, ' ');
    if (REDEXP(IUNIT, VERSION_KEY, text) != 0) WRITE_TEXT(text, "(I5)", {0});
    WRITEXP(copy_unit, VERSION_KEY, text);
    if (access == "DIRECT") {
      if (!ISINDX(IUNIT)) STARTISAM(IUNIT);
      ISREWIND(IUNIT);
      std::string key(12, ' ');
      std::string last;
      while (REDEXP(IUNIT, key, text) == 0) {
        if (!is_blank(key) && key != last && key != VERSION_KEY) WRITEXP(copy_unit, key, text);
        last = key;
        step("record copied");
        assign(key, "");
      }
    }
    if (CHANGE) {
      CHANGE(copy_unit);
      step("change applied");
    }

    if (REDEXP(copy_unit, std::string_view("ZZZZZZZZZZZZ"), text) != 0) {
      CLSEXP(IUNIT, "KEEP");
      CLSEXP(copy_unit, "DELETE");
      WRITE(TERMINAL_OUT, "(A)", {" **** FATAL ERROR - copy of experiment file failed ****"});
      ERRSTP(1, IUNIT);
    }
    step("records copied");
  } catch (...) {
    if (unit_is_open(copy_unit)) {
      int ios = 0;
      CLSEXP(copy_unit, "DELETE");
      CLOSE(copy_unit, "DELETE", &ios);
      WRITE(TERMINAL_OUT, "(3A)", {" The experiment file ", name, " is unchanged"});
    }
    throw;
  }

  if (const int e = FLUSH(copy_unit, true); e != 0) {
    CLSEXP(IUNIT, "KEEP");
    CLSEXP(copy_unit, "DELETE");
    copy_failed("the copy " + copy + " could not be written", name, e, IUNIT);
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

  int ios = 0;
  OPNEXP("SHARED", "KEEP", name, IUNIT, ios);
  if (ios != 0) ERRSTP(ios, IUNIT);
  step("reopened");
}

void replace_records(int IUNIT, std::string_view FAMILY,
                     const std::vector<std::pair<std::string, std::string>>& RECORDS) {
  // The family's records now in the file.
  std::vector<std::string> family;
  std::string text(EXP_TEXTLEN, ' ');
  if (!FAMILY.empty() && REDEXP(IUNIT, FAMILY, text) == 0) {
    family.push_back(std::string(FAMILY) + text.substr(0, 12 - std::min<std::size_t>(FAMILY.size(), 12)));
    for (std::string key(12, ' '); REDEXP(IUNIT, key, text) == 0 && key.starts_with(FAMILY); assign(key, ""))
      family.push_back(key);
  }

  std::vector<std::string> keys;
  bool changed = false;
  for (const auto& [key, value] : RECORDS) {
    keys.push_back(fixed_text(key, 12));
    if (REDEXP(IUNIT, keys.back(), text) != 0 || text != fixed_text(value, EXP_TEXTLEN)) changed = true;
  }
  std::vector<std::string> gone;
  for (const std::string& key : family)
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) gone.push_back(key);
  if (!changed && gone.empty()) return;

  int unit = IUNIT;
  CPYEXP(unit, "DELETE", [&](int copy) {
    for (const auto& [key, value] : RECORDS) WRITEXP(copy, key, value);
    for (const std::string& key : gone) {
      std::string del = "DELETE";
      REDEXP(copy, key, del);
    }
  });
  if (unit != IUNIT) ERRSTP(1, IUNIT);
}

}  // namespace torv
