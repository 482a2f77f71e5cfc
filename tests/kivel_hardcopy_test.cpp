// The plotting program's hardcopy measured from its files: the pen every
// PostScript path is stroked with (a small interpreter of the page body's
// operators follows the path state), the roundness of an isotropic atom, the
// outlines of two atoms related by symmetry, the width of its lines in HP-GL
// and in PostScript, and the title rendered on the screen device and on paper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/image_check.h"
#include "runtime/text.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"

namespace torv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string control(int o1, int o2, int t1, int t2, int type, float dmin, float dmax, float r) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%5d%5d%5d%5d%5d%10.4f%10.4f%10.4f", o1, o2, t1, t2, type, dmin, dmax, r);
  return buf;
}

const std::string TI_O_BONDS = control(1, 1, 2, 2, 1, 1.8f, 2.1f, 0.03f);

// Rutile with titanium isotropic (Uiso 0.05).
std::vector<test::Record> isotropic_titanium(const std::vector<long>& codes) {
  return test::with_record(test::rutile_with_drawing(codes, {}),
                           {"CRS1  AT  1B", "  0.050000  0.000000  0.000000  0.000000  0.000000  0.000000  I"});
}

struct Pen {
  std::string rgb = "none";
  std::string width = "none";
  std::string dash = "none";
  bool operator==(const Pen&) const = default;
};

struct Point {
  double x, y;
};

struct Segment {
  Point a, b;
  Pen drawn;    // the pen in force when the segment was drawn
  int strokes;  // times it was stroked
  Pen stroked;  // the pen of its last stroke
};

// The page body of a PostScript file played through its path state: "n"
// starts a path, "m" and "l" add to it, "st" strokes it as the file's own
// prolog defines "st" (a definition that keeps the path strokes it again at
// the next "st").
struct PostScriptPage {
  std::vector<Segment> segments;
  bool unstroked_at_end = false;

  explicit PostScriptPage(const std::string& file) {
    const bool keeps_path = file.find("/st {gsave stroke grestore} bind def") != std::string::npos;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line) && line.rfind("%%Page:", 0) != 0) {
    }
    Pen pen;
    std::vector<std::size_t> path;  // segments of the current path
    Point at{0, 0};
    auto ends = [&line](std::string_view tail) {
      return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    while (std::getline(in, line) && line != "showpage") {
      std::istringstream words(line);
      if (ends(" srgb")) {
        pen.rgb = line.substr(0, line.size() - 5);
      } else if (ends(" slw")) {
        pen.width = line.substr(0, line.size() - 4);
      } else if (ends(" sd")) {
        pen.dash = line.substr(0, line.size() - 3);
      } else if (line.rfind("n ", 0) == 0 && ends(" m")) {
        std::string n;
        words >> n >> at.x >> at.y;
        path.clear();
      } else if (ends(" l") || ends(" rlineto")) {
        Point to{};
        words >> to.x >> to.y;
        if (ends(" rlineto")) to = {at.x + to.x, at.y + to.y};
        segments.push_back({at, to, pen, 0, {}});
        path.push_back(segments.size() - 1);
        at = to;
      } else if (line == "st") {
        for (std::size_t i : path) {
          ++segments[i].strokes;
          segments[i].stroked = pen;
        }
        if (!keeps_path) path.clear();
      }
    }
    for (const Segment& s : segments)
      if (s.strokes == 0) unstroked_at_end = true;
  }
};

double length(const Segment& s) { return std::hypot(s.b.x - s.a.x, s.b.y - s.a.y); }

// Polylines of the page body in page units, HP-GL or PostScript: each move
// starts one, and so does a change of line style between draws; SOLID tells
// whether the polyline is drawn in the solid style ("LT", "[] 0 sd").
struct Polyline {
  std::vector<Point> points;
  bool solid = true;
};

