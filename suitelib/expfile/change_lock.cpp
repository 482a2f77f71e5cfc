#include "expfile/change_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// A wait for another run's change longer than this is said on the terminal.
constexpr auto LONG_WAIT = std::chrono::seconds(1);

struct Guard {
  int fd = -1;       // this run's own descriptor of the file the unit has open
  std::string name;  // the name the unit was opened with
  struct stat seen {};  // the file as this run last indexed or wrote it
  // The name as it stood when opened: a symbolic link (and where to) or the
  // file itself.  A run's change replaces the file the name leads to and
  // leaves the name as it is.
  bool link = false;
  std::string target;
};
std::map<int, Guard> guards;

// The files this run holds the exclusive lock on: a descriptor of the locked
// open file (a duplicate of its guard's, which may close first) and how many
// ChangeLocks hold it.
struct Held {
  dev_t dev;
  ino_t ino;
  int fd;
  int count;
};
std::vector<Held> held;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Same file, and nothing written to it since: a write changes the size or the
// modification time.  Within one tick of the clock a record rewritten in place
// may leave both as they were; such a rewrite keeps every key where it was,
// so an index taken before still finds every record.
bool same_state(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Held* held_of(const struct stat& st) {
  for (Held& h : held)
    if (h.dev == st.st_dev && h.ino == st.st_ino) return &h;
  return nullptr;
}

// Whether the wait in progress has been said.  A wait can go on over several
// locks (the file locked first may be replaced meanwhile, and the run then
// waits for the new one): it is said once, until a lock is had at once.
bool wait_said = false;

// The files whose file system refused a lock in this run (said once each).
std::set<std::string> unlocked_said;

// Says once per file that its file system refuses locks (ERR the error of
// the refusal), so that the user knows that runs at the same time are not
// protected from each other there.
void say_unlocked(const std::string& name, int err) {
  if (!unlocked_said.insert(name).second) return;
  WRITE(TERMINAL_OUT, "(A)",
        {" **** The file system of " + name + " refuses locks (" + io_error_text(err) +
         "): runs at the same time are not protected from each other on this file ****"});
}

// Takes the flock lock OP (LOCK_SH or LOCK_EX) on FD, waiting as long as
// another run holds it; a long wait is said once (wait_said).  False where the
// file system keeps no such locks (said once per file): the run then goes on
// as the only one.
bool take_lock(int fd, int op, const std::string& name) {
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(1);
  for (bool first = true;; first = false) {
    if (::flock(fd, op | LOCK_NB) == 0) {
      if (first) wait_said = false;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      say_unlocked(name, errno);
      return false;
    }
    if (!wait_said && std::chrono::steady_clock::now() - start >= LONG_WAIT) {
      WRITE(TERMINAL_OUT, "(3A)", {" **** Waiting for another run to finish its change of ", name, " ****"});
      wait_said = true;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Opens NAME read only (creating it with CREATE) and takes the lock OP on it,
// again and again until the file locked is the one under the name.  Returns
// the descriptor, or -1 with ERR the error of the open (open_regular: only a
// regular file is opened, without waiting); LOCKED tells whether it is locked
// (not where this run holds the lock already, or the file system has none).
int open_locked(const std::string& name, bool create, int op, bool& locked, int& err) {
  for (;;) {
    locked = false;
    int fd = -1;
    struct stat mine {};
    err = open_regular(name, O_RDONLY | (create ? O_CREAT : 0), fd, &mine);
    if (err != 0) return -1;
    if (held_of(mine)) return fd;
    locked = take_lock(fd, op, name);
    struct stat now {};
    if (!locked || (::stat(name.c_str(), &now) == 0 && same_file(now, mine))) return fd;
    // Replaced while this run waited: the file under the name now.
    ::close(fd);
  }
}

// The target of the symbolic link NAME ("" when it is none).
std::string link_target(const std::string& name) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(name, ec);
  return ec ? std::string() : target.string();
}

// Stops the run whose experiment file (the guard G of UNIT) was changed by
// something other than a run's change while the run had it open: cut short,
// damaged, or replaced by a link, a named pipe or a device.  It is no longer
// the experiment the run read, and nothing is stored in it; WHAT says what
// became of it.  Never taken for another run's change.
[[noreturn]] void changed_underneath(const Guard& g, const std::string& what) {
  ::flock(g.fd, LOCK_UN);
  WRITE(TERMINAL_OUT, "(A)",
        {" **** ERROR - While this run had " + controls_blanked(g.name) + " open, it " + what + " ****"});
  WRITE(TERMINAL_OUT, "(A)", {" It is no longer the experiment file this run read: nothing is stored in it"});
  STOP(EXIT_REFUSED);
}

// How the name of G no longer stands as a run's change leaves it (the file
// itself, or the same symbolic link): what it now is.  Empty when it stands
// as it did, or is gone.
std::string name_changed(const Guard& g) {
  struct stat st {};
  if (::lstat(g.name.c_str(), &st) != 0) return {};
  const bool link = S_ISLNK(st.st_mode);
  if (link && (!g.link || link_target(g.name) != g.target))
    return "a symbolic link to " + controls_blanked(link_target(g.name));
  if (!link && g.link) return "a file in place of its symbolic link to " + controls_blanked(g.target);
  return {};
}

// The 12-character keys of the records of UNIT's index (tombstones
// included), in record order.
std::string index_keys(int unit) {
  for (int s = 0; s < ISAM_SLOTS; ++s)
    if (isamtb.ISUNIT[s] == unit) return isamtb.KEYS[s];
  return {};
}

// What a change by something other than a run made of the file of G, which
// was indexed with the keys OLD and now, after NOW, holds the keys KEYS; empty
// when a run's change could have left it so.  A run writes whole records:
// in the same file it rewrites a record where it stands (with its own key, or
// as a tombstone) and appends new ones after the last; a file it puts in
// place is whole.  Either way the end record stays.
std::string not_a_store(const std::string& old, const std::string& keys, bool replaced) {
  if (!replaced) {
    if (keys.size() < old.size()) return "was cut short";
    for (std::size_t at = 0; at < old.size(); at += ISAM_KEYLEN) {
      const std::string_view before(old.data() + at, ISAM_KEYLEN), now(keys.data() + at, ISAM_KEYLEN);
      if (now != before && now != ISAM_TOMBSTONE)
        return "was overwritten: its record " + std::to_string(at / ISAM_KEYLEN + 1) +
               " no longer holds the record this run read";
    }
  }
  for (std::size_t at = 0; at < keys.size(); at += ISAM_KEYLEN)
    if (std::string_view(keys.data() + at, ISAM_KEYLEN) == "ZZZZZZZZZZZZ") return {};
  return replaced ? "was replaced by a file without an end record" : "lost its end record";
}

OpenSpec experiment_spec(bool create, bool readonly) {
  OpenSpec opts;
  opts.status = create ? FileStatus::Unknown : FileStatus::Old;
  opts.access = Access::Direct;
  opts.form = Form::Formatted;
  opts.recl = EXP_RECL;
  opts.readonly = readonly;
  opts.regular = true;
  return opts;
}

// The guard of UNIT when it is one of the unit's file as now open.
Guard* guard_of(int unit) {
  const auto it = guards.find(unit);
  if (it == guards.end()) return nullptr;
  if (it->second.name != trimmed(unit_name(unit))) {
    drop_guard(unit);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

int open_guarded(int unit, std::string_view name, bool create, bool readonly) {
  drop_guard(unit);
  const std::string file(trimmed(name));
  bool locked = false;
  // The run's own descriptor comes first: without it the run could neither
  // lock the file nor see another run's change, so the open fails with its
  // error (that of a file that is no regular file among them).
  int guard_error = 0;
  const int fd = open_locked(file, create, LOCK_SH, locked, guard_error);
  if (fd < 0) return guard_error;
  int ios = 0;
  OPEN(unit, file, experiment_spec(create, readonly), &ios);
  if (ios == 0) {
    Guard g;
    g.name = file;
    g.fd = fd;
    g.target = link_target(file);
    g.link = !g.target.empty();
    try {
      if (!ISINDX(unit)) STARTISAM(unit);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::fstat(fd, &g.seen);
    guards[unit] = g;
    if (locked) ::flock(fd, LOCK_UN);
    return 0;
  }
  ::close(fd);
  return ios;
}

void drop_guard(int unit) {
  const auto it = guards.find(unit);
  if (it == guards.end()) return;
  ::close(it->second.fd);
  guards.erase(it);
}

ChangeLock::ChangeLock(int unit) {
  Guard* g = guard_of(unit);
  if (!g) return;
  struct stat mine {};
  if (::fstat(g->fd, &mine) != 0) return;
  if (Held* h = held_of(mine)) {
    ++h->count;
    hold(mine);
    return;
  }
  for (;;) {
    if (!take_lock(g->fd, LOCK_EX, g->name)) return;
    struct stat now {};
    // A name that is gone leaves the open file as all there is.
    if (::stat(g->name.c_str(), &now) != 0 || same_file(now, mine)) break;
    // The file was replaced while this run had it open.  A run replaces it
    // by a whole regular file where the name leads, the name itself left as
    // it was; anything else is not another run's change.
    if (const std::string now_is = name_changed(*g); !now_is.empty())
      changed_underneath(*g, "was replaced by " + now_is);
    // Another run's: let go, and lock the file under the name.
    ::flock(g->fd, LOCK_UN);
    int fd = -1;
    const int err = open_regular(g->name, O_RDONLY, fd, &mine);
    // Gone meanwhile: the stat above then finds no name.
    if (err == ENOENT) continue;
    if (err == IOS_NOT_REGULAR || err == EISDIR) changed_underneath(*g, "was replaced by " + file_kind(g->name));
    if (err != 0) {
      // The file that stands under the name cannot be had: a change made on
      // the replaced one would be lost, or copied over the other run's.
      ERRSTP(err, unit, io_error_text(err) + " (" + g->name + " as another run left it)");
    }
    ::close(g->fd);
    g->fd = fd;
  }
  if (!same_state(mine, g->seen)) {
    // The unit is brought up to the file as it now stands: opened anew where
    // it is another file, and indexed anew.  What no run's change leaves (a
    // file cut short or damaged) stops the run before anything is read from
    // it or stored in it.
    const std::string name = g->name;
    const bool readonly = !unit_writable(unit);
    const bool replaced = !same_file(mine, g->seen);
    if (!replaced && mine.st_size < g->seen.st_size)
      changed_underneath(*g, "was cut short (to " + std::to_string(mine.st_size) + " bytes from " +
                                 std::to_string(g->seen.st_size) + ")");
    if (mine.st_size % EXP_RECL != 0)
      changed_underneath(*g, replaced ? "was replaced by a file of " + std::to_string(mine.st_size) +
                                            " bytes, no whole number of records"
                                      : "was damaged: its " + std::to_string(mine.st_size) +
                                            " bytes are no whole number of records");
    const std::string old_keys = replaced ? std::string() : index_keys(unit);
    ISFREE(unit);
    if (replaced) {
      int ios = 0;
      CLOSE(unit, "KEEP", &ios);
      OPEN(unit, name, experiment_spec(false, readonly), &ios);
      if (ios == IOS_NOT_REGULAR || ios == EISDIR) changed_underneath(*g, "was replaced by " + file_kind(name));
      if (ios != 0) {
        ::flock(g->fd, LOCK_UN);
        ERRSTP(ios, unit);
      }
    }
    STARTISAM(unit);
    if (const std::string what = not_a_store(old_keys, index_keys(unit), replaced); !what.empty())
      changed_underneath(*g, what);
    g->seen = mine;
  }
  const int fd = ::dup(g->fd);
  if (fd < 0) {
    // Nothing to hold the lock by: go on as the only run.
    ::flock(g->fd, LOCK_UN);
    return;
  }
  held.push_back({mine.st_dev, mine.st_ino, fd, 1});
  hold(mine);
}

void ChangeLock::hold(const struct stat& st) {
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  held_ = true;
}

ChangeLock::ChangeLock(std::string_view name) {
  bool locked = false;
  int err = 0;
  const int fd = open_locked(std::string(trimmed(name)), false, LOCK_EX, locked, err);
  struct stat mine {};
  if (fd >= 0 && locked && ::fstat(fd, &mine) == 0) {
    held.push_back({mine.st_dev, mine.st_ino, fd, 1});
    hold(mine);
  } else if (fd >= 0) {
    if (locked) ::flock(fd, LOCK_UN);
    ::close(fd);
  }
}

ChangeLock::~ChangeLock() {
  if (!held_) return;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->dev != dev_ || it->ino != ino_) continue;
    if (--it->count == 0) {
      ::flock(it->fd, LOCK_UN);
      ::close(it->fd);
      held.erase(it);
    }
    return;
  }
}

void note_own_change(int unit) {
  if (Guard* g = guard_of(unit)) ::fstat(g->fd, &g->seen);
}

}  // namespace torv
