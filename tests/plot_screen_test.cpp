// The screen path of the plot-output layer on a real X display: plot_driver
// runs under Xvfb with giza's X11 windows, and tests/drivers/plot_screen.sh
// works it from outside (screenshots, raising a window, pointer and keys).
// The tests skip when Xvfb or the X tools are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/image_check.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using namespace torv::test;

namespace {

// Pixels of the plot in a screenshot: the frame of the 25 by 19 plot, found
// from its colour, gives the mapping from plot cm to screen pixels.
struct PlotOnScreen {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool found = false;

  double px(double x) const { return left + x / 25.0 * (right - left); }
  double py(double y) const { return bottom - y / 19.0 * (bottom - top); }
  double world_x(double pixel) const { return (pixel - left) / (right - left) * 25.0; }
  double world_y(double pixel) const { return (bottom - pixel) / (bottom - top) * 19.0; }
};

bool bluish(Rgb p) { return p.b > 120 && p.b > p.r + 40 && p.b > p.g + 40; }

PlotOnScreen find_plot(const Image& img) {
  PlotOnScreen p;
  p.left = img.width;
  p.top = img.height;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (bluish(img.at(x, y))) {
        p.left = std::min(p.left, x);
        p.right = std::max(p.right, x);
        p.top = std::min(p.top, y);
        p.bottom = std::max(p.bottom, y);
        p.found = true;
      }
  return p;
}

// Fraction of points along the plot line from (x0, y0) to (x1, y1) (cm) that
// have a pixel passing TEST within RADIUS pixels.
double coverage(const Image& img, const PlotOnScreen& p, double x0, double y0, double x1, double y1,
                const std::function<bool(Rgb)>& test, int radius) {
  const int n = 500;
  int hit = 0;
  for (int k = 0; k < n; ++k) {
    const double t = 0.03 + 0.94 * k / (n - 1);
    const int x = static_cast<int>(p.px(x0 + t * (x1 - x0)) + 0.5);
    const int y = static_cast<int>(p.py(y0 + t * (y1 - y0)) + 0.5);
    if (img.count(x - radius, y - radius, x + radius, y + radius, test) > 0) ++hit;
  }
  return static_cast<double>(hit) / n;
}

class PlotScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "Xvfb", "xdotool", "import", "convert"})
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Runs a scenario of plot_screen.sh in the temporary folder on a fresh
  // X display of 1024 by 768 pixels.
  void run_scenario(const std::string& scenario) {
    const std::string script = std::string(TORV_SOURCE_DIR) + "/tests/drivers/plot_screen.sh";
    const std::string driver = std::string(TORV_BINARY_DIR) + "/tests/drivers/plot_driver";
    ASSERT_TRUE(fs::exists(driver)) << driver;
    // Screen tests may run side by side: each starts its search for a free
    // display number at its own place.
    const std::string first_display = std::to_string(100 + getpid() % 800);
    const RunResult r = run_command("env -u TORV_PLOT_DEVICE timeout 120 xvfb-run -a -n " + first_display +
                                    " -s '-screen 0 1024x768x24' bash '" + script + "' '" + driver + "' '" +
                                    dir.path().string() + "' " + scenario);
    ASSERT_EQ(r.status, 0) << r.out << r.err << read_if("err.txt");
    EXPECT_EQ(read_if("driver.rc"), "0\n") << read_if("out.txt") << read_if("err.txt");
    shot = read_png("shot.png");
    ASSERT_FALSE(shot.empty()) << "no screenshot";
    plot = find_plot(shot);
    ASSERT_TRUE(plot.found) << "no frame on the screen";
    // The frame of a 25 by 19 plot, in a window of a few hundred pixels.
    EXPECT_GT(plot.right - plot.left, 300);
    EXPECT_NEAR(static_cast<double>(plot.right - plot.left) / (plot.bottom - plot.top), 25.0 / 19.0, 0.03);
  }

  static std::string read_if(const std::string& file) { return fs::exists(file) ? read_file(file) : ""; }

  void expect_known_page(const std::function<bool(Rgb)>& ink, const std::function<bool(Rgb)>& paper, int n) {
    // The diagonal in colour 1, solid.
    EXPECT_GT(coverage(shot, plot, 0, 0, 25, 19, ink, 2), 0.97);
    // The vertical line of page n.
    const double x = 2.5 * n;
    EXPECT_GT(coverage(shot, plot, x, 0, x, 19, ink, 2), 0.97);
    // The frame in colour 3 is dashed on every side.
    const std::vector<std::array<double, 4>> sides = {{0, 0, 0, 19}, {0, 19, 25, 19}, {25, 19, 25, 0}, {25, 0, 0, 0}};
    for (const auto& s : sides) {
      const double f = coverage(shot, plot, s[0], s[1], s[2], s[3], bluish, 1);
      EXPECT_GT(f, 0.2) << "side from " << s[0] << "," << s[1];
      EXPECT_LT(f, 0.95) << "side from " << s[0] << "," << s[1] << " is not dashed";
    }
    // The title "TORV" with the frame's pen, at the top centre.
    const int tx0 = static_cast<int>(plot.px(10)), tx1 = static_cast<int>(plot.px(15));
    const int ty0 = static_cast<int>(plot.py(18.5)), ty1 = static_cast<int>(plot.py(16.5));
    EXPECT_GT(shot.count(tx0, ty0, tx1, ty1, bluish), 100);
    // Blank paper far from every line.
    const int bx = static_cast<int>(plot.px(20)), by = static_cast<int>(plot.py(5));
    EXPECT_EQ(shot.count(bx - 10, by - 10, bx + 10, by + 10, paper), 21 * 21);
  }

  TempDir dir;
  Image shot;
  PlotOnScreen plot;
};