std::vector<Polyline> polylines(const std::string& file) {
  std::vector<Polyline> lines;
  bool solid = true;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    int x = 0, y = 0;
    const bool hgl_style = line.rfind("LT", 0) == 0 || line.rfind("LA", 0) == 0;
    if (hgl_style || (line.size() > 3 && line.compare(line.size() - 3, 3, " sd") == 0)) {
      solid = line == "LT" || line == "[] 0 sd";
      if (!lines.empty() && lines.back().solid != solid) lines.push_back({{lines.back().points.back()}, solid});
    } else if (std::sscanf(line.c_str(), " PU%d,%d;", &x, &y) == 2 ||
               std::sscanf(line.c_str(), "n %d %d m", &x, &y) == 2) {
      lines.push_back({{{double(x), double(y)}}, solid});
    } else if (!lines.empty() && (std::sscanf(line.c_str(), " PD%d,%d;", &x, &y) == 2 ||
                                  (line.size() > 2 && line.compare(line.size() - 2, 2, " l") == 0 &&
                                   std::sscanf(line.c_str(), "%d %d l", &x, &y) == 2))) {
      lines.back().points.push_back({double(x), double(y)});
    }
  }
  return lines;
}

class KivelHardcopy : public ::testing::Test {
 protected:
  test::TempDir dir;
};

// Every path is stroked once, in the pen it was drawn with: the dashed, thin,
// blue frame stays so whether a title follows it or not, and no outline is
// painted again in the next atom's colour.
TEST_F(KivelHardcopy, EveryPathIsStrokedOnceInItsOwnPen) {
  struct Case {
    const char* name;
    std::string input;
    std::string file;
  };
  const std::string labels = "T\nA 0.25 0.15 0.15\nX\n";
  const Case cases[] = {
      {"colour PostScript, no title", "Z\nD\n\n" + labels + "P\nQ\n", "RUTILE.PS"},
      {"colour PostScript with a title", "Z\nD\n\n" + labels + "T\nT 0.5 T\n/\nX\nP\nQ\n", "RUTILE.PS"},
      {"colour EPS", "Z\nE\n\n" + labels + "P\nA title\nPLOT1\nQ\n", "PLOT1.EPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501, 255503, 255506}, {TI_O_BONDS}));
    const test::KivelRun r = test::run_kivel("RUTILE", c.input);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const PostScriptPage page(test::read_file(c.file));
    ASSERT_GT(page.segments.size(), 100u);
    EXPECT_FALSE(page.unstroked_at_end);
    int wrong = 0;
    for (const Segment& s : page.segments)
      if (s.strokes != 1 || !(s.stroked == s.drawn)) ++wrong;
    EXPECT_EQ(wrong, 0) << "segments stroked more than once or in another pen";
    // The frame: four sides drawn first, thin, dashed, blue.
    const Pen frame{" 0.0 0.0 1.0", "3", "[8 8] 0"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(page.segments[i].stroked, frame) << "frame side " << i;
      EXPECT_EQ(page.segments[i].strokes, 1) << "frame side " << i;
    }
    // Atom outlines in their colours (titanium green, oxygen red), bonds black.
    std::map<std::string, int> colours;
    for (const Segment& s : page.segments) ++colours[s.stroked.rgb];
    EXPECT_GT(colours[" 0.0 1.0 0.0"], 10);
    EXPECT_GT(colours[" 1.0 0.0 0.0"], 30);
    EXPECT_GT(colours[" 0.0 0.0 0.0"], 30);
  }
}

// Rutile seen down c: the two oxygen atoms related by the two-fold axis
// through titanium lie at the same depth and are drawn alike, each outline
// whole beside the bond that starts on it, whichever of them sorts nearest.
TEST_F(KivelHardcopy, AtomsRelatedBySymmetryAreDrawnAlike) {
  test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501, 255503}, {TI_O_BONDS}));
  // In parallel projection the three atoms lie at one depth: the drawing
  // order keeps them as listed, and the last oxygen is the nearest atom.
  const test::KivelRun r = test::run_kivel("RUTILE", "Z\nD\n\nU 0 0 0 0\nP\nQ\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const PostScriptPage page(test::read_file("RUTILE.PS"));
  // Titanium's centre: the middle of its outline's extent.
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const Segment& s : page.segments) {
    if (s.stroked.rgb != " 0.0 1.0 0.0") continue;
    for (const Point& p : {s.a, s.b}) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
  }
  ASSERT_LT(x0, x1);
  const Point ti{(x0 + x1) / 2, (y0 + y1) / 2};
  // The oxygen outlines on either side of titanium (they lie along the
  // diagonal of a and b).
  double side[2] = {0, 0};
  for (const Segment& s : page.segments) {
    if (s.stroked.rgb != " 1.0 0.0 0.0") continue;
    const double along = (s.a.x + s.b.x) / 2 - ti.x + (s.a.y + s.b.y) / 2 - ti.y;
    side[along > 0 ? 1 : 0] += length(s);
  }
  ASSERT_GT(side[0], 100.0);
  EXPECT_NEAR(side[1] / side[0], 1.0, 0.01) << "outline lengths " << side[0] << " and " << side[1];
}

