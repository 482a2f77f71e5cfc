// The thermal ellipsoid of one drawing position in drawing coordinates.
#include "kivel/thermal.h"

#include <cmath>

#include "crystal/arith.h"
#include "kivel/engine.h"
#include "kivel/state.h"

namespace torv {

ELLWRK ellwrk;

void THRMAT(double ADC, int MODE) {
  (void)MODE;  // the drawing-coordinate form is the only one
  const int s = static_cast<int>(std::fmod(ADC, 100.0));
  if (s > atmtab.NSYM) {
    drwins.IERR = 4;
    return;
  }
  const int a = static_cast<int>(ADC / 100000.0);
  if (a > atmtab.NAT || a < 1) {
    drwins.IERR = 5;
    return;
  }
  if (s < 0) {  // only a negative code gets here, and its atom number is below 1
    drwins.IERR = 4;
    return;
  }
  const float* therm = atmtab.THERM[a - 1];
  if (s == 0) {
    for (int i = 0; i < 9; ++i) ellwrk.AXF[i] = therm[i];
  } else {
    // Axes turn as positions do: image = OPMAT^T x.
    MULTMM(therm, atmtab.OPMAT[s - 1], ellwrk.AXF);
  }
  float axd[9];
  MULTMM(ellwrk.AXF, crystl.GTREF, axd);
  for (int i = 0; i < 9; ++i) ellwrk.AXD[i] = axd[i];
  float w[3];
  for (int i = 0; i < 3; ++i) {
    ellwrk.RTC[i] = atmtab.ROOTS[a - 1][i];
    w[i] = 1.0f / (ellwrk.RTC[i] * ellwrk.RTC[i]);
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += axd[i + 3 * k] * axd[j + 3 * k] * w[k];
      ellwrk.ELLMAT[i + 3 * j] = sum;
      ellwrk.ELLMAT[j + 3 * i] = sum;
    }
  }
}

}  // namespace torv
