// KIVEL's printer PostScript and HP-GL files as whole runs leave them: two
// runs printing in one folder, each driven step by step, and a run killed or
// given a full disk (strace) at each system call of its page writes.  The file under
// the name is always one run's whole document, read by ghostscript and hp2xx;
// a run whose file another run replaced says so and ends with status 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/image_check.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

const std::string kKivelPrompt = "Enter KIVEL command";

struct Kind {
  const char* name;
  char option;       // the hardcopy option
  std::string file;  // the file it makes
};

const Kind kKinds[] = {{"PostScript", 'B', "RUTILE.PS"}, {"HP-GL", 'A', "RUTILE.HGL"}};

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

// A hardcopy file as a document: its pages and the run whose title they
// carry ("RUN A" or "RUN B"; "" for pages without a title), or what is wrong.
struct Document {
  std::string fault;  // empty for a whole, valid document
  int pages = 0;
  std::string run;
};

// The run whose title every page of BYTES carries; the title's text starts
// after BEFORE.
std::string titled_run(const std::string& bytes, const std::string& before, int pages, std::string& fault) {
  std::string run;
  for (const char* r : {"RUN A", "RUN B"}) {
    const int n = count(bytes, before + r);
    if (n == 0) continue;
    if (n != pages || !run.empty()) fault = "pages of more than one run";
    run = r;
  }
  return run;
}

// Reads BYTES, the file of KIND, as its reader does: the structure of the
// document, then ghostscript (PostScript, -dSAFER) or hp2xx (HP-GL) on it.
// A document already read is not read again.
Document read_document(const Kind& kind, const std::string& bytes) {
  static std::map<std::string, Document> known;
  if (const auto k = known.find(bytes); k != known.end()) return k->second;
  Document d;
  if (bytes.find('\0') != std::string::npos) d.fault = "NUL bytes";
  if (kind.option == 'B') {
    d.pages = count(bytes, "%%Page: ");
    if (bytes.rfind("%!PS-Adobe-3.0\n", 0) != 0 || count(bytes, "%!PS") != 1) d.fault = "not one header";
    const std::string end = "showpage\n%%Trailer\n%%Pages: " + std::to_string(d.pages) + "\n";
    if (count(bytes, "%%Trailer") != 1 || bytes.size() < end.size() ||
        bytes.compare(bytes.size() - end.size(), end.size(), end) != 0)
      d.fault = "not one trailer counting its " + std::to_string(d.pages) + " pages at its end";
    if (count(bytes, "showpage\n") != d.pages) d.fault = "pages not whole";
    d.run = titled_run(bytes, "\n(", d.pages, d.fault);
  } else {
    const std::string start = " IN;PS10364,7961\n", end = "\x1b%0A\x1b" "E\n";
    d.pages = count(bytes, start);
    if (bytes.rfind(start, 0) != 0 || count(bytes, end) != d.pages || bytes.size() < end.size() ||
        bytes.compare(bytes.size() - end.size(), end.size(), end) != 0)
      d.fault = "pages not whole";
    d.run = titled_run(bytes, "\nLB", d.pages, d.fault);
  }
  if (d.pages == 0) d.fault = "no page";
  if (d.fault.empty()) {
    write_file("read.tmp", bytes);
    const RunResult r =
        kind.option == 'B'
            ? run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=png16m -r20 -sOutputFile=read.png read.tmp")
            : run_command("hp2xx -m png -f read.png read.tmp");
    const bool read = r.status == 0 && fs::exists("read.png") && fs::file_size("read.png") > 0 &&
                      (kind.option == 'B' || (r.err.find("HPGL command(s) ignored: 0") != std::string::npos &&
                                              r.err.find("Error in command") == std::string::npos));
    if (!read) d.fault = "its reader refuses it: " + r.out + r.err;
    fs::remove("read.tmp");
    fs::remove("read.png");
  }
  known[bytes] = d;
  return d;
}

bool have_readers() { return have_program("gs") && have_program("hp2xx"); }

// The lines a run says when its file is no longer its own.
std::string replaced_line(const Kind& kind, const std::string& outcome) {
  return " *** ERROR - Hardcopy file " + kind.file + " was replaced by another process after this run wrote to it - " +
         outcome + " ***\n";
}

// ---------------------------------------------------------------------------
// Two runs printing in one folder

struct Step {
  char run;           // 'A' or 'B'
  char action;        // 'P' plots a page, 'Q' quits
  int pages;          // then the file holds this many pages
  const char* owner;  // of this run
};

