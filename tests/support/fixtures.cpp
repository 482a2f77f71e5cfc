#include "support/fixtures.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "expfile/change_lock.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "torvtest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  old_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  // The files go with the folder, so the next test starts with none open.
  close_files();
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string exp_record(const std::string& key, const std::string& text) {
  return fixed_text(key, 12) + fixed_text(text, 68) + "\r\n";
}

void write_exp(const std::filesystem::path& file, const std::vector<Record>& records) {
  std::string bytes;
  for (const auto& [k, t] : records) bytes += exp_record(k, t);
  write_file(file, bytes);
}

std::vector<Record> read_exp(const std::filesystem::path& file) {
  const std::string bytes = read_file(file);
  std::vector<Record> out;
  for (std::size_t p = 0; p + 82 <= bytes.size(); p += 82)
    out.emplace_back(bytes.substr(p, 12), std::string(trimmed(bytes.substr(p + 12, 68))));
  return out;
}

std::map<std::string, std::string> live_records(const std::filesystem::path& file) {
  std::map<std::string, std::string> out;
  for (const auto& [key, text] : read_exp(file))
    if (key != ISAM_TOMBSTONE && !is_blank(key)) out.emplace(key, text);  // emplace keeps the first copy
  return out;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

Terminal::Terminal(const std::string& input) : in_(input) { set_terminal(&in_, &out_); }
Terminal::~Terminal() { set_terminal(nullptr, nullptr); }

int open_records(const std::string& file) {
  OpenSpec opts;
  opts.status = FileStatus::Old;
  opts.access = Access::Direct;
  opts.recl = EXP_RECL;
  int unit = 11;
  FREEUNIT(unit);
  OPEN(unit, file, opts);
  return unit;
}

namespace {
int copy_kill_at = -1;
int copy_steps = 0;
int copy_signal = SIGKILL;
}  // namespace

bool killed_at_copy_step(int step, const std::function<void()>& body, int sig) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) {
    copy_kill_at = step;
    copy_signal = sig;
    // A signal the programs catch ends the child as their handler does.
    if (sig != SIGKILL)
      std::signal(sig, [](int) {
        flush_units_for_signal();
        ::_exit(1);
      });
    cpyexp_step_hook = [](const char*) {
      if (copy_steps++ == copy_kill_at) ::kill(::getpid(), copy_signal);
    };
    try {
      Terminal quiet;
      body();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "waitpid failed";
    return false;
  }
  const bool killed = sig == SIGKILL ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                     : WIFEXITED(status) && WEXITSTATUS(status) == 1;
  EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "the run ended otherwise";
  return killed;
}

void close_files() {
  close_all_units();
  isamtb = ISAMTB{};
  // The experiment files' own descriptors go with their units.
  for (int unit = 0; unit < 1000; ++unit) drop_guard(unit);
}

RunStop expect_stop(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RunStop& s) {
    return s;
  }
  ADD_FAILURE() << "expected the run to stop";
  return {"<no stop>", -1};
}

BuiltRun run_built(const std::string& program, const std::string& args, const std::string& input,
                   const std::string& env, const std::filesystem::path& folder) {
  write_file("stdin.txt", input);
  const std::string here = std::filesystem::current_path().string() + "/";
  const std::string cmd = (folder.empty() ? std::string() : "cd '" + folder.string() + "' && ") + env +
                          "'" TORV_BINARY_DIR "/" + program + "' " + args + " < '" + here + "stdin.txt' > '" + here +
                          "stdout.txt' 2> '" + here + "stderr.txt'";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file("stdout.txt"), read_file("stderr.txt")};
}

int in_child(const std::function<bool()>& become, const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!become()) ::_exit(90);
    int status = 91;
    try {
      status = fn();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int as_ordinary_user(const std::function<int()>& fn) {
  std::filesystem::permissions(".", std::filesystem::perms::all);
  return in_child(
      [] {
        return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
      },
      fn);
}

std::string ordinary_user_prefix() {
  std::filesystem::permissions(".", std::filesystem::perms::all);
  return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

std::string torv_folder() { return TORV_SOURCE_DIR; }

std::string visible(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\r': out += "<CR>"; break;
      case '\n': out += "<LF>\n"; break;
      case '\a': out += "<BEL>"; break;
      case '\t': out += "<TAB>"; break;
      case '\0': out += "<NUL>"; break;
      default: out += c;
    }
  }
  return out;
}

std::string signed_zeros(const std::string& text) {
  std::string found;
  for (std::size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 1)) {
    const std::size_t end = text.find_first_not_of("0123456789.", at + 1);
    const std::string number = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (number.find('.') != std::string::npos && number.find_first_of("123456789") == std::string::npos &&
        number.find('0') != std::string::npos)
      found += (found.empty() ? "" : " ") + number;
  }
  return found;
}

std::string terminal_controls(const std::string& out) {
  std::string found;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      if (is_control_char(c) && c != '\n' && c != '\a') found += visible(std::string(1, c)) + " ";
      ++i;
      continue;
    }
    // The C1 controls: a Latin-1 byte from 128 to 159, or U+0080 to U+009F
    // in UTF-8.
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(std::string_view(out).substr(i), cp);
    if (n == 0 ? u < 0xA0 : cp < 0xA0) found += "<C1 " + std::to_string(n == 0 ? u : cp) + "> ";
    i += n == 0 ? 1 : n;
  }
  return found;
}

}  // namespace torv::test
