// The screen side of the plot-output layer: the PGPLOT calls, through giza.
//
// giza draws only the first of several consecutive lines after a move, so the
// pen position is kept here and every line starts with a move to it.
#pragma once

#include <string_view>

namespace torv::screen {

void move(float x, float y);
void draw(float x, float y);
void select(int id);
void erase();
// Shows what has been drawn on the selected window.
void update();
// No prompt before a new page.
void ask_off();
// Closes the selected device; nothing when no device is open.
void close();
// True while a device is open and selected.
bool device_open();
// The viewport is the whole view surface; the window has equal scales.
void window(float x1, float x2, float y1, float y2);
void pen(int style, int colour_index, int width);
// TEXT at (x, y), left-justified, SIZE in world units, ANGLE in degrees.
void text(float x, float y, float size, float angle, std::string_view text);
// True when the selected device has a cursor.
bool has_cursor();
// Reads the cursor from (x, y); returns the position and the key there, and
// false when the device could not read it.
bool cursor(float& x, float& y, char& key);

}  // namespace torv::screen