struct TwoRunsCase {
  const char* name;
  std::vector<Step> steps;
  int said_a, said_b;          // pages each run says are not saved
  bool end_a, end_b;           // whether its end of plotting says its pages are not in the file
  int status_a, status_b;
};

TEST(TwoRunsPrinting, TheFileIsAlwaysOneRunsWholeDocumentAndTheOtherRunSaysSo) {
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  if (!have_readers()) GTEST_SKIP() << "ghostscript or hp2xx is not installed";
  const TwoRunsCase cases[] = {
      {"alternately",
       {{'A', 'P', 1, "RUN A"}, {'B', 'P', 1, "RUN B"}, {'A', 'P', 1, "RUN B"}, {'B', 'P', 2, "RUN B"},
        {'A', 'P', 2, "RUN B"}, {'A', 'Q', 2, "RUN B"}, {'B', 'Q', 2, "RUN B"}},
       2, 0, false, false, 1, 0},
      {"the other run's first page after two pages, then both quit",
       {{'A', 'P', 1, "RUN A"}, {'A', 'P', 2, "RUN A"}, {'B', 'P', 1, "RUN B"}, {'B', 'Q', 1, "RUN B"},
        {'A', 'Q', 1, "RUN B"}},
       0, 0, true, false, 1, 0},
      {"one after the other",
       {{'A', 'P', 1, "RUN A"}, {'A', 'Q', 1, "RUN A"}, {'B', 'P', 1, "RUN B"}, {'B', 'P', 2, "RUN B"},
        {'B', 'Q', 2, "RUN B"}},
       0, 0, false, false, 0, 0},
  };
  TempDir top;
  const TracedRunEnvironment env;  // the headless plot device
  for (const Kind& kind : kKinds) {
    for (const TwoRunsCase& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
      const fs::path dir = fresh_folder(top.path(), "runs", [] { write_exp("RUTILE.EXP", rutile_drawing()); });
      std::map<char, fs::path> streams = {{'A', top.path() / "streams-a"}, {'B', top.path() / "streams-b"}};
      for (const auto& [r, s] : streams) fs::create_directories(s);
      std::map<char, std::unique_ptr<DrivenRun>> runs;
      std::map<char, Exit> ended;
      for (const auto& [r, s] : streams) {
        runs[r] = std::make_unique<DrivenRun>(dir, s, std::vector<std::string>{built_program("kivel/kivel"), "RUTILE"});
        DrivenRun& run = *runs[r];
        // No screen, the hardcopy option, the automatic sequence; a title
        // naming the run on every page.
        ASSERT_EQ(run.send(std::string("Z\n") + kind.option + "\n\n", {kKivelPrompt}), kKivelPrompt) << run.output();
        ASSERT_EQ(run.send(std::string("T\nT 0.5 T\nRUN ") + r + "\nX\n", {kKivelPrompt}), kKivelPrompt)
            << run.output();
      }
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + s.run + " " + s.action);
        DrivenRun& run = *runs[s.run];
        if (s.action == 'P') {
          ASSERT_EQ(run.send("P\n", {kKivelPrompt}), kKivelPrompt) << run.output();
        } else {
          run.send("Q\n", {});
          ended[s.run] = run.finish();
        }
        const Document d = read_document(kind, read_file(dir / kind.file));
        EXPECT_EQ(d.fault, "");
        EXPECT_EQ(d.pages, s.pages);
        EXPECT_EQ(d.run, s.owner);
      }
      const std::string said_a = runs['A']->output(), said_b = runs['B']->output();
      EXPECT_EQ(count(said_a, replaced_line(kind, "plot not saved")), c.said_a) << said_a;
      EXPECT_EQ(count(said_b, replaced_line(kind, "plot not saved")), c.said_b) << said_b;
      EXPECT_EQ(count(said_a, replaced_line(kind, "the pages of this run are not in it")), c.end_a ? 1 : 0) << said_a;
      EXPECT_EQ(count(said_b, replaced_line(kind, "the pages of this run are not in it")), c.end_b ? 1 : 0) << said_b;
      EXPECT_EQ(count(said_a + said_b, "ERROR"), c.said_a + c.said_b + c.end_a + c.end_b);
      EXPECT_EQ(ended['A'].status, c.status_a) << said_a;
      EXPECT_EQ(ended['B'].status, c.status_b) << said_b;
      // Nothing is left beside the file.
      for (const std::string& f : file_names(dir))
        EXPECT_TRUE(f == "RUTILE.EXP" || f == kind.file) << f << " is left in the folder";
    }
  }
}

