// Base of the tests that drive the plot-output layer in-process: the headless
// plot device, and the layer, the dialogue and the units reset before and
// after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dialogue/dialogue.h"
#include "plot/plot.h"
#include "runtime/units.h"

namespace torv::test {

// What the page's temporary file holds so far, each line with its line end.
// The file has no name in the folder: it is read back through its unit, and
// the page's next lines go on at its end.
inline std::string page_text() {
  std::string text, line;
  REWIND(pltout.ITMPU);
  int ios = 0;
  while (READ_LINE(pltout.ITMPU, line, &ios) == 0) text += line + "\n";
  return text;
}

class PlotLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TORV_PLOT_DEVICE", "/null", 1);
    reset_plot();
    reset_dialogue();
  }
  void TearDown() override {
    close_all_units();
    reset_plot();
    reset_dialogue();
    unsetenv("TORV_PLOT_DEVICE");
  }
};

}  // namespace torv::test
