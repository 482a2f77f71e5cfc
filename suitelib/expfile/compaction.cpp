// The compacting copy of the experiment file, and every change that must
// reach the file whole or not at all (the conversion of an old file, a set of
// records replaced together) made through it.
//
// The copy NAME.NEW is written completely, the change applied to it, and it
// is flushed to disk before it takes the old file's name, so that a complete
// NAME.EXP, old or new, exists at every moment: the old file is kept as its
// backup NAME.Ohh by a second link (or, where the file system has no links,
// by a copy that never replaces an existing file), and the copy is then
// renamed over NAME.EXP in one step.  The copy has the old file's owner,
// group and permissions from before its first byte, and where NAME.EXP is a
// symbolic link it is made beside the file the link leads to.  All of it is
// done under the lock on the experiment (change_lock.h), on the file as it
// stands when the lock is taken.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "expfile/change_lock.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

CopyStepHook cpyexp_step_hook = nullptr;

namespace {

namespace fs = std::filesystem;

// The unit last used for the copy; the next copy searches from it.
int copy_unit = 0;

constexpr std::string_view VERSION_KEY = "     VERSION";
constexpr std::string_view END_KEY = "ZZZZZZZZZZZZ";

// Bytes of the copy written at a time, when no change is made to it.
constexpr std::size_t COPY_PIECE = std::size_t{1} << 18;

void step(const char* name) {
  if (cpyexp_step_hook) cpyexp_step_hook(name);
}

// The name the experiment's own files are named from: the file's name
// without its final ".EXP", followed by a "." (RUN.EXPT1.EXP gives
// RUN.EXPT1., whose copy is RUN.EXPT1.NEW and backups RUN.EXPT1.Ohh), so that
// two experiments never share a copy or a backup name; a name without ".EXP"
// is followed by a ".".
std::string name_stem(const std::string& name) {
  constexpr std::string_view EXT = ".EXP";
  if (name.size() > EXT.size() && name.ends_with(EXT)) return name.substr(0, name.size() - EXT.size() + 1);
  return name + ".";
}

std::string backup_name(const std::string& stem, int n) { return stem + "O" + HEX4(n).substr(2, 2); }

// The file a change replaces: NAME itself or, where NAME is a symbolic link,
// the file the link leads to.  The copy is made beside that file and takes
// its place, so that the link stays a link and every name of the file sees
// the change.
std::string replaced_file(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return name;
  std::string file(real);
  std::free(real);
  return file;
}

// Gives the new file FD the owner, group and permissions of the file OLD it
// stands in for.  The owner can be set only by the superuser and the group
// only to one of the run's own; where the group is not kept, its members get
// no more than everyone else had, so that the file is never open to more
// users than before.
void take_over(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  struct stat now {};
  mode_t mode = old.st_mode & 07777;
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    mode &= 0777;
    if (now.st_gid != old.st_gid) mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
  }
  (void)::fchmod(fd, mode);
}

// Copies the file NAME to BACKUP, never replacing an existing BACKUP: the
// bytes go to a new file beside it, written through the descriptor that
// created it and to the disk, which takes the name only when that is free.
// Returns 0 or the system's error number.
int copy_backup(const std::string& name, const std::string& backup, const struct stat& old) {
  if (file_exists(backup)) return EEXIST;
  std::string temp;
  const int out = create_beside(backup, temp);
  if (out < 0) return errno;
  int err = 0;
  const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) err = errno;
  if (err == 0) {
    take_over(out, old);
    char buffer[1 << 15];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) err = errno;
        break;
      }
      if (!write_all(out, buffer, static_cast<std::size_t>(n))) {
        err = errno;
        break;
      }
    }
    if (err == 0 && ::fsync(out) != 0) err = errno;
  }
  // Only the file made here takes the backup's name.
  if (err == 0 && !is_file_of(temp, out)) err = ENOENT;
  if (in >= 0) ::close(in);
  if (err == 0) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
      if (err == EINVAL || err == ENOSYS) err = -1;
    }