// An isotropic atom prints as a circle, within 0.2%, in HP-GL and PostScript:
// the spread of its outline's points across equals the spread up.
TEST_F(KivelHardcopy, IsotropicAtomPrintsRound) {
  for (const auto& [option, file] : {std::pair{"A", "RUTILE.HGL"}, {"B", "RUTILE.PS"}}) {
    SCOPED_TRACE(option);
    // Titanium between two images of the small pseudo-atom CENTER.
    test::write_exp("RUTILE.EXP", isotropic_titanium({444401, 155501, 455501}));
    std::filesystem::remove(file);
    // In parallel projection, so that a sphere projects to a circle.
    const test::KivelRun r = test::run_kivel("RUTILE", std::string("Z\n") + option + "\n\nU 0 0 0 0\nP\nQ\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Titanium's outline: the polyline with the most points, of the ones
    // larger than the pseudo-atoms and smaller than the frame.
    std::vector<Point> outline;
    for (const Polyline& l : polylines(test::read_file(file))) {
      double a0 = 1e9, a1 = -1e9, b0 = 1e9, b1 = -1e9;
      for (const Point& p : l.points)
        a0 = std::min(a0, p.x), a1 = std::max(a1, p.x), b0 = std::min(b0, p.y), b1 = std::max(b1, p.y);
      const double size = std::max(a1 - a0, b1 - b0);
      if (size > 150 && size < 2000 && l.points.size() > outline.size()) outline = l.points;
    }
    ASSERT_GE(outline.size(), 33u);
    outline.pop_back();  // the closing point repeats the first
    const double n = static_cast<double>(outline.size());
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (const Point& p : outline) cx += p.x / n, cy += p.y / n;
    for (const Point& p : outline) sx += (p.x - cx) * (p.x - cx), sy += (p.y - cy) * (p.y - cy);
    EXPECT_NEAR(std::sqrt(sx / sy), 1.0, 0.002);
  }
}

// Length of the segment A-B inside the rectangle [X0, X1] by [Y0, Y1].
double length_inside(Point a, Point b, double x0, double y0, double x1, double y1) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
  double t0 = 0, t1 = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return 0;
    } else if (p[i] < 0) {
      t0 = std::max(t0, q[i] / p[i]);
    } else {
      t1 = std::min(t1, q[i] / p[i]);
    }
  }
  return t1 > t0 ? (t1 - t0) * std::hypot(dx, dy) : 0;
}

