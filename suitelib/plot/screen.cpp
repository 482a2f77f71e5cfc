#include "plot/screen.h"

#include <cpgplot.h>

#include <string>

#include "plot/plot.h"

namespace torv::screen {

void move(float x, float y) {
  cpgmove(x, y);
  pltkeep.PENPOS = {x, y};
}

void draw(float x, float y) {
  cpgmove(pltkeep.PENPOS[0], pltkeep.PENPOS[1]);
  cpgdraw(x, y);
  pltkeep.PENPOS = {x, y};
}

void select(int id) { cpgslct(id); }

void erase() { cpgeras(); }

void ask_off() { cpgask(0); }

void update() { cpgupdt(); }

// giza's cpgqid keeps giving the last identifier after a close, so the
// device state is asked instead.
bool device_open() {
  char value[16] = {};
  int length = static_cast<int>(sizeof value);
  cpgqinf("STATE", value, &length);
  return std::string(value, static_cast<std::size_t>(length > 0 ? length : 0)) == "OPEN";
}

// giza complains on standard error when asked to close with no device open
// (a run that ends before any plot), so only an open device is closed.
void close() {
  if (device_open()) cpgclos();
}

void window(float x1, float x2, float y1, float y2) {
  float vx1 = 0, vx2 = 0, vy1 = 0, vy2 = 0;
  cpgqvsz(1, &vx1, &vx2, &vy1, &vy2);
  cpgvsiz(vx1, vx2, vy1, vy2);
  cpgwnad(x1, x2, y1, y2);
}

void pen(int style, int colour_index, int width) {
  cpgsls(style);
  cpgsci(colour_index);
  cpgslw(width);
}

void text(float x, float y, float size, float angle, std::string_view text) {
  float wx1 = 0, wx2 = 0, wy1 = 0, wy2 = 0;
  cpgqwin(&wx1, &wx2, &wy1, &wy2);
  const float height = 72.0f * size / (wy2 - wy1);
  cpgslw(1);
  cpgscf(2);
  cpgsch(height);
  const std::string copy(text);
  cpgptxt(x, y, angle, 0.0f, copy.c_str());
}

bool has_cursor() {
  // giza's cpgcurs returns 0 on success and 1 without a cursor, the opposite
  // of PGPLOT, so the device is asked instead.
  char value[16] = {};
  int length = static_cast<int>(sizeof value);
  cpgqinf("CURSOR", value, &length);
  return std::string(value, static_cast<std::size_t>(length > 0 ? length : 0)) == "YES";
}

bool cursor(float& x, float& y, char& key) {
  key = '\0';
  // giza: 0 when a key was read (PGPLOT's cpgcurs gives 1 then).
  return cpgcurs(&x, &y, &key) == 0;
}

}  // namespace torv::screen
