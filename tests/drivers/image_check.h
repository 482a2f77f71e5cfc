// Helpers of the plot tests: running a checker program, and reading the
// pictures it makes (PPM, or PNG through ImageMagick) to look at pixels.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace torv::test {

struct RunResult {
  int status = -1;  // exit status; -1 when the command did not end normally
  std::string out;
  std::string err;
};

// Runs COMMAND with sh in the current directory, collecting both outputs.
inline RunResult run_command(const std::string& command) {
  static int count = 0;
  const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(++count);
  const std::string out = std::filesystem::temp_directory_path() / ("torv_plot_" + tag + ".out");
  const std::string err = std::filesystem::temp_directory_path() / ("torv_plot_" + tag + ".err");
  const int raw = std::system(("( " + command + " ) > '" + out + "' 2> '" + err + "' < /dev/null").c_str());
  RunResult r;
  r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  auto slurp = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

inline bool have_program(const std::string& name) {
  return run_command("command -v " + name).status == 0;
}

struct Rgb {
  int r, g, b;
};

// An RGB picture, row 0 at the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> data;

  bool empty() const { return width <= 0 || height <= 0; }
  Rgb at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x));
    return {data[i], data[i + 1], data[i + 2]};
  }
  // Pixels in the rectangle (clipped to the picture) for which TEST holds.
  int count(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& test) const {
    int n = 0;
    for (int y = std::max(0, y0); y <= std::min(height - 1, y1); ++y)
      for (int x = std::max(0, x0); x <= std::min(width - 1, x1); ++x)
        if (test(at(x, y))) ++n;
    return n;
  }
};

inline bool is_dark(Rgb p) { return p.r + p.g + p.b < 300; }
inline bool is_light(Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }
inline bool is_blue(Rgb p) { return p.b > 150 && p.r < 100 && p.g < 100; }

// Reads a binary PPM (P6, maxval 255).
inline Image read_ppm(const std::filesystem::path& file) {
  Image img;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic;
  auto number = [&in]() {
    int v = 0;
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> v;
    return v;
  };
  if (magic != "P6") return img;
  img.width = number();
  img.height = number();
  maxval = number();
  in.get();
  if (maxval != 255 || img.width <= 0 || img.height <= 0) return Image{};
  img.data.resize(3 * static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
  in.read(reinterpret_cast<char*>(img.data.data()), static_cast<std::streamsize>(img.data.size()));
  if (!in) return Image{};
  return img;
}

// Reads a PNG by converting it to PPM with ImageMagick.
inline Image read_png(const std::filesystem::path& file) {
  const std::filesystem::path ppm = file.string() + ".ppm";
  if (run_command("convert '" + file.string() + "' -depth 8 'ppm:" + ppm.string() + "'").status != 0) return {};
  return read_ppm(ppm);
}

}  // namespace torv::test