#else
    err = -1;
#endif
    // Where the file system cannot refuse to replace, the name is checked
    // first; this run holds the lock on the experiment, under which the
    // backups are made.
    if (err == -1) err = file_exists(backup) ? EEXIST : std::rename(temp.c_str(), backup.c_str()) == 0 ? 0 : errno;
  }
  // Where it did not take the backup's name the file goes; after its fsync
  // the close has nothing left to report.
  discard_temp_fd(out, temp);
  return err;
}

// Makes BACKUP a second name of the file NAME (OLD its state) without ever
// replacing an existing BACKUP.  A link leaves NAME in place; where links are
// not available the file is copied, so that NAME stays in place as well and a
// complete experiment file exists at every moment.  Returns 0 or the system's
// error number.
int keep_backup(const std::string& name, const std::string& backup, const struct stat& old) {
  if (::link(name.c_str(), backup.c_str()) == 0) return 0;
  const int e = errno;
  if (e != EPERM && e != ENOTSUP && e != EXDEV && e != EMLINK && e != ENOSYS) return e;
  return copy_backup(name, backup, old);
}

[[noreturn]] void copy_failed(const std::string& what, const std::string& name, int error, int unit,
                              std::string_view why = {}) {
  WRITE(TERMINAL_OUT, "(A)", {" **** FATAL ERROR - " + what + " ****"});
  WRITE(TERMINAL_OUT, "(3A)", {" The experiment file ", name, " is unchanged"});
  ERRSTP(error, unit, why);
}

}  // namespace

void remove_left_copy(const std::string& COPY) {
  struct stat st {};
  if (::lstat(COPY.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) ::unlink(COPY.c_str());
}

std::string not_replaceable(int IUNIT) {
  if (!unit_writable(IUNIT)) return "is read-only";
  // The copy is made beside the file it replaces, and takes its name there.
  const std::string folder = fs::path(replaced_file(std::string(trimmed(unit_name(IUNIT))))).parent_path().string();
  if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) != 0)
    return "is in a read-only folder";
  return {};
}

void CPYEXP(int& IUNIT, std::string_view STAT) { CPYEXP(IUNIT, STAT, ExpChange{}); }

