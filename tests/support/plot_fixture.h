// Base of the tests that drive the plot-output layer in-process: the headless
// plot device, and the layer, the dialogue and the units reset before and
// after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "dialogue/dialogue.h"
#include "plot/plot.h"
#include "runtime/units.h"

namespace torv::test {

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