// Mean width in mm on paper of the solid lines of a page: the inked area of
// its picture IMG (rendered at DPI, true size) over the length of the solid
// lines drawn (page units of MM_PER_UNIT).  Both are taken inside the frame
// shrunk by a twentieth of its size on every side, so that the dashed frame
// counts in neither; the region is the same on a page turned on paper.
double mean_line_width(const std::string& file, double mm_per_unit, const test::Image& img, int dpi) {
  constexpr double inset = 0.05;
  const std::vector<Polyline> lines = polylines(file);
  if (lines.empty() || lines.front().solid) return 0;  // the dashed frame is drawn first
  double u0 = 1e9, u1 = -1e9, v0 = 1e9, v1 = -1e9;
  for (const Point& p : lines.front().points)
    u0 = std::min(u0, p.x), u1 = std::max(u1, p.x), v0 = std::min(v0, p.y), v1 = std::max(v1, p.y);
  const double du = inset * (u1 - u0), dv = inset * (v1 - v0);
  double length = 0;
  for (const Polyline& l : lines)
    for (std::size_t i = 1; l.solid && i < l.points.size(); ++i)
      length += length_inside(l.points[i - 1], l.points[i], u0 + du, v0 + dv, u1 - du, v1 - dv);
  // The frame in the picture: the extent of its ink.
  int x0 = img.width, x1 = -1, y0 = img.height, y1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (test::is_dark(img.at(x, y)))
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  if (x1 < 0 || length <= 0) return 0;
  const int dx = static_cast<int>(inset * (x1 - x0)), dy = static_cast<int>(inset * (y1 - y0));
  const int ink = img.count(x0 + dx, y0 + dy, x1 - dx, y1 - dy, test::is_dark);
  const double mm_per_pixel = 25.4 / dpi;
  return ink * mm_per_pixel * mm_per_pixel / (length * mm_per_unit);
}

// HP-GL lines print as wide as PostScript lines: one drawing, its HP-GL file
// rendered unchanged at true size by hp2xx and its PostScript page by
// ghostscript, has solid lines of one mean width (the thick pen: 0.5 mm in
// HP-GL, 6 units of 0.224 point in PostScript), measured as the ink within
// the frame over the length of the lines drawn there.
TEST_F(KivelHardcopy, HpglLinesAreAsWideAsPostScriptLines) {
  for (const char* tool : {"gs", "hp2xx", "convert"})
    if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  const int dpi = 300;
  const std::string r = std::to_string(dpi);
  struct Case {
    const char* option;
    const char* file;
    double mm_per_unit;
    std::string render;  // makes paper.png
  };
  const Case cases[] = {
      {"A", "RUTILE.HGL", 0.025, "hp2xx -t -m png -d " + r + " -f paper.png RUTILE.HGL"},
      {"B", "RUTILE.PS", 0.224 * 25.4 / 72,
       "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r" + r + " -sOutputFile=paper.png RUTILE.PS"},
  };
  double width[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.option);
    test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501, 255503, 255506}, {TI_O_BONDS}));
    const test::KivelRun run = test::run_kivel("RUTILE", std::string("Z\n") + c.option + "\n\nP\nQ\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const test::RunResult shown = test::run_command(c.render);
    ASSERT_EQ(shown.status, 0) << shown.err;
    if (c.option[0] == 'A') {  // hp2xx understood every command
      EXPECT_THAT(shown.err, HasSubstr("HPGL command(s) ignored: 0"));
      EXPECT_THAT(shown.err, Not(HasSubstr("Error in command")));
    }
    width[i] = mean_line_width(test::read_file(c.file), c.mm_per_unit, test::read_png("paper.png"), dpi);
  }
  const std::string widths =
      "HP-GL " + std::to_string(width[0]) + " mm, PostScript " + std::to_string(width[1]) + " mm";
  // The measure itself: the PostScript pen is 0.47 mm wide.
  EXPECT_GT(width[1], 0.3) << widths;
  EXPECT_LT(width[1], 0.8) << widths;
  EXPECT_LT(width[0], 1.5 * width[1]) << widths;
  EXPECT_GT(width[0], width[1] / 1.5) << widths;
}

