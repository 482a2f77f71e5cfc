#include "runtime/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "runtime/stop.h"
#include "runtime/text.h"

namespace torv {

namespace {

constexpr int MAX_UNITS = 1000;
constexpr std::size_t WRITE_BUFFER = 1 << 16;
constexpr std::size_t READ_BUFFER = 1 << 16;

// Error numbers of the unit layer itself (system errors are errno values).
constexpr int IOERR_NOT_OPEN = 5001;
constexpr int IOERR_SHORT_RECORD = IOS_SHORT_RECORD;
constexpr int IOERR_BAD_UNIT = 5003;
constexpr int IOERR_WRONG_ACCESS = 5004;
constexpr int IOERR_ALREADY_OPEN = 5005;
constexpr int IOERR_BAD_MARKER = IOS_BAD_MARKER;

struct Unit {
  std::string name;
  int fd = -1;
  // The run's own file of an atomic or temporary unit, until it is put in
  // place or removed (see the registry below); -1 for any other unit.
  int temp_slot = -1;
  // The file the unit has open, as its open found it: its name is removed
  // only while it leads to this file, which is told without asking the open
  // file again.
  dev_t dev = 0;
  ino_t ino = 0;
  OpenSpec opts;
  std::string last_layout;
  // Sequential output waiting to be written; the signal handler writes it out.
  std::unique_ptr<char[]> wbuf;
  volatile std::size_t wlen = 0;
  // Nothing written since FLUSH with DURABLE put the data on the disk.
  bool durable = false;
  // Sequential input read ahead.
  std::string rbuf;
  std::size_t rpos = 0;
  bool at_eof = false;
  // A regular input: its size at the open (-1: no bound), and the bytes read
  // from it since the open or the last rewind.
  long long size_found = -1;
  long long consumed = 0;
};

std::array<Unit*, MAX_UNITS> g_units{};
std::istream* g_term_in = nullptr;
std::ostream* g_term_out = nullptr;
std::string g_term_layout;
int g_term_errno = 0;  // the error of the last terminal write that failed

std::istream& term_in() { return g_term_in ? *g_term_in : std::cin; }
std::ostream& term_out() { return g_term_out ? *g_term_out : std::cout; }

Unit* find_unit(int unit) {
  if (unit < 0 || unit >= MAX_UNITS) return nullptr;
  return g_units[static_cast<std::size_t>(unit)];
}

// Holds back the signals that end a run (interrupt, termination, hang-up)
// while alive: a step of several calls is then made whole before a handler
// runs.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    active_ = ::sigprocmask(SIG_BLOCK, &ending, &old_) == 0;
  }
  ~SignalsHeld() {
    if (active_) ::sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  bool active_ = false;
  sigset_t old_{};
};

// The run's own files not yet put in place or removed: the name each was
// created under and the identity (device, inode) of the file created, kept
// where a signal handler can read them without allocating.  A slot is
// filled before it is marked used, and unmarked only after its file is
// renamed or removed.  A name is removed, or renamed, only while it still
// leads to the file created: whatever another process put there stays.
constexpr int MAX_TEMPS = 64;
constexpr std::size_t TEMP_NAME_MAX = 4096;
struct TempSlot {
  char name[TEMP_NAME_MAX];
  dev_t dev;
  ino_t ino;
  volatile std::sig_atomic_t used;
};
TempSlot g_temps[MAX_TEMPS];
unsigned g_temp_serial = 0;

// True when NAME itself (a link is not followed) is the file DEV, INO; errno
// tells a name that cannot be looked at from another file (0).
// Async-signal-safe.
bool names_file(const char* name, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::lstat(name, &st) != 0) return false;
  errno = 0;
  return st.st_dev == dev && st.st_ino == ino;
}

// 0 when NAME is the file DEV, INO; OTHER when it is another file or none;
// the system's error number when it cannot be looked at.
int check_name(const char* name, dev_t dev, ino_t ino, int other) {
  if (names_file(name, dev, ino)) return 0;
  return errno == 0 || errno == ENOENT ? other : errno;
}

// Removes NAME while it is the file DEV, INO.  Returns 0 or the error of the
// removal.  Async-signal-safe.
int remove_if_file(const char* name, dev_t dev, ino_t ino) {
  if (!names_file(name, dev, ino)) return 0;
  return ::unlink(name) == 0 ? 0 : errno;
}

// The run's own file SLOT is no longer one: put in place, or kept.
void forget_own(int slot) {
  if (slot >= 0 && slot < MAX_TEMPS) g_temps[slot].used = 0;
}

// Removes the name of the run's own file SLOT while it leads to that file,
// and forgets it; nothing for a slot not in use.  Async-signal-safe.
void remove_own(int slot) {
  if (slot < 0 || slot >= MAX_TEMPS || !g_temps[slot].used) return;
  const TempSlot& t = g_temps[slot];
  remove_if_file(t.name, t.dev, t.ino);
  forget_own(slot);
}

int temp_slot_of(const std::string& name) {
  for (int k = 0; k < MAX_TEMPS; ++k)
    if (g_temps[k].used && name == g_temps[k].name) return k;
  return -1;
}

// Creates NAME, exclusively and not through a link, open for reading and
// writing with MODE (ST its state), and registers it with the identity of
// the file created in one step: the signals that end a run wait meanwhile,
// so that none finds the file made and not registered.  Returns the
// descriptor, SLOT its registration, or -1 with errno, nothing made.
int create_own(const std::string& name, mode_t mode, int& slot, struct stat& st) {
  slot = -1;
  int k = 0;
  while (k < MAX_TEMPS && g_temps[k].used) ++k;
  if (name.size() >= TEMP_NAME_MAX || k == MAX_TEMPS) {
    errno = name.size() >= TEMP_NAME_MAX ? ENAMETOOLONG : EMFILE;
    return -1;
  }
  int fd = -1, err = 0;
  {
    const SignalsHeld held;
    fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) {
      err = errno;
    } else if (::fstat(fd, &st) != 0) {
      // The file cannot be told from another under its name: made a moment
      // ago, it goes again at once.
      err = errno;
      ::unlink(name.c_str());
      ::close(fd);
      fd = -1;
    } else {
      TempSlot& t = g_temps[k];
      std::memcpy(t.name, name.c_str(), name.size() + 1);
      t.dev = st.st_dev;
      t.ino = st.st_ino;
      std::atomic_signal_fence(std::memory_order_release);
      t.used = 1;
      slot = k;
    }
  }
  errno = err;
  return fd;
}

