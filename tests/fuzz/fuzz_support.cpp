/*
 * Each process gets one private working folder, made at the first begin and removed at exit. begin
 * must come before end, because end goes back to the folder that begin recorded. Between the two,
 * the terminal reads the input text and writes to a stream that keeps nothing.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <streambuf>

#include "dialogue/dialogue.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv::fuzz {

namespace {

// An output buffer that accepts everything and keeps nothing.
class NullBuffer : public std::streambuf {
 protected:
  // not_eof turns an EOF-valued character into a non-EOF result, so writing it is never reported
  // as a failure.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

NullBuffer null_buffer;
std::ostream null_out(&null_buffer);
std::istringstream terminal_in;
std::filesystem::path workdir;
std::filesystem::path startdir;

void remove_workdir() {
  std::error_code ec;
  std::filesystem::remove_all(workdir, ec);
}

}  // namespace

void begin(std::string_view input) {
  if (workdir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvfuzz.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the name of the folder it made.
    if (!mkdtemp(tmpl.data())) fault("cannot make a working folder");
    workdir = tmpl;
    std::atexit(remove_workdir);
  }
  startdir = std::filesystem::current_path();
  std::filesystem::current_path(workdir);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(workdir, ec))
    std::filesystem::remove_all(entry.path(), ec);
  test::close_files();
  reset_dialogue();
  // clear drops the eof and fail flags left by the previous input's reads before the new text is
  // given.
  terminal_in.clear();
  terminal_in.str(std::string(input));
  null_out.clear();
  set_terminal(&terminal_in, &null_out);
}

void end() {
  test::close_files();
  reset_dialogue();
  set_terminal(&terminal_in, &null_out);
  std::filesystem::current_path(startdir);
}

void fault(const std::string& what) {
  std::fprintf(stderr, "\n*** fuzz target: %s\n", what.c_str());
  std::abort();
}

}  // namespace torv::fuzz
