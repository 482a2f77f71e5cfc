// Our stand-in for the graphics-window kit behind the screen devices "/GW"
// (black on white) and "/CGW" (white on black, colours as colour PostScript).
//
// The windows are giza's X11 windows ("/xw").  For runs without a display the
// environment variable TORV_PLOT_DEVICE names another giza device that takes
// the X11 window's place, e.g. "/null" (draw nothing) or "plot.png/png"
// (a PNG file written when the window is closed).  A value holding "?" is
// refused: giza would prompt for a device on standard input.
#pragma once

#include <string>
#include <string_view>

namespace torv {

// Opens a window of device type DEVICE ("/GW" or "/CGW"; any other name is
// passed to giza as given) and sets its colours.  Returns the PGPLOT
// identifier of the new window, 0 or below when it could not be opened.
int GWopen(std::string_view DEVICE);

// The display-state request for the current window and the arrange request.
// giza gives a program no control over the stacking or the placing of its X11
// windows, so both are only recorded (gw_requests) and do nothing else.
void GWstate(int STATE);
void GWarrange(int MODE);

// The giza device that "/GW" and "/CGW" open: TORV_PLOT_DEVICE when set and
// not empty, else "/xw".
std::string gw_giza_device();

// The requests sent since the last reset, e.g. "S3 A6 S12 " (tests).
const std::string& gw_requests();
void reset_gw_requests();

}  // namespace torv