void CPYEXP(int& IUNIT, std::string_view STAT, const ExpChange& CHANGE, std::string* BACKUP) {
  // The whole change is made under the lock, on the file as it now stands
  // (another run's change made meanwhile is in it and is carried over).
  ChangeLock lock(IUNIT);
  const std::string name(trimmed(unit_name(IUNIT)));
  const std::string access = unit_access(IUNIT);
  const std::string file = replaced_file(name);
  const std::string stem = name_stem(file);
  const std::string copy = stem + "NEW";

  // A copy left by an interrupted run is out of date: start afresh.
  remove_left_copy(copy);
  step("start");

  struct stat old {};
  if (::stat(file.c_str(), &old) != 0) copy_failed("the experiment file cannot be found", name, errno, IUNIT);
  // The copy is created exclusively (nothing standing under its name, a link
  // planted there, is ever written through) and written only through the
  // descriptor that created it.  It is the run's temporary file until it
  // takes the experiment's name: a stop or a signal removes it, and nothing
  // that stands under its name meanwhile is written, cut or removed.  It is
  // readable by its owner only until it has the old file's owner, group and
  // permissions, before any data is in it.
  FREEUNIT(copy_unit);
  OpenSpec opts;
  opts.status = FileStatus::New;
  opts.access = Access::Direct;
  opts.form = Form::Formatted;
  opts.recl = EXP_RECL;
  opts.temporary = true;
  opts.owner_only = true;
  if (int ios = 0; OPEN(copy_unit, copy, opts, &ios) != 0)
    copy_failed("the copy " + copy + " could not be created", name, ios, IUNIT);
  take_over(unit_descriptor(copy_unit), old);
  // The copy unit is indexed only when a change is made to the copy.
  auto close_copy = [&](std::string_view stat) {
    CLSEXP(copy_unit, stat);
    int ios = 0;
    if (unit_is_open(copy_unit)) CLOSE(copy_unit, stat, &ios);
  };
  // Until the copy is complete and flushed, any failure (a full disk, a stop
  // inside the change) removes the copy and leaves the old file as it was.
  try {
    step("copy opened");
    // The copy is made in one pass over the records the index of the old
    // file holds: the version record first (a file without one is version
    // 0), then every live record in key order, each as WRITEXP would write
    // it.  Of a key found more than once only the copy the readers use, the
    // first in key order, is carried over.  The copy takes the name only when
    // whole and on the disk, so it is written in a few large pieces.  A
    // change is made to the copy as a whole: its records are then kept in
    // memory, indexed from them as made, and written at once after it.
    const bool whole = static_cast<bool>(CHANGE);
    std::string records;
    records.reserve(whole ? static_cast<std::size_t>(old.st_size) + EXP_RECL : COPY_PIECE + EXP_RECL);
    int written = 0;
    auto write_out = [&] {
      WRITE_RECS(copy_unit, written + 1, records, "(3A)");
      written += static_cast<int>(records.size() / EXP_RECL);
      records.clear();
    };
    bool has_end = false;
    auto add = [&](std::string_view key, std::string_view text) {
      append_record(records, key, stored_text(text), EXP_RECL);
      has_end = has_end || key == END_KEY;
      if (!whole && records.size() >= COPY_PIECE) write_out();
    };
    std::string text(EXP_TEXTLEN, ' ');
    if (REDEXP(IUNIT, VERSION_KEY, text) != 0) WRITE_TEXT(text, "(I5)", {0});
    add(VERSION_KEY, text);
    if (access == "DIRECT") {
      std::string_view last;
      ISWALK(IUNIT, [&](std::string_view record) {
        const std::string_view key = record.substr(0, 12);
        if (!is_blank(key) && key != last && key != VERSION_KEY) add(key, record.substr(12, EXP_TEXTLEN));
        last = key;
        step("record copied");
      });
    }
    if (whole) {
      ISLOAD(copy_unit, std::move(records));
      CHANGE(copy_unit);
      step("change applied");
      has_end = REDEXP(copy_unit, END_KEY, text) == 0;
    }

    if (!has_end) {
      CLSEXP(IUNIT, "KEEP");
      close_copy("DELETE");
      WRITE(TERMINAL_OUT, "(A)", {" **** FATAL ERROR - copy of experiment file failed ****"});
      ERRSTP(1, IUNIT, "the copy has no end record");
    }
    if (whole)
      ISFLUSH(copy_unit);
    else
      write_out();
    step("records copied");
  } catch (...) {
    if (unit_is_open(copy_unit)) {
      close_copy("DELETE");
      WRITE(TERMINAL_OUT, "(3A)", {" The experiment file ", name, " is unchanged"});
    }
    throw;
  }

  if (const int e = FLUSH(copy_unit, true); e != 0) {
    CLSEXP(IUNIT, "KEEP");
    close_copy("DELETE");
    copy_failed("the copy " + copy + " could not be written", name, e, IUNIT);
  }
  step("copy flushed");
  // The copy stays open, the run's own file, until it has taken the name.
  if (ISINDX(copy_unit)) ISFREE(copy_unit);
  CLSEXP(IUNIT, "KEEP");
  step("files closed");
  // From here on a failure removes the copy (where its name still leads to
  // it) and the old file keeps its name.
  auto fail = [&](const std::string& what, int error, std::string_view why = {}) {
    int ios = 0;
    CLOSE(copy_unit, "DELETE", &ios);
    copy_failed(what, name, error, IUNIT, why);
  };

  std::string backup;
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
    if (number < 0)
      fail("no free backup name " + backup_name(stem, 0) + " to " + backup_name(stem, 255), 1,
           "every backup name is taken");
    backup = backup_name(stem, number);
    if (const int e = keep_backup(file, backup, old); e != 0) fail("the old file could not be kept as " + backup, e);
    step("backup kept");
  }

  // Said before the copy takes the file's place: the owner (and group) that
  // the run could not give it.
  if (struct stat now {}; ::fstat(unit_descriptor(copy_unit), &now) == 0 &&
                          (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    WRITE(TERMINAL_OUT, "(A)",
          {" **** The rewritten file " + name + " belongs to user " + std::to_string(now.st_uid) + ", group " +
           std::to_string(now.st_gid) + " (before: user " + std::to_string(old.st_uid) + ", group " +
           std::to_string(old.st_gid) + ") ****"});
  }
  // Only the copy this run made takes the name, and only while its name
  // still leads to it.
  bool renamed = false;
  const int e = put_in_place(copy_unit, file, &renamed);
  if (e != 0 && !renamed) {
    // Undo the backup: the old file keeps its name.
    if (!backup.empty()) std::remove(backup.c_str());
    // A copy whose name leads elsewhere is reported as missing.
    const bool gone = e == IOS_TEMP_REPLACED || e == ENOENT;
    fail("the copy " + copy + " could not replace the old file", gone ? ENOENT : e,
         gone ? "the copy's name no longer leads to the copy this run made" : std::string_view{});
  }
  if (e != 0) {
    // The copy has taken the name, but the folder entry may not last: say so
    // rather than go on as if the file were safely on the disk.
    int ios = 0;
    CLOSE(copy_unit, "KEEP", &ios);
    WRITE(TERMINAL_OUT, "(3A)", {" **** FATAL ERROR - the folder of ", name, " could not be written to the disk ****"});
    WRITE(TERMINAL_OUT, "(3A)", {" The experiment file ", name, " holds the new records"});
    ERRSTP(e, IUNIT);
  }
  step("copy in place");
  {
    int ios = 0;
    CLOSE(copy_unit, "KEEP", &ios);
  }
  // The old file's other names (hard links) still lead to the old content.
  if (old.st_nlink > 1)
    WRITE(TERMINAL_OUT, "(3A)", {" **** ", name,
                                 " had other names (hard links): the rewritten file no longer shares its content with"
                                 " them ****"});
  if (BACKUP) *BACKUP = backup;

  int ios = 0;
  OPNEXP("SHARED", "KEEP", name, IUNIT, ios);
  if (ios != 0) exp_open_failed(name, ios, IUNIT);
  step("reopened");
}