// Extent of the title drawn at the top of the frame, in cm of the 25 cm wide
// frame, and the height of its capitals over the width of one character.
struct TitleInk {
  double left = 0, right = 0, height_per_char = 0;
};

TitleInk title_ink(const test::Image& img, int chars) {
  auto ink = [](test::Rgb p) { return !test::is_light(p); };
  // The frame: the leftmost ink, the lowest ink, the column of the right half
  // and the row of the top half that hold the most ink.
  int left = img.width, bottom = 0, right = 0, top = 0, best_col = -1, best_row = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (ink(img.at(x, y))) left = std::min(left, x), bottom = std::max(bottom, y);
  for (int x = img.width / 2; x < img.width; ++x) {
    const int n = img.count(x, 0, x, img.height - 1, ink);
    if (n > best_col) best_col = n, right = x;
  }
  for (int y = 0; y < img.height / 2; ++y) {
    const int n = img.count(0, y, img.width - 1, y, ink);
    if (n > best_row) best_row = n, top = y;
  }
  const double cm = (right - left) / 25.0;
  // The title lies within 2 cm of the top; the drawing keeps its margin of 2 cm.
  int x0 = img.width, x1 = -1, y0 = img.height, y1 = -1;
  for (int y = top + static_cast<int>(0.2 * cm); y < top + static_cast<int>(1.2 * cm); ++y)
    for (int x = left + static_cast<int>(0.2 * cm); x < right - static_cast<int>(0.2 * cm); ++x)
      if (ink(img.at(x, y))) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  TitleInk t;
  if (x1 < 0) return t;
  t.left = (x0 - left) / cm;
  t.right = (x1 - left) / cm;
  t.height_per_char = (y1 - y0 + 1) / ((x1 - x0 + 1) / static_cast<double>(chars));
  return t;
}