TEST_F(PlotScreenTest, BlackOnWhiteWindowShowsThePage) {
  run_scenario("draw-A");
  expect_known_page(is_dark, is_light, 1);
}

TEST_F(PlotScreenTest, WhiteOnBlackWindowShowsThePage) {
  run_scenario("draw-B");
  expect_known_page(is_light, is_dark, 1);
}

TEST_F(PlotScreenTest, NinthPlotReplacesTheFirstWindow) {
  run_scenario("nine");
  const std::string windows = read_if("windows.txt");
  EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 8) << windows;
  const std::string out = read_if("out.txt");
  EXPECT_NE(out.find(" Plot number 1 will be replaced"), std::string::npos) << out;
  // The first window, raised, holds page 9 (its line at x = 22.5) and no
  // longer page 1 (x = 2.5, crossed only by the diagonal).
  expect_known_page(is_dark, is_light, 9);
  EXPECT_LT(coverage(shot, plot, 2.5, 0, 2.5, 19, is_dark, 1), 0.1);
}

TEST_F(PlotScreenTest, CursorReturnsPositionAndKey) {
  run_scenario("cursor");
  std::vector<std::array<double, 2>> positions;
  std::vector<std::string> keys;
  std::istringstream out(read_if("out.txt"));
  for (std::string line; std::getline(out, line);) {
    const std::size_t at = line.find(" CURSOR ");
    if (at == std::string::npos || line.find("READ") != std::string::npos) continue;
    std::istringstream fields(line.substr(at + 8));
    double x = 0, y = 0;
    std::string key;
    fields >> x >> y >> key;
    positions.push_back({x, y});
    keys.push_back(key);
  }
  ASSERT_EQ(positions.size(), 2u) << read_if("out.txt");
  // The script pressed "k" at screen pixel (400, 300) and "a" at (600, 500);
  // "a" comes back as "W".
  const std::array<std::array<double, 2>, 2> pixels = {{{400, 300}, {600, 500}}};
  const std::array<std::string, 2> expected_keys = {"K", "W"};
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(positions[k][0], plot.world_x(pixels[k][0]), 0.15) << "read " << k + 1;
    EXPECT_NEAR(positions[k][1], plot.world_y(pixels[k][1]), 0.15) << "read " << k + 1;
    EXPECT_EQ(keys[k], expected_keys[k]);
  }
}

}  // namespace
