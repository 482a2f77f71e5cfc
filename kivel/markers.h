// Marker symbols of the drawing engine and their settings.
#pragma once

namespace torv {

// Marker style (0 point, 1 vertical bar, 2 plus, 3 diagonal cross, 4 square,
// 5 diamond) and size in cm; set only through MRKSET.
struct MRKSTA {
  int MRKSTY = 0;
  float MRKSIZ = 0.0f;
};
extern MRKSTA mrksta;

// Sets the marker style (0 to 5, anything else 0) and size (negative: 0.01).
// Reads: none.
// Writes: MRKSTA.
void MRKSET(int ISTYLE, float SIZE);

// Draws the current marker centred at (X, Y), world coordinates in cm.
// Reads: MRKSTA.
// Writes: none.
void MARKER(float X, float Y);

}  // namespace torv
