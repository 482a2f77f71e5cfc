// The plot-output layer in-process: the set-up dialogue, the hardcopy files
// byte for byte, the pen, text and page-coordinate lines, the screen windows
// on giza's null device, and failing hardcopy files.  Every PostScript and EPS
// file a test leaves is rendered by ghostscript and every HP-GL file by hp2xx.
#include <cpgplot.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "drivers/image_check.h"
#include "plot/plot.h"
#include "plot/window_kit.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/plot_fixture.h"

namespace fs = std::filesystem;
using namespace torv;
using namespace torv::test;

namespace {

using Lines = std::vector<std::string>;

std::string join(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines split(const std::string& s) {
  Lines out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int occurrences(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

const Lines PROLOG = {
    "%%BeginProlog",
    "%%BeginResource: procset TORV_plots",
    "/rf {dup FontDirectory exch known {exch pop findfont} {exch findfont dup length dict begin",
    " {1 index /FID ne {def} {pop pop} ifelse} forall /Encoding ISOLatin1Encoding def currentdict end definefont} ifelse} bind def",
    "/CBf {/Courier-Bold /Courier-Bold-ISOLatin1 rf} bind def",
    "/Cf {/Courier /Courier-ISOLatin1 rf} bind def",
    "/ABf {/Arial-Bold /Arial-Bold-ISOLatin1 rf} bind def",
    "/Af {/Arial /Arial-ISOLatin1 rf} bind def",
    "/TBf {/TimesNewRoman-Bold /TimesNewRoman-Bold-ISOLatin1 rf} bind def",
    "/Tf {/TimesNewRoman /TimesNewRoman-ISOLatin1 rf} bind def",
    "/sf {scalefont setfont} bind def",
    "/r {rotate} bind def",
    "/gct {gsave currentpoint transform} bind def",
    "/gr {grestore} bind def",
    "/s {show} bind def",
    "/ms {moveto show} bind def",
    "/m {moveto} bind def",
    "/n {newpath} bind def",
    "/l {lineto} bind def",
    "/st {{currentpoint} stopped {stroke} {stroke moveto} ifelse} bind def",
    "/sd {setdash} bind def",
    "/slw {setlinewidth} bind def",
    "/srgb {setrgbcolor} bind def",
    "/t {translate} bind def",
    "%%EndResource",
    "%%EndProlog",
};

const Lines PS_HEADER = Lines{"%!PS-Adobe-3.0", "%%Creator: TORV", "%%Pages: (atend)",
                              "%%DocumentSuppliedResources: procset TORV_plots", "%%EndComments"} +
                        PROLOG;

Lines ps_page_head(int page) {
  const std::string n = (page < 10 ? "  " : " ") + std::to_string(page);
  return {"%%Page: " + n + n, "0.224 0.224 scale", "2550 0 t 90 r 75 -75 t"};
}

Lines eps_header(const std::string& title) {
  return Lines{"%!PS-Adobe-3.0 EPSF-3.0", "%%Creator: TORV", "%%Title: " + title + std::string(80 - title.size(), ' '),
               "%%BoundingBox: -1 -1 331 255", "%%Pages: 1 1", "%%DocumentSuppliedResources: procset TORV_plots",
               "%%EndComments"} +
         PROLOG + Lines{"%%Page: 1 1", "0.1 0.1 scale"};
}

// The known page: the dashed frame of the 25 by 19 plot in colour 3, the title
// "TORV" at the top, the diagonal in colour 1.
void draw_known_page() {
  const std::array<float, 2> size = {25.0f, 19.0f};
  PLTOPN();
  PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
  PLTPEN(2, 0, 3);
  PLTMOV(0.0f, 0.0f);
  PLTDRW(0.0f, 19.0f);
  PLTDRW(25.0f, 19.0f);
  PLTDRW(25.0f, 0.0f);
  PLTDRW(0.0f, 0.0f);
  PLTSTK();
  PLTLAB("TORV", 1.0f, "T", size);
  PLTPEN(1, 1, 1);
  PLTMOV(0.0f, 0.0f);
  PLTDRW(25.0f, 19.0f);
  PLTSTK();
}

const Lines HGL_KNOWN_BODY = {
    " IP;SP1;VS;PA;WU0", "WU0;PW0.50,1",       "LT",  "WU0;PW0.25,1",    "LT1,0.5,1",
    " PU    0,    0;",   " PD    0, 7876;",    " PD10364, 7876;", " PD10364,    0;", " PD    0,    0;",
    " PU 4629, 7047;",   "DI 1.00000 0.00000", "SI 0.46062 0.66330", "LBTORV\x03", "WU0;PW0.50,1",
    "LT",                " PU    0,    0;",    " PD10364, 7876;", " PU 1000,1000;SP0;PG;",
};

Lines ps_known_body(bool colour) {
  const Lines black = colour ? Lines{" 0.0 0.0 0.0 srgb"} : Lines{};
  const Lines blue = colour ? Lines{" 0.0 0.0 1.0 srgb"} : Lines{};
  return black + Lines{"6 slw", "[] 0 sd"} + blue +
         Lines{"3 slw",         "[8 8] 0 sd",   "n     0    0 m", "    0 2507 l", " 3299 2507 l",
               " 3299    0 l",  "    0    0 l", "st",             "n  1473 2243 m", "Cf 146 sf",
               "(TORV) s"} +
         black + Lines{"6 slw", "[] 0 sd", "n     0    0 m", " 3299 2507 l", "st", "showpage"};
}

// True while giza has a device open and selected.  (giza's cpgqid keeps
// giving the last identifier after a close, so the state is asked.)
bool device_open() {
  char value[16] = {};
  int length = static_cast<int>(sizeof value);
  cpgqinf("STATE", value, &length);
  return std::string(value, static_cast<std::size_t>(std::max(length, 0))) == "OPEN";
}

// The lines of the page's temporary file so far.
Lines tmp_lines() {
  return split(page_text());
}

class PlotTest : public PlotLayerTest {
 protected:
  void TearDown() override {
    close_windows();
    PlotLayerTest::TearDown();
    if (check_files) check_hardcopy_files();
  }

  // PLTCLS, remembering the window it closes.
  void close_plotting() {
    if (device_open()) {
      int id = 0;
      cpgqid(&id);
      closed_.insert(id);
    }
    PLTCLS();
  }

  // Closes every screen window the layer opened and PLTCLS did not close.
  void close_windows() {
    for (int id : std::set<int>(pltkeep.PLTIDS.begin(), pltkeep.PLTIDS.end())) {
      if (id <= 0 || closed_.count(id) != 0) continue;
      cpgslct(id);
      cpgclos();
    }
    closed_.clear();
  }

  // Independent readers of every hardcopy file in the folder.
  void check_hardcopy_files() const {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (ext == ".PS" || ext == ".EPS") {
        const std::string crop = ext == ".EPS" ? " -dEPSCrop" : "";
        const RunResult r = run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=png16m -r50" + crop +
                                        " -sOutputFile=gs_check.png '" + entry.path().string() + "'");
        EXPECT_EQ(r.status, 0) << name << " does not render with ghostscript:\n" << r.out << r.err;
        EXPECT_TRUE(fs::exists("gs_check.png") && fs::file_size("gs_check.png") > 0) << name;
      } else if (ext == ".HGL") {
        const RunResult r = run_command("hp2xx -m png -f hp_check.png '" + entry.path().string() + "'");
        EXPECT_EQ(r.status, 0) << name << ":\n" << r.err;
        EXPECT_TRUE(fs::exists("hp_check.png") && fs::file_size("hp_check.png") > 0) << name;
        EXPECT_NE(r.err.find("HPGL command(s) ignored: 0"), std::string::npos) << name << ":\n" << r.err;
        EXPECT_EQ(r.err.find("Error in command"), std::string::npos) << name << ":\n" << r.err;
      }
    }
  }

  TempDir dir;
  bool check_files = true;

 private:
  std::set<int> closed_;
};

// ---- Set-up dialogue ---------------------------------------------------------

struct SetupCase {
  std::string input;
  std::string scrdev;
  int ontop;
  std::string hcopt;
  std::string hcfile;
  int screen_help;  // times the screen options were listed
  int hc_help;      // times the hardcopy options were listed
  bool asks_save;
};

TEST_F(PlotTest, SetupDialogueSettlesScreenAndHardcopyOptions) {
  const std::vector<SetupCase> cases = {
      {"A\nN\n", "/GW", 1, "", "", 0, 0, true},
      {"b\ny\na\n", "/CGW", 1, "A", "W.HGL", 0, 0, true},
      {"C\nY\nB\n", "/GW", 0, "B", "W.PS", 0, 0, true},
      {"D\nY\nd\n", "/CGW", 0, "D", "W.PS", 0, 0, true},
      {"Z\nE\n", "Z", 1, "E", "", 0, 0, false},
      // Only A, B, C, D and Z are screen options: an empty answer, "?", a
      // word sorting between A and D and any other letter list the options.
      {"\n?\nAB\nX\nE\nZ\nQ\n\nC\n", "Z", 1, "C", "", 5, 2, false},
      // A refused option is asked again on a new line, not from the rest of
      // the refused line.
      {"X Y A\nA\nN\n", "/GW", 1, "", "", 1, 0, true},
      {"Z\nQ Q C\nB\n", "Z", 1, "B", "W.PS", 0, 1, false},
      {"A\n\n", "/GW", 1, "", "", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(visible(c.input));
    reset_plot();
    reset_dialogue();
    Terminal term(c.input);
    PLTSET("W");
    EXPECT_EQ(pltout.SCRDEV, fixed_text(c.scrdev, 8));
    EXPECT_EQ(pltout.ONTOP, c.ontop);
    EXPECT_EQ(pltout.HCOPT, fixed_text(c.hcopt, 1));
    EXPECT_EQ(std::string(trimmed(pltout.HCFILE)), c.hcfile);
    const std::string out = term.output();
    EXPECT_EQ(occurrences(out, "Enter graphic screen option (<?>,A,B,C,D,Z)"), 1 + c.screen_help);
    EXPECT_EQ(occurrences(out, " Graphics screen option:\n"), c.screen_help);
    EXPECT_EQ(occurrences(out, "  Z    No screen graphics; only hardcopy\n"), c.screen_help);
    EXPECT_EQ(occurrences(out, " High resolution hardcopy device:\n"), c.hc_help);
    EXPECT_EQ(occurrences(out, "  E    Color EPS PostScript file\n"), c.hc_help);
    EXPECT_EQ(occurrences(out, "Do you want to save graphics output (Y,<N>)?"), c.asks_save ? 1 : 0);
    EXPECT_EQ(out.find("Plot number"), std::string::npos);

    // Set up once per run: a second call asks nothing and changes nothing.
    term.clear();
    PLTSET("OTHER");
    EXPECT_EQ(term.output(), "");
    EXPECT_EQ(std::string(trimmed(pltout.HCFILE)), c.hcfile);
  }
}

// ---- Hardcopy files byte for byte ----------------------------------------------

struct FileCase {
  char option;
  std::string input;  // after the screen option "Z"
  std::string file;
  Lines expected;
};

TEST_F(PlotTest, KnownPageGivesTheHardcopyFileByteForByte) {
  const std::string title = "Known page";
  const std::vector<FileCase> cases = {
      {'A', "A\n", "W.HGL", Lines{" IN;PS10364,7961"} + HGL_KNOWN_BODY + Lines{"\x1b%0A\x1b" "E"}},
      {'B', "B\n", "W.PS", PS_HEADER + ps_page_head(1) + ps_known_body(false) + Lines{"%%Trailer", "%%Pages: 1"}},
      {'C', "C\nKnown page\nknownbw\n", "knownbw.EPS", eps_header(title) + ps_known_body(false) + Lines{"%%Trailer"}},
      {'D', "D\n", "W.PS", PS_HEADER + ps_page_head(1) + ps_known_body(true) + Lines{"%%Trailer", "%%Pages: 1"}},
      {'E', "E\nKnown page\nknownc\n", "knownc.EPS", eps_header(title) + ps_known_body(true) + Lines{"%%Trailer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("option ") + c.option);
    reset_plot();
    reset_dialogue();
    Terminal term("Z\n" + c.input);
    PLTSET("W");
    draw_known_page();
    PLTFIN();
    EXPECT_FALSE(fs::exists("PLOTFL.TMP"));
    PLTCLS();
    // Every kind of file is whole under its name once its page is sent.
    EXPECT_EQ(pltout.IOUTU, 0);
    close_all_units();
    EXPECT_EQ(visible(read_file(c.file)), visible(join(c.expected)));
    // Without a screen no hardcopy question is asked.
    EXPECT_EQ(term.output().find("Do you want hardcopy"), std::string::npos);
  }
}

// ---- Screen option Z -------------------------------------------------------------

TEST_F(PlotTest, NoScreenMakesNoPgplotCallAndSendsEveryPage) {
  Terminal term("Z\nB\n");
  PLTSET("W");
  for (int page = 1; page <= 2; ++page) {
    draw_known_page();
    float x = 1, y = 1;
    std::string key = "?";
    PLTCUR(x, y, key);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(key, "X");
    EXPECT_FALSE(device_open()) << "a PGPLOT device was opened";
    PLTFIN();
  }
  PLTCLS();
  EXPECT_FALSE(device_open()) << "a PGPLOT device was opened";
  EXPECT_EQ(gw_requests(), "");
  EXPECT_EQ(pltkeep.PLTIDS[0], 0);
  const std::string out = term.output();
  EXPECT_EQ(out.find("Plot number"), std::string::npos);
  EXPECT_EQ(out.find("Do you want"), std::string::npos);
  const std::string ps = read_file("W.PS");
  EXPECT_EQ(occurrences(ps, "%!PS-Adobe"), 1);
  EXPECT_EQ(occurrences(ps, "showpage"), 2);
  EXPECT_NE(ps.find("%%Trailer\n%%Pages: 2\n"), std::string::npos);
}

// ---- Pages of one file, the hardcopy question ---------------------------------

TEST_F(PlotTest, PrinterFileGetsOneHeaderAndOnlyThePagesAnsweredYes) {
  // Screen option A with PostScript: pages 1 and 3 answered N, 2 and 4 Y.
  Terminal term("A\nY\nB\nN\nY\nn\ny\n");
  PLTSET("W");
  const Lines expected_out_pages = {"N", "Y", "N", "Y"};
  for (std::size_t page = 0; page < expected_out_pages.size(); ++page) {
    draw_known_page();
    PLTFIN();
    EXPECT_FALSE(fs::exists("PLOTFL.TMP"));
    if (page == 0) {
      EXPECT_FALSE(fs::exists("W.PS")) << "the file is opened at the first page sent";
      EXPECT_EQ(pltkeep.HCPAGE, 0);
    }
  }
  EXPECT_EQ(pltkeep.HCPAGE, 2);
  close_plotting();
  EXPECT_EQ(occurrences(term.output(), "Do you want hardcopy of this plot (Y,<N>)"), 4);
  const Lines expected = PS_HEADER + ps_page_head(1) + ps_known_body(false) + ps_page_head(2) +
                         ps_known_body(false) + Lines{"%%Trailer", "%%Pages: 2"};
  EXPECT_EQ(read_file("W.PS"), join(expected));
}

// The plotting program's marker routine writes its own lines into the
// temporary file; their trailing blanks stay behind, and a line of blanks
// keeps one.
TEST_F(PlotTest, PageLinesReachTheFileWithoutTrailingBlanks) {
  Terminal term("Z\nB\n");
  PLTSET("W");
  PLTOPN();
  PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
  PLTMOV(12.5f, 9.5f);
  WRITE(pltout.ITMPU, "(A)", {"  0 0 rlineto   "});
  WRITE(pltout.ITMPU, "(A)", {"      "});
  PLTFIN();
  PLTCLS();
  const Lines expected = PS_HEADER + ps_page_head(1) +
                         Lines{"6 slw", "[] 0 sd", "n  1649 1253 m", "  0 0 rlineto", " ", "showpage", "%%Trailer",
                               "%%Pages: 1"};
  EXPECT_EQ(read_file("W.PS"), join(expected));
}

// Page comments count on past 999, their two numbers apart; the file keeps
// one trailer, with the last page's number.
TEST_F(PlotTest, PageCommentsCountPast999) {
  Terminal term("Z\nB\n");
  PLTSET("W");
  draw_known_page();
  PLTFIN();
  pltkeep.HCPAGE = 998;  // as after 998 pages
  for (int i = 0; i < 2; ++i) {
    draw_known_page();
    PLTFIN();
  }
  PLTCLS();
  const std::string ps = read_file("W.PS");
  EXPECT_NE(ps.find("\n%%Page:   1  1\n"), std::string::npos);
  EXPECT_NE(ps.find("\n%%Page: 999 999\n"), std::string::npos);
  EXPECT_NE(ps.find("\n%%Page: 1000 1000\n"), std::string::npos);
  EXPECT_EQ(ps.find("*"), std::string::npos);
  EXPECT_EQ(occurrences(ps, "%%Trailer"), 1);
  EXPECT_EQ(ps.substr(ps.size() - 33), "showpage\n%%Trailer\n%%Pages: 1000\n");
}

TEST_F(PlotTest, HpglFileGetsEveryPageWithItsOwnInitAndEnd) {
  Terminal term("Z\nA\n");
  PLTSET("W");
  draw_known_page();
  PLTFIN();
  draw_known_page();
  PLTFIN();
  PLTCLS();
  close_all_units();
  const Lines page = Lines{" IN;PS10364,7961"} + HGL_KNOWN_BODY + Lines{"\x1b%0A\x1b" "E"};
  EXPECT_EQ(visible(read_file("W.HGL")), visible(join(page + page)));
}

TEST_F(PlotTest, EpsNameIsAskedUntilUsableAndEveryFileIsPageOne) {
  fs::remove("taken.EPS");
  write_file("taken.EPS", "old\n");
  Terminal term(
      "Z\nC\n"
      // plot 1: a name with a point and an empty name are refused
      "First\nfig.1\n\nfig1\n"
      // plot 2: an existing file not overwritten, then a long name is cut to 8
      "Second\ntaken\nN\nlongername\n"
      // plot 3: the existing file overwritten; leading blanks are dropped
      "Third\n  taken\ny\n");
  PLTSET("W");
  for (int plot = 1; plot <= 3; ++plot) {
    draw_known_page();
    PLTFIN();
    EXPECT_EQ(pltout.IOUTU, 0);
  }
  const std::string out = term.output();
  EXPECT_EQ(occurrences(out, "Enter file name for EPS file (1-8chars. no extension) "), 6);
  EXPECT_EQ(occurrences(out, "File exists, overwrite? (Y,<N>)"), 2);
  EXPECT_FALSE(fs::exists("fig.1.EPS"));
  EXPECT_FALSE(fs::exists(".EPS"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"fig1.EPS", "First"}, {"longerna.EPS", "Second"}, {"taken.EPS", "Third"}};
  for (const auto& [file, title] : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read_file(file), join(eps_header(title) + ps_known_body(false) + Lines{"%%Trailer"}));
  }
}

// ---- Pen -------------------------------------------------------------------------

struct PenCase {
  char option;
  std::vector<std::array<int, 3>> pens;  // style, thickness, colour
  Lines expected;                        // lines after the page's head
};

TEST_F(PlotTest, PenWritesOnlyItsChanges) {
  const std::vector<PenCase> cases = {
      {'B', {{1, 1, 1}, {1, 1, 1}}, {}},
      {'B', {{3, 1, 1}}, {"[32 8] 16 sd"}},
      {'B', {{1, 1, 5}}, {}},
      {'C', {{2, 0, 12}}, {"3 slw", "[8 8] 0 sd"}},
      {'A', {{1, 1, 5}, {4, 0, 1}, {4, 0, 1}}, {"WU0;PW0.25,1", "LA1,1;LT3,4,1"}},
      {'A', {{5, 1, 1}, {6, 1, 1}}, {"LA1,1;LT4,4,1", "LT"}},
      {'D', {{1, 1, 5}, {6, 1, 9}}, {" 0.8 0.4 0.0 srgb", " 1.0 0.0 0.0 srgb"}},
      {'E', {{5, 0, 7}, {5, 0, 14}}, {" 0.0 0.8 0.8 srgb", "3 slw", "[32 8 8 8] 16 sd"}},
      {'E', {{1, 1, 4}, {1, 1, 6}}, {" 0.0 1.0 0.0 srgb", " 0.8 0.0 0.8 srgb"}},
  };
  const std::map<char, Lines> heads = {
      {'A', {" IP;SP1;VS;PA;WU0", "WU0;PW0.50,1", "LT"}},
      {'B', {"6 slw", "[] 0 sd"}},
      {'C', {"6 slw", "[] 0 sd"}},
      {'D', {" 0.0 0.0 0.0 srgb", "6 slw", "[] 0 sd"}},
      {'E', {" 0.0 0.0 0.0 srgb", "6 slw", "[] 0 sd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("option ") + c.option + ", case " + std::to_string(&c - cases.data()));
    close_all_units();
    reset_plot();
    reset_dialogue();
    Terminal term(std::string("Z\n") + c.option + "\n");
    PLTSET("W");
    PLTOPN();
    PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
    for (const auto& p : c.pens) PLTPEN(p[0], p[1], p[2]);
    EXPECT_EQ(tmp_lines(), heads.at(c.option) + c.expected);
  }
  close_all_units();
}

// ---- Moves, draws, strokes, text ------------------------------------------------

struct LineCase {
  std::string name;
  char option;
  std::function<void()> draw;
  Lines expected;  // lines after the page's head
};

TEST_F(PlotTest, PrimitivesWriteTheirCommandLines) {
  const std::string long_text(200, 'x');
  const std::vector<LineCase> cases = {
      {"pen call: only the last pen-up point becomes a move", 'B',
       [] {
         PLTXY(std::array<float, 2>{1.0f, 1.0f}, 3);
         PLTXY(std::array<float, 2>{12.5f, 9.5f}, 3);
         PLTXY(std::array<float, 2>{25.0f, 19.0f}, 2);
         PLTXY(std::array<float, 2>{25.0f, 0.0f}, 2);
       },
       {"st", "n  1649 1253 m", " 3299 2507 l", " 3299    0 l"}},
      {"pen call in HP-GL", 'A',
       [] {
         PLTXY(std::array<float, 2>{12.5f, 9.5f}, 5);
         PLTXY(std::array<float, 2>{25.0f, 19.0f}, 1);
       },
       {" PU 5182, 3938;", " PD10364, 7876;"}},
      {"hardcopy off: only the stroke is written", 'B',
       [] {
         HCPYOF();
         PLTMOV(1.0f, 1.0f);
         PLTDRW(2.0f, 2.0f);
         PLTPEN(3, 0, 2);
         PLTTXT(1.0f, 1.0f, 1.0f, 0.0f, "HIDDEN");
         PLTSTK();
         HCPYON();
         PLTMOV(12.5f, 9.5f);
         PLTDRW(25.0f, 19.0f);
       },
       {"st", "n  1649 1253 m", " 3299 2507 l"}},
      {"hardcopy off in HP-GL writes nothing", 'A',
       [] {
         HCPYOF();
         PLTMOV(1.0f, 1.0f);
         PLTSTK();
       },
       {}},
      {"page coordinates outside five columns", 'B', [] { PLTMOV(1.0e5f, -1000.0f); }, {"n ********** m"}},
      {"text at 0.4 degrees is not rotated", 'B', [] { PLTTXT(12.5f, 9.5f, 1.0f, 0.4f, "N1"); },
       {"n  1649 1253 m", "Cf 146 sf", "(N1) s"}},
      {"text at 90 degrees", 'B', [] { PLTTXT(12.5f, 9.5f, 1.0f, 90.0f, "N1"); },
       {"n  1649 1253 m", "Cf 146 sf", "gct", "  90 r", "(N1) s", "gr"}},
      {"text at -0.5 degrees rounds away from zero", 'B', [] { PLTTXT(12.5f, 9.5f, 0.3f, -0.5f, "N1"); },
       {"n  1649 1253 m", "Cf  43 sf", "gct", "  -1 r", "(N1) s", "gr"}},
      {"PostScript string escapes and drops control characters", 'B',
       [] { PLTTXT(12.5f, 9.5f, 1.0f, 0.0f, "a(b)\\c) show\x04\n%x\x1b"); },
       {"n  1649 1253 m", "Cf 146 sf", "(a\\(b\\)\\\\c\\) show%x) s"}},
      {"PostScript text is cut to 128 characters", 'B',
       [long_text] { PLTTXT(12.5f, 9.5f, 1.0f, 0.0f, long_text); },
       {"n  1649 1253 m", "Cf 146 sf", "(" + std::string(128, 'x') + ") s"}},
      {"HP-GL text whole, at 90 degrees", 'A', [long_text] { PLTTXT(12.5f, 9.5f, 1.0f, 90.0f, long_text); },
       {" PU 5182, 3938;", "DI 0.00000 1.00000", "SI 0.46062 0.66330", "LB" + long_text + "\x03"}},
      {"HP-GL label cannot end early or carry an escape", 'A',
       [] { PLTTXT(12.5f, 9.5f, 1.0f, 0.0f, "C1\x03PG;\x1b" "E"); },
       {" PU 5182, 3938;", "DI 1.00000 0.00000", "SI 0.46062 0.66330", "LBC1PG;E\x03"}},
      // Three characters at the bottom, SIZE 0.3, plot 25 wide: x = 12.2.
      {"label at the bottom", 'B', [] { PLTLAB("ABC   ", 0.3f, "B", std::array<float, 2>{25.0f, 19.0f}); },
       {"n  1609    0 m", "Cf  43 sf", "(ABC   ) s"}},
      {"label at the left", 'B', [] { PLTLAB("ABC", 0.3f, "L", std::array<float, 2>{25.0f, 19.0f}); },
       {"n    79 1214 m", "Cf  43 sf", "gct", "  90 r", "(ABC) s", "gr"}},
      {"label at the right", 'B', [] { PLTLAB("ABC", 0.3f, "R", std::array<float, 2>{25.0f, 19.0f}); },
       {"n  3259 1214 m", "Cf  43 sf", "gct", "  90 r", "(ABC) s", "gr"}},
      {"label at the top for any other side", 'B',
       [] { PLTLAB("ABC", 0.3f, "X", std::array<float, 2>{25.0f, 19.0f}); },
       {"n  1609 2428 m", "Cf  43 sf", "(ABC) s"}},
  };
  const std::map<char, std::size_t> head_size = {{'A', 3}, {'B', 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_all_units();
    reset_plot();
    reset_dialogue();
    Terminal term(std::string("Z\n") + c.option + "\n");
    const std::string prefix = "P" + std::to_string(&c - cases.data());
    PLTSET(prefix);
    PLTOPN();
    PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
    c.draw();
    Lines lines = tmp_lines();
    ASSERT_GE(lines.size(), head_size.at(c.option));
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head_size.at(c.option)));
    EXPECT_EQ(lines, c.expected);
    // Each page goes to a file of its own, which the checkers read at the
    // end; asterisks in place of a coordinate are no command, so that file
    // is left out.
    PLTFIN();
    PLTCLS();
    if (c.name.find("outside five columns") != std::string::npos) fs::remove(prefix + ".PS");
  }
}

// ---- Screen windows on giza's null device ---------------------------------------

TEST_F(PlotTest, WindowsAreOpenedUpToEightThenReusedInTurn) {
  Terminal term("C\nN\n");
  PLTSET("W");
  std::vector<int> current(18, 0);
  for (int plot = 1; plot <= 17; ++plot) {
    reset_gw_requests();
    PLTOPN();
    PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
    cpgqid(&current[static_cast<std::size_t>(plot)]);
    if (plot <= 8) {
      EXPECT_EQ(pltout.IDPLOT, current[static_cast<std::size_t>(plot)]);
    }
    // Option C (not on top): the display-state request 12 ends every opening.
    EXPECT_EQ(gw_requests(), plot == 1 ? "S3 S12 " : "S3 A6 S12 ");
    PLTFIN();
    EXPECT_EQ(pltout.IDPLOT, 0);
  }
  const std::set<int> ids(current.begin() + 1, current.begin() + 9);
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(current[9], current[1]);
  EXPECT_EQ(current[10], current[2]);
  EXPECT_EQ(current[16], current[8]);
  EXPECT_EQ(current[17], current[1]);
  const Lines out = split(term.output());
  Lines messages;
  for (const auto& l : out)
    if (l.find("Plot number") != std::string::npos) messages.push_back(l.substr(l.find(" Plot number")));
  ASSERT_EQ(messages.size(), 17u);
  EXPECT_EQ(messages[0], " Plot number 1 is current");
  EXPECT_EQ(messages[7], " Plot number 8 is current");
  EXPECT_EQ(messages[8], " Plot number 1 will be replaced");
  EXPECT_EQ(messages[9], " Plot number 2 will be replaced");
  EXPECT_EQ(messages[16], " Plot number 1 will be replaced");
  // No hardcopy: no temporary file, no question.
  EXPECT_FALSE(fs::exists("PLOTFL.TMP"));
  EXPECT_EQ(term.output().find("Do you want hardcopy"), std::string::npos);
  // PLTCLS closes the selected window.
  ASSERT_TRUE(device_open());
  close_plotting();
  EXPECT_FALSE(device_open());
}

// giza reports a close with no device open on standard error; a run that
// ends before any plot (or closes twice) must leave standard error empty.
TEST_F(PlotTest, ClosingPlottingClosesOnlyAnOpenWindowAndSaysNothing) {
  struct Case {
    const char* what;
    int windows;
    int closes;
  };
  const Case cases[] = {{"no plot drawn", 0, 1}, {"one window", 1, 1}, {"closed a second time", 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_plot();
    reset_dialogue();
    Terminal term("C\nN\n");
    PLTSET("W");
    for (int w = 0; w < c.windows; ++w) {
      PLTOPN();
      PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
      PLTFIN();
    }
    EXPECT_EQ(device_open(), c.windows > 0);
    ::testing::internal::CaptureStderr();
    for (int k = 0; k < c.closes; ++k) close_plotting();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(device_open());
  }
}

TEST_F(PlotTest, WindowOnTopSendsNoState12) {
  Terminal term("A\nN\n");
  PLTSET("W");
  PLTOPN();
  PLTOPN();
  EXPECT_EQ(gw_requests(), "S3 S3 A6 ");
  EXPECT_EQ(pltout.ONTOP, 1);
}

TEST_F(PlotTest, CursorOnAScreenWithoutOneGivesXAtOnce) {
  Terminal term("A\nN\n");
  PLTSET("W");
  draw_known_page();
  float x = 5, y = 5;
  std::string key = " ";
  PLTCUR(x, y, key);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(key, "X");
}

TEST_F(PlotTest, WindowThatCannotOpenStopsTheRun) {
  setenv("TORV_PLOT_DEVICE", "?", 1);  // refused by the window kit, never given to giza
  Terminal term("A\nN\n");
  PLTSET("W");
  const RunStop stop = expect_stop([] { PLTOPN(); });
  EXPECT_EQ(stop.text, "Error: cannot set graphics mode");
  EXPECT_EQ(stop.status, EXIT_REFUSED);
}

// The headless device in the window's place: giza's PNG device gets the page,
// every side of the frame included (giza alone draws only the first line
// after a move).
TEST_F(PlotTest, HeadlessPngDeviceShowsTheWholePage) {
  setenv("TORV_PLOT_DEVICE", "page.png/png", 1);
  Terminal term("A\nN\n");
  PLTSET("W");
  draw_known_page();
  PLTFIN();
  close_plotting();  // giza writes the PNG file when the window is closed
  if (!have_program("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
  const Image img = read_png("page.png");
  ASSERT_FALSE(img.empty());
  const int w = img.width, h = img.height;
  // The window 25 by 19 fills the picture (with equal scales, up to a narrow
  // margin); the thin dashed frame in colour 3 lies along its edges.
  auto bluish = [](Rgb p) { return p.b > 120 && p.b > p.r + 40 && p.b > p.g + 40; };
  const int sx = w / 40, sy = h / 40;
  EXPECT_GT(img.count(0, h / 4, sx, 3 * h / 4, bluish), h / 10) << "left side";
  EXPECT_GT(img.count(w - 1 - sx, h / 4, w - 1, 3 * h / 4, bluish), h / 10) << "right side";
  EXPECT_GT(img.count(w / 10, 0, w / 3, sy, bluish), w / 20) << "top side";
  EXPECT_GT(img.count(w / 4, h - 1 - sy, 3 * w / 4, h - 1, bluish), w / 10) << "bottom side";
  for (int k = 1; k <= 9; ++k) {
    const int x = w * k / 10, y = h - 1 - (h - 1) * k / 10;
    EXPECT_GT(img.count(x - 3, y - 3, x + 3, y + 3, is_dark), 0) << "diagonal at " << k;
  }
  EXPECT_EQ(img.count(w / 2 - 10, h - h / 5 - 10, w / 2 + 10, h - h / 5 + 10, is_dark), 0) << "blank area";
}

// ---- Failing hardcopy files -------------------------------------------------------

struct FailCase {
  std::string name;
  std::string input;
  std::function<void()> obstacle;  // in a folder of its own, the current folder
  std::string message;  // the line, or its start where the system's error varies
  // Files may grow only a little past the page's temporary file as it stands
  // before the page is sent: room for the page's last line there, not for
  // the page with the header and end of the hardcopy file.
  bool no_room = false;
};

TEST_F(PlotTest, FileThatCannotBeWrittenSkipsThatHardcopyOnly) {
  check_files = false;  // the files here are damaged on purpose
  const std::vector<FailCase> cases = {
      {"printer file cannot be put in place", "Z\nB\n", [] { fs::create_directory("W.PS"); },
       " *** ERROR - Cannot write hardcopy file W.PS (Is a directory) - plot not saved ***"},
      {"HP-GL file cannot be written", "A\nY\nA\nY\n", [] {},
       " *** ERROR - Cannot write hardcopy file W.HGL (File too large) - plot not saved ***", true},
      {"printer file cannot be written", "Z\nD\n", [] {},
       " *** ERROR - Cannot write hardcopy file W.PS (File too large) - plot not saved ***", true},
      {"EPS file cannot be opened", "Z\nE\ntitle\nfig\nY\n", [] { fs::create_directory("fig.EPS"); },
       " *** ERROR - Cannot open hardcopy file fig.EPS (Is a directory) - plot not saved ***"},
      // A folder that has been removed takes no new file, not even from the
      // superuser.
      {"temporary file cannot be opened", "A\nY\nB\n", [] { fs::remove(fs::current_path()); },
       " *** ERROR - Cannot open the temporary plot file ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_windows();
    close_all_units();
    reset_plot();
    reset_dialogue();
    fs::current_path(dir.path());
    fs::remove_all("case");
    fs::create_directory("case");
    fs::current_path("case");
    c.obstacle();
    Terminal term(c.input);
    PLTSET("W");
    draw_known_page();
    PLTMOV(1.0f, 1.0f);
    HCPYON();  // must not switch on hardcopy without a temporary file
    if (!pltkeep.TMPOPN) {
      EXPECT_EQ(pltout.HCON, 0);
    }
    {
      std::optional<FileSizeLimit> limit;
      if (c.no_room) {
        ASSERT_EQ(FLUSH(pltout.ITMPU), 0);
        limit.emplace(unit_size(pltout.ITMPU) + 32);
      }
      PLTFIN();
    }
    EXPECT_NE(term.output().find(c.message), std::string::npos) << term.output();
    EXPECT_EQ(pltout.IOUTU, 0);
    EXPECT_EQ(pltkeep.HCPAGE, 0);
    EXPECT_FALSE(fs::is_regular_file("PLOTFL.TMP"));
    close_plotting();
    fs::current_path(dir.path());
  }
}

// A page that cannot be written whole (the file may not grow) never reaches
// the file under the name: the pages before it stay, later pages follow them,
// and the trailer counts the pages in the file.
struct LostPageCase {
  char option;
  int plots;
  std::string file;
  std::string expected;
};

TEST_F(PlotTest, PageThatCannotBeWrittenLeavesTheEarlierPagesInTheFile) {
  const std::string hgl_page = join(Lines{" IN;PS10364,7961"} + HGL_KNOWN_BODY + Lines{"\x1b%0A\x1b" "E"});
  const std::vector<LostPageCase> cases = {
      {'B', 3, "W.PS",
       join(PS_HEADER + ps_page_head(1) + ps_known_body(false) + ps_page_head(2) + ps_known_body(false) +
            Lines{"%%Trailer", "%%Pages: 2"})},
      {'B', 2, "W.PS", join(PS_HEADER + ps_page_head(1) + ps_known_body(false) + Lines{"%%Trailer", "%%Pages: 1"})},
      {'A', 3, "W.HGL", hgl_page + hgl_page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("option ") + c.option + ", plots " + std::to_string(c.plots));
    close_all_units();
    reset_plot();
    reset_dialogue();
    fs::remove(c.file);
    Terminal term(std::string("Z\n") + c.option + "\n");
    PLTSET("W");
    for (int plot = 1; plot <= c.plots; ++plot) {
      draw_known_page();
      {
        // The second page finds the file unable to grow by more than a few lines.
        std::optional<FileSizeLimit> limit;
        if (plot == 2) limit.emplace(fs::file_size(c.file) + 50);
        PLTFIN();
      }
      ASSERT_TRUE(fs::exists(c.file));
    }
    PLTCLS();
    close_all_units();
    EXPECT_NE(term.output().find(" *** ERROR - Cannot write hardcopy file " + c.file +
                                 " (File too large) - plot not saved ***\n"),
              std::string::npos)
        << term.output();
    EXPECT_EQ(visible(read_file(c.file)), visible(c.expected));
  }
}

// After a failed open the next page sent starts the file with its header.
TEST_F(PlotTest, PrinterFileOpenedLaterStillGetsItsHeader) {
  fs::create_directory("W.PS");
  Terminal term("Z\nB\n");
  PLTSET("W");
  draw_known_page();
  PLTFIN();
  fs::remove("W.PS");
  draw_known_page();
  PLTFIN();
  PLTCLS();
  EXPECT_EQ(read_file("W.PS"),
            join(PS_HEADER + ps_page_head(1) + ps_known_body(false) + Lines{"%%Trailer", "%%Pages: 1"}));
}

// The EPS title is written as typed, but a control character in it cannot
// break the comment lines.
TEST_F(PlotTest, EpsTitleKeepsToItsCommentLine) {
  Terminal term("Z\nC\nBad\x01title\x1b]x\rEnd\nfig\n");
  PLTSET("W");
  draw_known_page();
  PLTFIN();
  const std::string eps = read_file("fig.EPS");
  const Lines lines = split(eps);
  ASSERT_GE(lines.size(), 3u);
  const std::string title = "Badtitle]xEnd";
  EXPECT_EQ(lines[2], "%%Title: " + title + std::string(80 - title.size(), ' '));
  for (char ch : eps)
    EXPECT_TRUE(ch == '\n' || (ch >= 32 && ch < 127)) << "control character " << int(ch);
}

// ---- Pixels of the known page as ghostscript renders it ----------------------------

// Page units (u, v) of the printer file in pixels of a letter page rendered at
// DPI: the page is turned to landscape, 0.224 point per unit.
std::pair<int, int> printer_pixel(double u, double v, double dpi) {
  const double x = 0.224 * (2625.0 - v);
  const double y = 0.224 * (u + 75.0);
  return {static_cast<int>(x * dpi / 72.0), static_cast<int>((792.0 - y) * dpi / 72.0)};
}

// The same for an EPS file rendered cropped to its bounding box.
std::pair<int, int> eps_pixel(double u, double v, double dpi) {
  return {static_cast<int>((0.1 * u + 1.0) * dpi / 72.0), static_cast<int>((255.0 - 0.1 * v) * dpi / 72.0)};
}

// Fraction of points along the page line from (u0, v0) to (u1, v1) that have
// a pixel passing TEST within RADIUS pixels.
double coverage(const Image& img, const std::function<std::pair<int, int>(double, double)>& pixel, double u0,
                double v0, double u1, double v1, const std::function<bool(Rgb)>& test, int radius) {
  int hit = 0;
  const int n = 1000;
  for (int k = 0; k < n; ++k) {
    const double t = 0.05 + 0.9 * k / (n - 1);
    const auto [x, y] = pixel(u0 + t * (u1 - u0), v0 + t * (v1 - v0));
    if (img.count(x - radius, y - radius, x + radius, y + radius, test) > 0) ++hit;
  }
  return static_cast<double>(hit) / n;
}

struct RenderCase {
  char option;
  std::string input;
  std::string file;
};

TEST_F(PlotTest, RenderedKnownPageShowsFrameDiagonalAndLabel) {
  const std::vector<RenderCase> cases = {
      {'B', "B\n", "W.PS"},
      {'C', "C\nKnown page\nknown\n", "known.EPS"},
      {'D', "D\n", "W.PS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("option ") + c.option);
    close_all_units();
    reset_plot();
    reset_dialogue();
    Terminal term("Z\n" + c.input);
    PLTSET("W");
    draw_known_page();
    PLTFIN();
    PLTCLS();
    const bool eps = c.option == 'C';
    // Resolutions at which a dash of 8 units spans several pixels.
    const double dpi = eps ? 576 : 288;
    const std::string media = eps ? " -dEPSCrop" : " -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA";
    const RunResult r = run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r" + std::to_string(static_cast<int>(dpi)) + media +
                                    " -sOutputFile=page.ppm " + c.file);
    ASSERT_EQ(r.status, 0) << r.err;
    const Image img = read_ppm("page.ppm");
    ASSERT_FALSE(img.empty());
    auto pixel = [eps, dpi](double u, double v) { return eps ? eps_pixel(u, v, dpi) : printer_pixel(u, v, dpi); };
    // The diagonal is solid.
    EXPECT_GT(coverage(img, pixel, 0, 0, 3299, 2507, is_dark, 2), 0.97);
    // The frame is dashed on every side: ink on part of each side only.
    const auto frame_ink = c.option == 'D' ? std::function<bool(Rgb)>(is_blue) : std::function<bool(Rgb)>(is_dark);
    const std::array<std::array<double, 4>, 4> sides = {
        {{0, 0, 0, 2507}, {0, 2507, 3299, 2507}, {3299, 2507, 3299, 0}, {3299, 0, 0, 0}}};
    for (const auto& s : sides) {
      const double f = coverage(img, pixel, s[0], s[1], s[2], s[3], frame_ink, 1);
      EXPECT_GT(f, 0.3) << "side from " << s[0] << "," << s[1];
      EXPECT_LT(f, 0.9) << "side from " << s[0] << "," << s[1] << " is not dashed";
    }
    // The label "TORV" starts at page (1473, 2243) in 146-unit Courier.
    const auto [lx0, ly0] = pixel(1473, 2243);
    const auto [lx1, ly1] = pixel(1473 + 4 * 88, 2243 + 100);
    const int label_ink =
        img.count(std::min(lx0, lx1), std::min(ly0, ly1), std::max(lx0, lx1), std::max(ly0, ly1), is_dark);
    EXPECT_GT(label_ink, 100);
    // Far from every line the page is blank.
    const auto [bx, by] = pixel(2500, 800);
    EXPECT_EQ(img.count(bx - 10, by - 10, bx + 10, by + 10, is_light), 21 * 21);

    if (eps) {
      const RunResult bbox = run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox " + c.file);
      ASSERT_EQ(bbox.status, 0);
      const std::size_t at = bbox.err.find("%%BoundingBox:");
      ASSERT_NE(at, std::string::npos) << bbox.err;
      std::istringstream in(bbox.err.substr(at + 14));
      std::array<int, 4> box{};
      in >> box[0] >> box[1] >> box[2] >> box[3];
      // The declared box encloses all ink, the outer half of the frame's
      // lines included, and is no wider than the page.
      const std::array<int, 4> declared = {-1, -1, 331, 255};
      EXPECT_NE(read_file(c.file).find("%%BoundingBox: -1 -1 331 255\n"), std::string::npos);
      for (std::size_t k = 0; k < 2; ++k) EXPECT_GE(box[k], declared[k]) << "bounding box value " << k;
      for (std::size_t k = 2; k < 4; ++k) EXPECT_LE(box[k], declared[k]) << "bounding box value " << k;
      EXPECT_EQ(box[2], 331) << "the frame's right side reaches past 330 points";
    }
  }
}

}  // namespace