std::string folder_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

// The name of the SERIAL-th temporary file of this run beside FILE:
// FILE.<pid>-<serial>.tmp, or, where that name would be longer than the
// folder allows a name to be although FILE's own name fits, the hidden
// .<start of FILE's name>.<pid>-<serial>.tmp cut to the limit.
std::string temp_name(const std::string& file, unsigned serial) {
  const std::string tail = "." + std::to_string(::getpid()) + "-" + std::to_string(serial) + ".tmp";
  const std::size_t slash = file.rfind('/');
  const std::size_t base_at = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t base_len = file.size() - base_at;
  const long limit = ::pathconf(folder_of(file).c_str(), _PC_NAME_MAX);
  const auto max = static_cast<std::size_t>(limit);
  // A limit too small for the dot, one character and the tail keeps the plain
  // name (and its error), as does a name that is too long itself.
  if (limit <= 0 || base_len + tail.size() <= max || base_len > max || max <= tail.size() + 1) return file + tail;
  return file.substr(0, base_at) + "." + file.substr(base_at, max - tail.size() - 1) + tail;
}

// Creates the run's own file of a unique name beside FILE (create_own, mode
// 0644); TEMP receives its name.
int create_temp(const std::string& file, std::string& temp, int& slot) {
  struct stat st {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = temp_name(file, ++g_temp_serial);
    const int fd = create_own(temp, 0644, slot, st);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Puts the run's own file SLOT, open on FD, in place of FILE: writes it to
// the disk (unless ON_DISK says it is there), checks that FILE still leads
// to the file open on HELD (HELD -1: whatever stands there) and the slot's
// name to the file created, renames it over FILE and writes the folder to
// the disk.  Returns 0, IOS_REPLACED, IOS_TEMP_REPLACED or the system's
// error number.  A failure before the rename removes the file (while its
// name leads to it); RENAMED tells one after it, of the folder alone.
int place_own(int slot, int fd, const std::string& file, int held, bool on_disk, bool* renamed) {
  if (renamed) *renamed = false;
  if (slot < 0 || slot >= MAX_TEMPS || !g_temps[slot].used) return EINVAL;
  const TempSlot& t = g_temps[slot];
  int err = on_disk || ::fsync(fd) == 0 ? 0 : errno;
  // Checked as late as can be: from here to the rename nothing is written.
  if (err == 0 && held >= 0) {
    struct stat st {};
    err = ::fstat(held, &st) != 0 ? errno : check_name(file.c_str(), st.st_dev, st.st_ino, IOS_REPLACED);
  }
  if (err == 0) err = check_name(t.name, t.dev, t.ino, IOS_TEMP_REPLACED);
  if (err == 0 && ::rename(t.name, file.c_str()) != 0) err = errno;
  if (err != 0) {
    remove_own(slot);
    return err;
  }
  forget_own(slot);
  if (renamed) *renamed = true;
  return sync_folder(file);
}

const char* error_text(int code) {
  switch (code) {
    case IOS_EOF: return "end of file";
    case IOERR_NOT_OPEN: return "unit is not open";
    case IOERR_SHORT_RECORD: return "record is shorter than the record length";
    case IOERR_BAD_UNIT: return "unit number out of range";
    case IOERR_WRONG_ACCESS: return "transfer does not fit the unit's access";
    case IOERR_ALREADY_OPEN: return "file is already open on another unit";
    case IOERR_BAD_MARKER: return "damaged record marker";
    case IOS_NOT_REGULAR: return "not a regular file";
    case IOS_REPLACED: return "the name leads to another file, or to none";
    case IOS_LONG_LINE: return "line too long";
    case IOS_NO_LINE_END: return "line too long, with no line end";
    case IOS_PAST_SIZE: return "file reads past its size";
    case IOS_TEMP_REPLACED: return "its temporary file was replaced under its name";
    case IOERR_BAD_LAYOUT: return "bad layout";
    case IOERR_BAD_VALUE: return "bad value in a field";
    case IOERR_ITEM_KIND: return "item does not fit its field";
    default: return code > 0 ? std::strerror(code) : "error";
  }
}

// The input/output diagnostic of error CODE of OP on UNIT.
IoAbort io_failure(int code, const char* op, int unit, const std::string& transfer, const std::string& detail) {
  IoAbort a;
  a.operation = op;
  a.error = detail.empty() ? error_text(code) : std::string(error_text(code)) + ": " + detail;
  a.unit = unit;
  a.code = code;
  a.transfer = transfer;
  if (unit == TERMINAL_IN || unit == TERMINAL_OUT) {
    a.file = unit == TERMINAL_IN ? "(standard input)" : "(standard output)";
    a.layout = g_term_layout;
  } else if (Unit* u = find_unit(unit)) {
    a.file = u->name;
    a.layout = u->last_layout;
  }
  return a;
}

// Reports a status: into IOS when the caller handles it, else as the
// input/output diagnostic that ends the run.
int report(int code, int* ios, const char* op, int unit, const std::string& transfer,
           const std::string& detail = {}) {
  if (ios) {
    *ios = code;
    return code;
  }
  if (code == 0) return 0;
  throw io_failure(code, op, unit, transfer, detail);
}

int flush_buffer(Unit& u) {
  if (u.wlen == 0) return 0;
  const std::size_t n = u.wlen;
  u.wlen = 0;
  return write_all(u.fd, u.wbuf.get(), n) ? 0 : errno;
}

int buffered_write(Unit& u, const char* data, std::size_t n) {
  u.durable = false;
  if (u.wlen + n > WRITE_BUFFER) {
    if (int e = flush_buffer(u)) return e;
    if (n > WRITE_BUFFER) return write_all(u.fd, data, n) ? 0 : errno;
  }
  std::memcpy(u.wbuf.get() + u.wlen, data, n);
  u.wlen = u.wlen + n;
  return 0;
}

// Characters after a line's bound that are looked through for its end before
// the input is taken to hold no lines of text.
constexpr std::size_t LINE_SKIP = std::size_t{1} << 16;

// A line being read, bounded to MAX characters (0: any length): characters
// after the MAX-th are dropped while they are blanks (or the carriage return
// of a line end), and any other one makes the line too long.
struct LineBound {
  std::size_t max;
  std::size_t past = 0;  // characters met after the bound
  bool too_long = false;

  // Adds the N characters at P, none of them a line end, to LINE.  False once
  // the line has run on LINE_SKIP characters after its bound.
  bool add(std::string& line, const char* p, std::size_t n) {
    std::size_t k = n;
    if (max > 0) {
      k = std::min(n, line.size() < max ? max - line.size() : 0);
      for (std::size_t i = k; i < n; ++i) too_long = too_long || (p[i] != ' ' && p[i] != '\r');
      past += n - k;
    }
    line.append(p, k);
    return past <= LINE_SKIP;
  }
  // The status of a line read to its end.
  int status() const { return too_long ? IOS_LONG_LINE : 0; }
};

// Next line of a sequential file, without its line end (LF or CR LF).  A last
// line without a line end still counts.  Returns 0, IOS_EOF or an error
// number: the line's bound and, for a regular input, its size are those of
// the unit (OpenSpec::max_line, OpenSpec::regular).
int read_line(Unit& u, std::string& line) {
  line.clear();
  LineBound bound{static_cast<std::size_t>(std::max(u.opts.max_line, 0))};
  for (;;) {
    if (u.size_found >= 0 && u.consumed > u.size_found) return IOS_PAST_SIZE;
    if (u.rpos >= u.rbuf.size()) {
      if (u.at_eof) return line.empty() ? IOS_EOF : bound.status();
      // A regular input is read no further than one byte past its size.
      std::size_t want = READ_BUFFER;
      if (u.size_found >= 0)
        want = static_cast<std::size_t>(std::min<long long>(READ_BUFFER, u.size_found - u.consumed + 1));
      u.rbuf.resize(want);
      ssize_t r;
      do {
        r = ::read(u.fd, u.rbuf.data(), want);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return errno;
      u.rbuf.resize(static_cast<std::size_t>(r));
      u.rpos = 0;
      u.consumed += r;
      if (r == 0) {
        u.at_eof = true;
        continue;
      }
      if (u.size_found >= 0 && u.consumed > u.size_found) return IOS_PAST_SIZE;
    }
    const std::size_t nl = u.rbuf.find('\n', u.rpos);
    const std::size_t end = nl == std::string::npos ? u.rbuf.size() : nl;
    const bool going = bound.add(line, u.rbuf.data() + u.rpos, end - u.rpos);
    u.rpos = nl == std::string::npos ? end : nl + 1;
    if (nl != std::string::npos) break;
    if (!going) return IOS_NO_LINE_END;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return bound.status();
}

// Next line of the terminal input, bounded to TERMINAL_LINE characters: 0,
// IOS_EOF at the end of the input, a line's bound passed (IOS_LONG_LINE,
// IOS_NO_LINE_END), or the system's error number of a failed read of
// standard input (a read that is interrupted is made again, the line going
// on where it stopped).
int term_read_line(std::string& line) {
  term_out().flush();
  std::istream& in = term_in();
  // Standard input is read through the C library's stream, which keeps the
  // error of a failed read apart from the end of the input.
  const bool stdio = &in == &std::cin;
  line.clear();
  LineBound bound{TERMINAL_LINE};
  bool any = false;  // a character of the line has been read
  for (;;) {
    errno = 0;
    const std::istream::int_type c = in.get();
    if (c == std::istream::traits_type::eof()) {
      const int err = errno;
      const bool failed = stdio && std::ferror(stdin);
      in.clear();
      if (failed) {
        std::clearerr(stdin);
        if (err == EINTR) continue;
        return err != 0 ? err : EIO;
      }
      if (!any) return IOS_EOF;
      break;  // the last line, without a line end
    }
    if (c == '\n') break;
    any = true;
    const char ch = std::istream::traits_type::to_char_type(c);
    if (!bound.add(line, &ch, 1)) return IOS_NO_LINE_END;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return bound.status();
}

class UnitSource : public RecordSource {
 public:
  explicit UnitSource(Unit* u) : u_(u) {}
  bool next(std::string& record) override {
    const int st = u_ ? read_line(*u_, record) : term_read_line(record);
    if (st > 0) status = st;
    return st == 0;
  }
  int status = 0;

 private:
  Unit* u_;
};

std::string transfer_kind(const Unit* u, bool write, bool formatted) {
  std::string t = formatted ? "formatted " : "unformatted ";
  if (!u)
    t += "sequential (terminal) ";
  else if (u->opts.access == Access::Direct)
    t += "direct-access ";
  else
    t += "sequential ";
  t += write ? "write" : "read";
  return t;
}

}  // namespace

int open_regular(std::string_view file, int flags, int& fd, struct stat* st, mode_t mode) {
  const std::string name(file);
  struct stat own {};
  struct stat& found = st ? *st : own;
  fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    const int err = errno;
    // A file of another kind that cannot even be opened (a socket) is
    // refused as what it is, not by the error of the open.
    if (::stat(name.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
      return S_ISDIR(found.st_mode) ? EISDIR : IOS_NOT_REGULAR;
    return err;
  }
  int err = 0;
  if (::fstat(fd, &found) != 0)
    err = errno;
  else if (!S_ISREG(found.st_mode))
    err = S_ISDIR(found.st_mode) ? EISDIR : IOS_NOT_REGULAR;
  if (err != 0) {
    ::close(fd);
    fd = -1;
    return err;
  }
  // Reads and writes of the file itself wait as usual.
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return 0;
}

OpenSpec text_input(int max_line) {
  OpenSpec opts;
  opts.status = FileStatus::Old;
  opts.readonly = true;
  opts.regular = true;
  opts.max_line = max_line;
  return opts;
}

int OPEN(int unit, std::string_view file, const OpenSpec& opts, int* ios) {
  const std::string transfer = "open";
  if (unit < 0 || unit >= MAX_UNITS || unit == TERMINAL_IN || unit == TERMINAL_OUT)
    return report(IOERR_BAD_UNIT, ios, "OPEN", unit, transfer);
  const std::string name(trimmed(file));
  if (unit_is_open(unit)) CLOSE(unit, "KEEP", nullptr);
  for (int k = 0; k < MAX_UNITS; ++k) {
    const Unit* other = g_units[static_cast<std::size_t>(k)];
    if (other && other->name == name && opts.status != FileStatus::Scratch)
      return report(IOERR_ALREADY_OPEN, ios, "OPEN", unit, transfer, name);
  }
  int flags = O_CLOEXEC;
  switch (opts.status) {
    case FileStatus::Old: break;
    case FileStatus::New: flags |= O_CREAT | O_EXCL; break;
    case FileStatus::Unknown: flags |= O_CREAT; break;
    case FileStatus::Replace: flags |= O_CREAT | O_TRUNC; break;
    case FileStatus::Scratch: flags |= O_CREAT | O_TRUNC; break;
  }
  if (opts.access == Access::Append) flags |= O_APPEND;
  if (name.empty() && opts.status != FileStatus::Scratch)
    return report(ENOENT, ios, "OPEN", unit, transfer, "empty file name");
  const bool atomic = opts.atomic && !opts.readonly && opts.status != FileStatus::Old &&
                      opts.status != FileStatus::Scratch && opts.access != Access::Append;
  const bool temporary = opts.temporary && !atomic && !opts.readonly && opts.status == FileStatus::New &&
                         opts.access != Access::Append;
  std::string temp;
  int slot = -1;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  long long size_found = -1;
  if (opts.status == FileStatus::Scratch) {
    // A scratch file in the current folder has no name there: nothing that
    // stands in the folder is ever written through or removed for it.  Where
    // the file system cannot make a file without a name, it is created
    // exclusively under a new name and unlinked at once.
    fd = ::open(".", O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      fd = create_temp("torv_scratch_" + std::to_string(unit), temp, slot);
      remove_own(slot);
      slot = -1;
    }
    if (fd < 0) return report(errno, ios, "OPEN", unit, transfer, "scratch file");
  } else if (atomic) {
    // The final name is checked as the plain open would check it, so that a
    // file that could not be written is refused now rather than replaced.
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists && opts.status == FileStatus::New) return report(EEXIST, ios, "OPEN", unit, transfer, name);
    if (exists && S_ISDIR(st.st_mode)) return report(EISDIR, ios, "OPEN", unit, transfer, name);
    if (exists && ::access(name.c_str(), W_OK) != 0) return report(errno, ios, "OPEN", unit, transfer, name);
    fd = create_temp(name, temp, slot);
    if (fd < 0) return report(errno, ios, "OPEN", unit, transfer, name);
    // The new file keeps the permissions of the one it will replace.
    if (exists && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  } else if (temporary) {
    struct stat st {};
    fd = create_own(name, opts.owner_only ? 0600 : 0644, slot, st);
    if (fd < 0) return report(errno, ios, "OPEN", unit, transfer, name);
    dev = st.st_dev;
    ino = st.st_ino;
  } else {
    const mode_t mode = opts.owner_only ? 0600 : 0644;
    const int access = opts.readonly ? O_RDONLY : O_RDWR;
    if (opts.readonly) flags &= ~(O_CREAT | O_EXCL | O_TRUNC | O_APPEND);
    struct stat st {};
    // Only a regular file is opened where the caller asks for it, and
    // without waiting; any other file is opened as it is.
    auto open_file = [&](int open_flags) {
      if (opts.regular) return open_regular(name, open_flags, fd, &st, mode);
      fd = ::open(name.c_str(), open_flags, mode);
      if (fd < 0) return errno;
      return ::fstat(fd, &st) == 0 ? 0 : -errno;
    };
    int err = open_file(flags | access);
    // A file that may only be read is still opened, for reading.
    if ((err == EACCES || err == EROFS || err == EISDIR) && !opts.readonly && opts.status == FileStatus::Old)
      err = open_file((flags & ~O_CREAT) | O_RDONLY);
    if (err < 0) {
      // The file cannot be told from another under its name: a file made
      // here goes again at once, and nothing is done with it.
      err = -err;
      if (opts.status == FileStatus::New) ::unlink(name.c_str());
      ::close(fd);
    }
    if (err != 0) return report(err, ios, "OPEN", unit, transfer, name);
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return report(EISDIR, ios, "OPEN", unit, transfer, name);
    }
    dev = st.st_dev;
    ino = st.st_ino;
    size_found = static_cast<long long>(st.st_size);
  }
  auto* u = new Unit;
  u->name = opts.status == FileStatus::Scratch ? std::string() : name;
  u->fd = fd;
  u->dev = dev;
  u->ino = ino;
  u->opts = opts;
  u->opts.atomic = atomic;
  u->opts.temporary = temporary;
  u->temp_slot = slot;
  u->wbuf.reset(new char[WRITE_BUFFER]);
  if (opts.regular) u->size_found = size_found;
  g_units[static_cast<std::size_t>(unit)] = u;
  if (ios) *ios = 0;
  return 0;
}

namespace {

// Closes U (already taken out of the unit table): flushes it, and for an
// atomic unit kept, writes it to the disk and renames it into place.  A
// failure leaves the final file as it was; the unit's own file goes whatever
// happens, unless its name leads to another file by then.  Returns 0 or the
// error number.
int close_unit(Unit& u, bool del) {
  int err = 0;
  if (u.opts.atomic) {
    if (!del) err = flush_buffer(u);
    u.wlen = 0;
    if (del || err != 0)
      remove_own(u.temp_slot);
    else
      err = place_own(u.temp_slot, u.fd, u.name, -1, u.durable, nullptr);
    ::close(u.fd);  // the data are on the disk, or thrown away: nothing left to report
    u.fd = -1;
    return err;
  }
  err = flush_buffer(u);
  if (::close(u.fd) != 0 && err == 0) err = errno;
  u.fd = -1;
  // Only the file the unit has open is removed: whatever another process put
  // under its name meanwhile stays.
  if (del && !u.name.empty()) {
    const int e = remove_if_file(u.name.c_str(), u.dev, u.ino);
    if (err == 0) err = e;
  }
  forget_own(u.temp_slot);
  return err;
}

IoAbort close_failure(int unit, const Unit& u, int err) {
  return IoAbort{"CLOSE", error_text(err), unit, u.name, u.last_layout, "close", err};
}

}  // namespace

int CLOSE(int unit, std::string_view status, int* ios) {
  Unit* u = find_unit(unit);
  if (!u) {
    if (ios) *ios = 0;
    return 0;
  }
  g_units[static_cast<std::size_t>(unit)] = nullptr;
  const int err = close_unit(*u, text_eq(upper(status), "DELETE"));
  std::unique_ptr<Unit> owned(u);
  if (err) {
    if (ios) {
      *ios = err;
      return err;
    }
    throw close_failure(unit, *u, err);
  }
  if (ios) *ios = 0;
  return 0;
}

int REWIND(int unit, int* ios) {
  Unit* u = find_unit(unit);
  const std::string transfer = "rewind";
  if (!u) return report(IOERR_NOT_OPEN, ios, "REWIND", unit, transfer);
  if (u->opts.access == Access::Direct) return report(IOERR_WRONG_ACCESS, ios, "REWIND", unit, transfer);
  if (int e = flush_buffer(*u)) return report(e, ios, "REWIND", unit, transfer);
  if (::lseek(u->fd, 0, SEEK_SET) < 0) return report(errno, ios, "REWIND", unit, transfer);
  u->rbuf.clear();
  u->rpos = 0;
  u->at_eof = false;
  u->consumed = 0;
  return report(0, ios, "REWIND", unit, transfer);
}

bool unit_is_open(int unit) {
  if (unit == TERMINAL_IN || unit == TERMINAL_OUT) return true;
  return find_unit(unit) != nullptr;
}

std::string unit_name(int unit) {
  const Unit* u = find_unit(unit);
  return u ? u->name : std::string();
}

std::string unit_access(int unit) {
  if (unit == TERMINAL_IN || unit == TERMINAL_OUT) return "SEQUENTIAL";
  const Unit* u = find_unit(unit);
  if (!u) return {};
  return u->opts.access == Access::Direct ? "DIRECT" : "SEQUENTIAL";
}

int unit_recl(int unit) {
  const Unit* u = find_unit(unit);
  return u && u->opts.access == Access::Direct ? u->opts.recl : 0;
}

bool unit_writable(int unit) {
  if (unit == TERMINAL_OUT) return true;
  const Unit* u = find_unit(unit);
  if (!u) return false;
  const int flags = ::fcntl(u->fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

long long unit_size(int unit) {
  const Unit* u = find_unit(unit);
  struct stat st {};
  if (!u || ::fstat(u->fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

int unit_descriptor(int unit) {
  const Unit* u = find_unit(unit);
  return u ? u->fd : -1;
}

int put_in_place(int unit, std::string_view file, bool* renamed) {
  if (renamed) *renamed = false;
  Unit* u = find_unit(unit);
  if (!u || u->temp_slot < 0 || u->opts.atomic) return IOERR_NOT_OPEN;
  const std::string to(trimmed(file));
  bool moved = false;
  int err = flush_buffer(*u);
  if (err == 0)
    err = place_own(u->temp_slot, u->fd, to, -1, u->durable, &moved);
  else
    remove_own(u->temp_slot);
  u->temp_slot = -1;
  if (moved) {
    u->name = to;
    u->opts.temporary = false;
  }
  if (renamed) *renamed = moved;
  return err;
}

bool file_exists(std::string_view file) {
  struct stat st {};
  return ::stat(std::string(trimmed(file)).c_str(), &st) == 0;
}

std::string file_kind(std::string_view file) {
  struct stat st {};
  if (::stat(std::string(file).c_str(), &st) != 0) return "not a regular file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

namespace {

// Writes OUT to the terminal; 0, or the error number of the failed write.
// The stream keeps no error number of its own: the one the failed write left
// in errno names the cause (a full disk, a closed pipe), and is kept for the
// writes after it, which the failed stream refuses without a system call; EIO
// only where nothing set one.
int terminal_write(std::string_view out) {
  std::ostream& os = term_out();
  errno = 0;
  os << out;
  os.flush();
  if (os) return 0;
  if (errno != 0) g_term_errno = errno;
  return g_term_errno != 0 ? g_term_errno : EIO;
}

}  // namespace

int WRITE(int unit, std::string_view layout, const std::vector<WItem>& items, int* ios) {
  Unit* u = unit == TERMINAL_OUT ? nullptr : find_unit(unit);
  const std::string transfer = transfer_kind(u, true, true);
  if (unit != TERMINAL_OUT && !u) return report(IOERR_NOT_OPEN, ios, "WRITE", unit, transfer);
  if (u && u->opts.access == Access::Direct) return report(IOERR_WRONG_ACCESS, ios, "WRITE", unit, transfer);
  if (u) u->last_layout = layout; else g_term_layout = layout;
  Written w;
  try {
    w = layout_write(layout, items);
  } catch (const LayoutError& e) {
    return report(e.code, ios, "WRITE", unit, transfer, e.what());
  }
  std::string out;
  for (std::size_t i = 0; i < w.lines.size(); ++i) {
    out += w.lines[i];
    if (i + 1 < w.lines.size() || w.advance) out += '\n';
  }
  if (!u) {
    if (int e = terminal_write(out)) return report(e, ios, "WRITE", unit, transfer);
  } else if (int e = buffered_write(*u, out.data(), out.size())) {
    return report(e, ios, "WRITE", unit, transfer);
  }
  if (ios) *ios = 0;
  return 0;
}

int READ(int unit, std::string_view layout, const std::vector<RItem>& items, int* ios) {
  Unit* u = unit == TERMINAL_IN ? nullptr : find_unit(unit);
  const std::string transfer = transfer_kind(u, false, true);
  if (unit != TERMINAL_IN && !u) return report(IOERR_NOT_OPEN, ios, "READ", unit, transfer);
  if (u && u->opts.access == Access::Direct) return report(IOERR_WRONG_ACCESS, ios, "READ", unit, transfer);
  if (u) {
    u->last_layout = layout;
    if (int e = flush_buffer(*u)) return report(e, ios, "READ", unit, transfer);
  } else {
    g_term_layout = layout;
  }
  UnitSource src(u);
  int st = 0;
  try {
    st = layout_read(layout, src, items);
  } catch (const LayoutError& e) {
    return report(e.code, ios, "READ", unit, transfer, e.what());
  }
  if (src.status > 0) st = src.status;
  return report(st, ios, "READ", unit, transfer);
}

// The transfer kind is named only when there is something to report: these
// are called once per line of a page.
int WRITE_LINE(int unit, std::string_view text, int* ios) {
  Unit* u = unit == TERMINAL_OUT ? nullptr : find_unit(unit);
  int e = 0;
  if (unit != TERMINAL_OUT && !u) {
    e = IOERR_NOT_OPEN;
  } else if (u && u->opts.access == Access::Direct) {
    e = IOERR_WRONG_ACCESS;
  } else if (!u) {
    g_term_layout = "(A)";
    std::string out(text);
    out += '\n';
    e = terminal_write(out);
  } else {
    u->last_layout = "(A)";
    e = buffered_write(*u, text.data(), text.size());
    if (!e) e = buffered_write(*u, "\n", 1);
  }
  if (e) return report(e, ios, "WRITE", unit, transfer_kind(u, true, true));
  if (ios) *ios = 0;
  return 0;
}

int READ_LINE(int unit, std::string& line, int* ios) {
  Unit* u = find_unit(unit);
  int e = 0;
  if (!u) {
    e = IOERR_NOT_OPEN;
  } else if (u->opts.access == Access::Direct) {
    e = IOERR_WRONG_ACCESS;
  } else {
    u->last_layout = "(A)";
    e = flush_buffer(*u);
    if (!e) e = read_line(*u, line);
  }
  if (e) return report(e, ios, "READ", unit, transfer_kind(u, false, true));
  if (ios) *ios = 0;
  return 0;
}

namespace {

// Checks that UNIT is open for direct access and REC is a record number.
Unit* direct_unit(int unit, int rec, int* ios, const char* op, bool write, bool formatted, int& status) {
  Unit* u = find_unit(unit);
  const std::string transfer = transfer_kind(u, write, formatted);
  status = 0;
  if (!u) {
    status = report(IOERR_NOT_OPEN, ios, op, unit, transfer);
    return nullptr;
  }
  if (u->opts.access != Access::Direct || u->opts.recl <= 0) {
    status = report(IOERR_WRONG_ACCESS, ios, op, unit, transfer);
    return nullptr;
  }
  if (rec < 1) {
    status = report(EINVAL, ios, op, unit, transfer, "record number " + std::to_string(rec));
    return nullptr;
  }
  return u;
}

// Writes one whole record of U at OFF.  The record goes to the file in one
// pwrite, so that it is there whole or not at all; a short write is carried
// on to learn why it stopped.  When a record that was to lengthen the file
// fails, the part of it written is cut off again, so that the file keeps
// whole records.  Returns 0 or errno.
int write_record(Unit& u, const char* data, std::size_t n, off_t off) {
  u.durable = false;
  struct stat st {};
  const off_t size_before = ::fstat(u.fd, &st) == 0 ? st.st_size : -1;
  std::size_t done = 0;
  int err = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(u.fd, data + done, n - done, off + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (w == 0) {
      err = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  if (err != 0 && size_before >= 0 && off + static_cast<off_t>(n) > size_before)
    (void)::ftruncate(u.fd, size_before);
  return err;
}

// Reads exactly N bytes at OFF: 0, IOS_EOF when nothing is there, a short
// record error when the file ends inside the record, or errno.
int pread_exact(int fd, char* data, std::size_t n, off_t off) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, data + got, n - got, off + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return got == 0 ? IOS_EOF : IOERR_SHORT_RECORD;
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace

int WRITE_REC(int unit, int rec, std::string_view layout, const std::vector<WItem>& items, int* ios) {
  int st = 0;
  Unit* u = direct_unit(unit, rec, ios, "WRITE", true, true, st);
  if (!u) return st;
  const std::string transfer = transfer_kind(u, true, true);
  u->last_layout = layout;
  std::string line;
  try {
    line = layout_format(layout, items);
  } catch (const LayoutError& e) {
    return report(e.code, ios, "WRITE", unit, transfer, e.what());
  }
  line.resize(static_cast<std::size_t>(u->opts.recl), ' ');
  const off_t off = static_cast<off_t>(rec - 1) * u->opts.recl;
  return report(write_record(*u, line.data(), line.size(), off), ios, "WRITE", unit, transfer);
}

int READ_REC(int unit, int rec, std::string_view layout, const std::vector<RItem>& items, int* ios) {
  int st = 0;
  Unit* u = direct_unit(unit, rec, ios, "READ", false, true, st);
  if (!u) return st;
  const std::string transfer = transfer_kind(u, false, true);
  u->last_layout = layout;
  std::string record(static_cast<std::size_t>(u->opts.recl), ' ');
  const off_t off = static_cast<off_t>(rec - 1) * u->opts.recl;
  if (int e = pread_exact(u->fd, record.data(), record.size(), off))
    return report(e, ios, "READ", unit, transfer, "record " + std::to_string(rec));
  try {
    st = layout_read_text(layout, record, items);
  } catch (const LayoutError& e) {
    return report(e.code, ios, "READ", unit, transfer, e.what());
  }
  return report(st, ios, "READ", unit, transfer);
}

int READ_ALL_RECS(int unit, std::string& data, int* ios) {
  data.clear();
  int st = 0;
  Unit* u = direct_unit(unit, 1, ios, "READ", false, true, st);
  if (!u) return st;
  const std::string transfer = transfer_kind(u, false, true);
  const std::size_t recl = static_cast<std::size_t>(u->opts.recl);
  // The file is read in the size it has now, and no further: a file that
  // reads past it (one that grows while it is read, or a system file whose
  // size says 0) is refused, never read without bound.
  struct stat sb {};
  if (::fstat(u->fd, &sb) != 0) return report(errno, ios, "READ", unit, transfer, "record 1");
  data.resize(sb.st_size > 0 ? static_cast<std::size_t>(sb.st_size) : 0);
  std::size_t got = 0;
  int err = 0;
  char more[1 << 12];
  for (;;) {
    const bool in_place = got < data.size();
    char* to = in_place ? data.data() + got : more;
    const std::size_t n = in_place ? data.size() - got : sizeof more;
    const ssize_t r = ::pread(u->fd, to, n, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r <= 0) break;
    if (!in_place) {
      err = IOS_PAST_SIZE;
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  data.resize(got);
  if (err == IOS_PAST_SIZE)
    return report(err, ios, "READ", unit, transfer, "more than its " + std::to_string(got) + " bytes");
  const std::size_t whole = data.size() / recl * recl;
  if (err == 0 && whole != data.size()) err = IOERR_SHORT_RECORD;
  data.resize(whole);
  if (err != 0) return report(err, ios, "READ", unit, transfer, "record " + std::to_string(whole / recl + 1));
  return report(0, ios, "READ", unit, transfer);
}

namespace {

// Whole records DATA as records REC, REC + 1, ... of a direct-access unit, in
// one write; LAYOUT (formatted units) is what the diagnostic names.
int write_whole_records(int unit, int rec, std::string_view data, bool formatted, std::string_view layout,
                        int* ios) {
  int st = 0;
  Unit* u = direct_unit(unit, rec, ios, "WRITE", true, formatted, st);
  if (!u) return st;
  const std::string transfer = transfer_kind(u, true, formatted);
  if (formatted) u->last_layout = layout;
  if (data.size() % static_cast<std::size_t>(u->opts.recl) != 0)
    return report(IOERR_SHORT_RECORD, ios, "WRITE", unit, transfer, "data of no whole number of records");
  if (data.empty()) return report(0, ios, "WRITE", unit, transfer);
  const off_t off = static_cast<off_t>(rec - 1) * u->opts.recl;
  return report(write_record(*u, data.data(), data.size(), off), ios, "WRITE", unit, transfer);
}

}  // namespace

int WRITE_RECS(int unit, int rec, std::string_view data, std::string_view layout, int* ios) {
  return write_whole_records(unit, rec, data, true, layout, ios);
}

int WRITE_RAW(int unit, int rec, const void* data, std::size_t size, int* ios) {
  int st = 0;
  Unit* u = direct_unit(unit, rec, ios, "WRITE", true, false, st);
  if (!u) return st;
  const std::string transfer = transfer_kind(u, true, false);
  const std::size_t recl = static_cast<std::size_t>(u->opts.recl);
  if (size > recl) return report(IOERR_SHORT_RECORD, ios, "WRITE", unit, transfer, "data longer than the record");
  std::string record(recl, '\0');
  std::memcpy(record.data(), data, size);
  const off_t off = static_cast<off_t>(rec - 1) * u->opts.recl;
  return report(write_record(*u, record.data(), record.size(), off), ios, "WRITE", unit, transfer);
}

int WRITE_RAW_RECORDS(int unit, int rec, const void* data, std::size_t count, int* ios) {
  const int recl = unit_recl(unit);
  const std::size_t n = recl > 0 ? count * static_cast<std::size_t>(recl) : 0;
  return write_whole_records(unit, rec, std::string_view(static_cast<const char*>(data), n), false, {}, ios);
}

int READ_RAW(int unit, int rec, void* data, std::size_t size, int* ios) {
  int st = 0;
  Unit* u = direct_unit(unit, rec, ios, "READ", false, false, st);
  if (!u) return st;
  const std::string transfer = transfer_kind(u, false, false);
  const std::size_t recl = static_cast<std::size_t>(u->opts.recl);
  std::string record(recl, '\0');
  const off_t off = static_cast<off_t>(rec - 1) * u->opts.recl;
  if (int e = pread_exact(u->fd, record.data(), recl, off))
    return report(e, ios, "READ", unit, transfer, "record " + std::to_string(rec));
  std::memcpy(data, record.data(), std::min(size, recl));
  return report(0, ios, "READ", unit, transfer);
}

int WRITE_SEQ(int unit, const void* data, std::size_t size, int* ios) {
  Unit* u = find_unit(unit);
  const std::string transfer = transfer_kind(u, true, false);
  if (!u) return report(IOERR_NOT_OPEN, ios, "WRITE", unit, transfer);
  if (u->opts.access == Access::Direct) return report(IOERR_WRONG_ACCESS, ios, "WRITE", unit, transfer);
  if (size > 0x7fffffffu) return report(EFBIG, ios, "WRITE", unit, transfer);
  const auto marker = static_cast<std::uint32_t>(size);
  int e = buffered_write(*u, reinterpret_cast<const char*>(&marker), 4);
  if (!e) e = buffered_write(*u, static_cast<const char*>(data), size);
  if (!e) e = buffered_write(*u, reinterpret_cast<const char*>(&marker), 4);
  return report(e, ios, "WRITE", unit, transfer);
}

int READ_SEQ(int unit, std::vector<unsigned char>& record, int* ios) {
  Unit* u = find_unit(unit);
  const std::string transfer = transfer_kind(u, false, false);
  if (!u) return report(IOERR_NOT_OPEN, ios, "READ", unit, transfer);
  if (u->opts.access == Access::Direct) return report(IOERR_WRONG_ACCESS, ios, "READ", unit, transfer);
  if (int e = flush_buffer(*u)) return report(e, ios, "READ", unit, transfer);
  // Unformatted reads bypass the line buffer: take what it holds first.
  auto take = [&](char* dst, std::size_t n) -> int {
    std::size_t got = 0;
    while (got < n) {
      if (u->rpos < u->rbuf.size()) {
        const std::size_t k = std::min(n - got, u->rbuf.size() - u->rpos);
        std::memcpy(dst + got, u->rbuf.data() + u->rpos, k);
        u->rpos += k;
        got += k;
        continue;
      }
      const ssize_t r = ::read(u->fd, dst + got, n - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) return got == 0 ? IOS_EOF : IOERR_BAD_MARKER;
      got += static_cast<std::size_t>(r);
    }
    return 0;
  };
  std::uint32_t head = 0, tail = 0;
  if (int e = take(reinterpret_cast<char*>(&head), 4)) return report(e, ios, "READ", unit, transfer);
  // A damaged marker must not make us allocate more than the file still holds.
  struct stat st {};
  const off_t here = ::lseek(u->fd, 0, SEEK_CUR);
  if (::fstat(u->fd, &st) == 0 && here >= 0) {
    // A file whose size is below the place read to (cut meanwhile, or one
    // that gives no true size) holds only what was read ahead.
    const auto on_disk = static_cast<unsigned long long>(st.st_size > here ? st.st_size - here : 0);
    const auto left = on_disk + (u->rbuf.size() - u->rpos);
    if (static_cast<unsigned long long>(head) + 4 > left)
      return report(IOERR_BAD_MARKER, ios, "READ", unit, transfer, "record longer than the rest of the file");
  }
  record.resize(head);
  if (int e = take(reinterpret_cast<char*>(record.data()), head))
    return report(e == IOS_EOF ? IOERR_BAD_MARKER : e, ios, "READ", unit, transfer);
  if (int e = take(reinterpret_cast<char*>(&tail), 4))
    return report(e == IOS_EOF ? IOERR_BAD_MARKER : e, ios, "READ", unit, transfer);
  if (head != tail) return report(IOERR_BAD_MARKER, ios, "READ", unit, transfer);
  return report(0, ios, "READ", unit, transfer);
}

int FLUSH(int unit, bool durable) {
  if (unit == TERMINAL_OUT) {
    term_out().flush();
    return 0;
  }
  Unit* u = find_unit(unit);
  if (!u) return IOERR_NOT_OPEN;
  if (int e = flush_buffer(*u)) return e;
  if (durable && ::fsync(u->fd) != 0) return errno;
  u->durable = u->durable || durable;
  return 0;
}

int WRITE_TEXT(std::string& dst, std::string_view layout, const std::vector<WItem>& items, int* ios) {
  try {
    assign(dst, layout_format(layout, items));
  } catch (const LayoutError& e) {
    return report(e.code, ios, "WRITE", -1, "internal write", e.what());
  }
  if (ios) *ios = 0;
  return 0;
}

int READ_TEXT(std::string_view src, std::string_view layout, const std::vector<RItem>& items, int* ios) {
  int st = 0;
  try {
    st = layout_read_text(layout, src, items);
  } catch (const LayoutError& e) {
    if (ios) {
      *ios = e.code;
      return e.code;
    }
    IoAbort a{"READ", std::string(error_text(e.code)) + ": " + e.what(), -1, "(internal)", std::string(layout),
              "internal read of \"" + std::string(src) + "\"", e.code};
    throw a;
  }
  return report(st, ios, "READ", -1, "internal read");
}

void set_terminal(std::istream* in, std::ostream* out) {
  g_term_in = in;
  g_term_out = out;
  g_term_errno = 0;
}

std::vector<IoAbort> close_all_units() {
  std::vector<IoAbort> failed;
  for (int k = 0; k < MAX_UNITS; ++k) {
    Unit* u = g_units[static_cast<std::size_t>(k)];
    if (!u) continue;
    g_units[static_cast<std::size_t>(k)] = nullptr;
    std::unique_ptr<Unit> owned(u);
    // An atomic output still open was never completed: it is not put in place;
    // a temporary file goes with its unit.
    const bool discard = u->opts.atomic || u->opts.temporary;
    const int err = close_unit(*u, discard);
    if (err != 0 && !discard) failed.push_back(close_failure(k, *u, err));
  }
  for (int k = 0; k < MAX_TEMPS; ++k) remove_own(k);
  return failed;
}

void flush_units_for_signal() noexcept {
  for (Unit* u : g_units) {
    if (!u || u->fd < 0) continue;
    const std::size_t n = u->wlen;
    if (n > 0 && !u->opts.atomic) write_all(u->fd, u->wbuf.get(), n);
    ::close(u->fd);
  }
  for (int k = 0; k < MAX_TEMPS; ++k) remove_own(k);
}

std::string io_error_text(int code) { return error_text(code); }

void io_abort(int unit, bool write, int code, std::string_view detail) {
  const Unit* u = find_unit(unit);
  const bool formatted = !u || u->opts.form == Form::Formatted;
  throw io_failure(code != 0 ? code : EIO, write ? "WRITE" : "READ", unit, transfer_kind(u, write, formatted),
                   std::string(detail));
}

int create_beside(std::string_view file, std::string& temp) {
  int slot = -1;
  return create_temp(std::string(trimmed(file)), temp, slot);
}

int replace_checked(const std::string& temp, int fd, std::string_view file, int held, bool* renamed) {
  return place_own(temp_slot_of(temp), fd, std::string(trimmed(file)), held, false, renamed);
}

bool is_file_of(std::string_view file, int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return false;
  return names_file(std::string(trimmed(file)).c_str(), mine.st_dev, mine.st_ino);
}

int publish_temp_fd(int fd, const std::string& temp, std::string_view file) {
  const int err = replace_checked(temp, fd, file, -1);
  ::close(fd);  // the data are on the disk: the close has nothing left to report
  return err;
}

void discard_temp_fd(int fd, const std::string& temp) {
  remove_own(temp_slot_of(temp));
  ::close(fd);
}

int sync_folder(std::string_view file) {
  const int dfd = ::open(folder_of(std::string(file)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  int err = ::fsync(dfd) == 0 ? 0 : errno;
  // Some file systems cannot sync a folder; the rename itself has been done.
  if (err == EINVAL || err == EROFS) err = 0;
  ::close(dfd);
  return err;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void FREEUNIT(int& IUNIT) {
  if (IUNIT < 11 || IUNIT > 90) IUNIT = 11;
  while (unit_is_open(IUNIT)) ++IUNIT;
}

void ERRSTP(int IOS, int IUNIT, std::string_view WHY) {
  const std::string why = WHY.empty() ? error_text(IOS) : std::string(WHY);
  WRITE(TERMINAL_OUT, "(A,I4,A,I3,2A)", {" Runtime error number", IOS, " on unit", IUNIT, ": ", why});
  STOP(EXIT_REFUSED);
}

}  // namespace torv