// A title that fits the frame on the screen fits it on paper too, centred as
// it is placed, in characters of ordinary proportions: measured in the
// pictures the screen device, ghostscript and hp2xx make of one drawing.
TEST_F(KivelHardcopy, TitleOnPaperIsCentredAndNoWiderThanOnTheScreen) {
  for (const char* tool : {"gs", "hp2xx", "convert"})
    if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string title = "RUTILE TIO2 SEEN DOWN THE C AXIS WITH ITS TITANIUM OXYGEN BONDS";
  const int chars = static_cast<int>(title.size());
  struct Case {
    const char* option;
    std::string after_plot;  // answers at the end of the page
    std::string render;      // shell command making paper.ppm
  };
  const Case cases[] = {
      {"A", "Y\n",
       "hp2xx -q -m png -d 150 -f paper.png RUTILE.HGL && "
       "convert paper.png -depth 8 ppm:paper.ppm"},
      {"B", "Y\n",
       "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r100 -sOutputFile=page.ppm RUTILE.PS && "
       "convert page.ppm -rotate 90 -depth 8 ppm:paper.ppm"},
      {"C", "Y\nA title\nPLOT1\n",
       "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r150 -sOutputFile=paper.ppm PLOT1.EPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501, 255503, 255506}, {TI_O_BONDS}));
    const std::string input = std::string("A\nY\n") + c.option + "\n\nT\nT 0.5 T\n" + title + "\nX\nP\n" +
                              c.after_plot + "Q\n";
    std::ofstream("input.txt") << input;
    const test::RunResult run = test::run_command("TORV_PLOT_DEVICE=screen.png/png " +
                                                  test::shell_quoted(TORV_BINARY_DIR "/kivel/kivel") +
                                                  " RUTILE < input.txt");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(test::run_command(c.render).status, 0);
    const TitleInk screen = title_ink(test::read_png("screen.png"), chars);
    const TitleInk paper = title_ink(test::read_ppm("paper.ppm"), chars);
    ASSERT_GT(screen.right, screen.left);
    ASSERT_GT(paper.right, paper.left);
    EXPECT_GT(paper.left, 0.3);
    EXPECT_LT(paper.right, 24.7);
    EXPECT_LE(paper.right - paper.left, screen.right - screen.left + 0.2);
    EXPECT_NEAR((paper.left + paper.right) / 2, 12.5, 0.25) << paper.left << " to " << paper.right;
    // 2/3 of the height per character, as the placement assumes.
    EXPECT_NEAR(paper.right - paper.left, chars * 0.5 * 2 / 3, 0.6);
    EXPECT_GT(paper.height_per_char, 0.6);
    EXPECT_LT(paper.height_per_char, 1.3);
  }
}


// Cursor labels in the X window: a click on an atom, then a click where its
// label goes, puts the label there on the screen and in the hardcopy; a click
// off every atom is passed over; x ends the labelling.
TEST_F(KivelHardcopy, CursorLabelGoesWhereItIsClicked) {
  for (const char* tool : {"xvfb-run", "Xvfb", "xdotool", "import", "convert"})
    if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  // Titanium at the centre of the plot, between two oxygen atoms.
  test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501, 255503}, {TI_O_BONDS}));
  const std::string script = std::string(TORV_SOURCE_DIR) + "/tests/drivers/kivel_labels.sh";
  const std::string display = std::to_string(100 + getpid() % 800);
  const test::RunResult r = test::run_command("env -u TORV_PLOT_DEVICE timeout 120 xvfb-run -a -n " + display +
                                              " -s '-screen 0 1024x768x24' bash '" + script + "' '" TORV_BINARY_DIR
                                              "/kivel/kivel' '" + dir.path().string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err << test::read_file("out.txt");
  EXPECT_EQ(test::read_file("kivel.rc"), "0\n") << test::read_file("err.txt");
  const std::string out = test::read_file("out.txt");
  // The bell once: one atom was found.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1);
  // One label in the hardcopy, at plot (5, 15) within a pixel or two, and no
  // trace of the marks that showed the atom on the screen.
  const std::string ps = test::read_file("RUTILE.PS");
  const std::string label = "(TI1     ) s\n";
  const std::size_t at = ps.find(label);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(ps.rfind(label), at) << "one label only";
  const std::size_t move = ps.rfind("n ", at);
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(ps.c_str() + move, "n %d %d m", &x, &y), 2);
  const double scale = 3299.0 / 25.0;
  EXPECT_NEAR(x / scale, 5.0, 0.1);
  EXPECT_NEAR(y / scale, 15.0, 0.1);
  EXPECT_EQ(ps.find("rlineto"), std::string::npos);
  // On the screen: ink where the label went, none where the other clicks were.
  const test::Image shot = test::read_png("shot.png");
  ASSERT_FALSE(shot.empty());
  auto ink = [](test::Rgb p) { return test::is_dark(p); };
  int left = shot.width, right = 0, top = shot.height, bottom = 0;
  for (int py = 0; py < shot.height; ++py)
    for (int px = 0; px < shot.width; ++px)
      if (test::is_blue(shot.at(px, py)))
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
  ASSERT_GT(right - left, 300);
  const double cm = (right - left) / 25.0;
  auto count_at = [&](double wx, double wy, double w, double h) {
    const int x0 = left + static_cast<int>(wx * cm), y1 = bottom - static_cast<int>(wy * cm);
    return shot.count(x0, y1 - static_cast<int>(h * cm), x0 + static_cast<int>(w * cm), y1, ink);
  };
  EXPECT_GT(count_at(5.0, 15.0, 1.5, 0.4), 10) << "no label at the clicked spot";
  EXPECT_EQ(count_at(20.0, 15.0, 1.5, 0.4), 0);
  EXPECT_EQ(count_at(20.0, 4.0, 1.5, 0.4), 0);
}

}  // namespace
}  // namespace torv
