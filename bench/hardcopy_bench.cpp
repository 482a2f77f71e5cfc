// The cost of a page of KIVEL's printer PostScript file.  Every page sent
// makes the whole file anew beside its name (the pages before, copied from
// the file the run holds; the page; the trailer), writes it to the disk and
// renames it over the name, so page n copies the n - 1 pages before it.
// Pages of about 100 KB and 1 MB (drawings of many lines) are sent one after
// another, 50 of each: the time of sending a page (the end of the page, from
// the question on) as the file grows, beside the first page, which copies
// nothing.  The folder is the system's temporary folder: the syncs cost what
// its disk makes them cost.
//
// Run: build/bench/hardcopy_bench

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "plot/plot.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int PAGES = 50;

// Draws a page of LINES lines from corner to corner of the plot area.
void draw_page(int lines) {
  torv::PLTOPN();
  torv::PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
  for (int i = 0; i < lines; ++i) {
    const float t = static_cast<float>(i % 1000) / 1000.0f;
    torv::PLTMOV(25.0f * t, 0.0f);
    torv::PLTDRW(25.0f - 25.0f * t, 19.0f);
  }
}

}  // namespace

int main() {
  std::printf("Printer PostScript file: time to send each page as the file grows (%d pages)\n", PAGES);
  std::printf("%10s %6s %12s %12s %14s\n", "page size", "page", "file size", "ms to send", "x first page");
  for (const int lines : {3500, 35000}) {
    torv::test::TempDir dir;
    torv::reset_plot();
    torv::reset_dialogue();
    torv::test::Terminal term("Z\nB\n");
    torv::PLTSET("BENCH");
    double first = 0;
    for (int page = 1; page <= PAGES; ++page) {
      draw_page(lines);
      const auto t0 = Clock::now();
      torv::PLTFIN();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (page == 1) first = ms;
      if (page == 1 || page == 2 || page % 10 == 0) {
        const auto size = fs::file_size("BENCH.PS");
        std::printf("%8lld KB %6d %9lld KB %12.2f %14.1f\n",
                    static_cast<long long>(size / static_cast<unsigned long long>(page) / 1024), page,
                    static_cast<long long>(size / 1024), ms, ms / first);
      }
    }
    torv::PLTCLS();
    torv::close_all_units();
    torv::reset_plot();
  }
  return 0;
}