// ---------------------------------------------------------------------------
// Pages interrupted

// A run of three pages, killed on entering each of its calls that change a
// file (the page file, the new file made beside the name and its rename, the
// experiment file at Q): the file under the name is absent before the first
// page is put in place, and else the run's whole document of the pages put in
// place before that call.  Given a full disk at the same call, the run says
// so and ends with status 1 (or stops), and the file is whole with every page
// but at most the one that met the full disk.
TEST(PagesInterrupted, EveryCallLeavesAWholeDocument) {
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  if (!have_readers()) GTEST_SKIP() << "ghostscript or hp2xx is not installed";
  TempDir top;
  const fs::path streams = top.path() / "streams";
  fs::create_directories(streams);
  const std::string strace = strace_path();
  if (const std::string why = why_no_tracing(strace, top.path(), streams); !why.empty()) GTEST_SKIP() << why;
  const TracedRunEnvironment env;
  const std::vector<std::string> kivel = {built_program("kivel/kivel"), "RUTILE"};
  auto fresh = [&](const std::string& name) {
    return fresh_folder(top.path(), name, [] { write_exp("RUTILE.EXP", rutile_drawing()); });
  };
  constexpr int kPages = 3;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    write_file(streams / "stdin.txt", std::string("Z\n") + kind.option + "\n\nP\nP\nP\nQ\n");
    const fs::path plain = fresh("plain");
    const std::string log = (top.path() / "trace.log").string();
    const Exit undisturbed = run_in(plain, streams, wrapped(traced_by(strace, log, kFileCalls), kivel));
    ASSERT_EQ(undisturbed.status, 0) << read_file(streams / "stdout.txt");
    const Document whole = read_document(kind, read_file(plain / kind.file));
    ASSERT_EQ(whole.fault, "");
    ASSERT_EQ(whole.pages, kPages);

    // Each call with the number of pages put in place before it.
    std::vector<std::pair<Call, int>> points;
    int placed = 0;
    for (const Call& c : parse_trace(read_file(log), plain)) {
      if (c.terminal || c.no_file) continue;
      points.push_back({c, placed});
      if (c.name.rfind("rename", 0) == 0 && !c.failed && c.files.size() == 2 && c.files[1] == kind.file) ++placed;
    }
    ASSERT_EQ(placed, kPages) << "every page is put in place by a rename";
    std::vector<std::string> failures;
    for (const auto& [call, before] : even_sample(points, calls_limit())) {
      for (const bool full_disk : {false, true}) {
        const std::string where = (full_disk ? "ENOSPC at " : "kill at ") + call.label() + ": ";
        const fs::path dir = fresh("point");
        const Exit e = run_in(dir, streams, wrapped(fault_at(strace, call.name, call.nth,
                                                             full_disk ? "error=ENOSPC" : "signal=SIGKILL"),
                                                    kivel));
        if (e.hung) failures.push_back(where + "the run hangs");
        if (!full_disk && e.signal != SIGKILL) failures.push_back(where + "the run does not reach the call");
        const bool there = fs::exists(dir / kind.file);
        if (!full_disk && before == 0) {
          if (there) failures.push_back(where + kind.file + " stands before its first page is put in place");
          continue;
        }
        if (!there) {
          failures.push_back(where + kind.file + " is missing");
          continue;
        }
        const Document d = read_document(kind, read_file(dir / kind.file));
        if (!d.fault.empty()) failures.push_back(where + kind.file + ": " + d.fault);
        const bool pages_right = full_disk ? d.pages >= kPages - 1 : d.pages == before;
        if (!pages_right) failures.push_back(where + kind.file + " holds " + std::to_string(d.pages) + " pages");
        // A call that fails in the undisturbed run as well is one the run
        // expects to fail, and a file that cannot be removed may stay.
        const bool expected = call.failed || call.name.rfind("unlink", 0) == 0;
        if (full_disk && !expected && e.status == 0) failures.push_back(where + "the run ends with status 0");
      }
    }
    std::cout << kind.name << ": " << 2 * even_sample(points, calls_limit()).size() << " points of "
              << points.size() << " calls, " << failures.size() << " failed\n";
    for (const std::string& f : failures) ADD_FAILURE() << f;
    if (std::getenv("TORV_LIST_CALLS"))
      for (const auto& [call, before] : points) std::cout << "  " << call.label() << " after " << before << " pages\n";
  }
}

}  // namespace
}  // namespace torv::test
