#include "plot/window_kit.h"

#include <cpgplot.h>

#include <cstdlib>

#include "plot/plot.h"
#include "runtime/text.h"

namespace torv {

namespace {
std::string requests;
}

std::string gw_giza_device() {
  const char* env = std::getenv("TORV_PLOT_DEVICE");
  if (env != nullptr && *env != '\0') return env;
  return "/xw";
}

int GWopen(std::string_view DEVICE) {
  const std::string device = upper(trimmed(DEVICE));
  const bool gw = device == "/GW";
  const bool cgw = device == "/CGW";
  std::string giza = (gw || cgw) ? gw_giza_device() : std::string(trimmed(DEVICE));
  // "?" makes giza ask for a device on standard input and loop at its end.
  if (giza.empty() || giza.find('?') != std::string::npos) return 0;
  const int id = cpgopen(giza.c_str());
  if (id <= 0) return id;
  // Without this, giza waits for RETURN on standard input before each new page.
  cpgask(0);
  if (cgw) {
    cpgscr(0, 0.0f, 0.0f, 0.0f);
    cpgscr(1, 1.0f, 1.0f, 1.0f);
    for (int ci = 2; ci <= 7; ++ci) {
      const auto& rgb = PSRGB[static_cast<std::size_t>(ci - 1)];
      cpgscr(ci, rgb[0], rgb[1], rgb[2]);
    }
  } else {
    // Black on white: giza's own start colours, set here so that the window
    // does not depend on the device's defaults.
    cpgscr(0, 1.0f, 1.0f, 1.0f);
    cpgscr(1, 0.0f, 0.0f, 0.0f);
  }
  return id;
}

void GWstate(int STATE) { requests += "S" + std::to_string(STATE) + " "; }

void GWarrange(int MODE) { requests += "A" + std::to_string(MODE) + " "; }

const std::string& gw_requests() { return requests; }

void reset_gw_requests() { requests.clear(); }

}  // namespace torv