void replace_records(int IUNIT, std::string_view FAMILY, const ExpRecords& RECORDS) {
  // Compared and changed under the lock, with the file as it now stands:
  // another run's change made meanwhile is kept beside this one.
  ChangeLock lock(IUNIT);
  std::vector<std::string> keys;
  bool changed = false;
  std::string text(EXP_TEXTLEN, ' ');
  for (const auto& [key, value] : RECORDS) {
    keys.push_back(fixed_text(key, 12));
    if (REDEXP(IUNIT, keys.back(), text) != 0 || text != fixed_text(value, EXP_TEXTLEN)) changed = true;
  }
  // The family's records now in the file that RECORDS does not hold.
  std::vector<std::string> gone;
  for (const auto& record : prefix_records(IUNIT, FAMILY))
    if (std::find(keys.begin(), keys.end(), record.first) == keys.end()) gone.push_back(record.first);
  if (!changed && gone.empty()) return;

  int unit = IUNIT;
  CPYEXP(unit, "DELETE", [&](int copy) {
    for (const auto& [key, value] : RECORDS) WRITEXP(copy, key, value);
    for (const std::string& key : gone) {
      std::string del = "DELETE";
      REDEXP(copy, key, del);
    }
  });
  if (unit != IUNIT) ERRSTP(1, IUNIT, "the experiment file came back on another unit");
}

}  // namespace torv
