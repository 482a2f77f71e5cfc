// Drawing operations: moves and draws, strokes, the pen, text, labels,
// hardcopy on and off, the cursor.
#include <cmath>
#include <string>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "plot/plot.h"
#include "plot/screen.h"
#include "runtime/units.h"

namespace torv {

namespace {

bool hardcopy_on() { return !is_blank(pltout.HCOPT) && pltout.HCON == 1; }
bool postscript() { return pltout.HCOPT[0] >= 'B' && pltout.HCOPT[0] <= 'E'; }

// Truncation toward zero of a page coordinate.  Values far outside the page
// (and a window of zero size) are held at a value that still shows as
// asterisks in the five-column field.
int truncate_coordinate(float v) {
  if (!(v > -1.0e9f)) return -1000000000;
  if (v > 1.0e9f) return 1000000000;
  return static_cast<int>(v);
}

// Number in 1..N of a style or colour number, wrapping around above N.
int wrap(int value, int n) { return ((value - 1) % n + n) % n + 1; }

// Colour 1 to 7; a colour below 1 (the colour editor stores what is typed)
// is drawn as colour 1 rather than as whatever the wrap would make of it.
int colour_number(int value) { return value < 1 ? 1 : wrap(value, 7); }

// Longest text between the parentheses of one PostScript text line, so that
// the line stays within the 255 columns the page copy reads.
constexpr std::size_t PS_TEXT_COLUMNS = 251;

// Length of the escaped PostScript character at the start of BODY: a plain
// character, a backslash and the character it escapes, or three octal digits.
std::size_t ps_char_length(std::string_view body) {
  if (body[0] != '\\' || body.size() < 2) return 1;
  return body[1] >= '0' && body[1] <= '7' ? 4 : 2;
}

}  // namespace

bool plot_point_finite(float X, float Y) {
  if (std::isfinite(X) && std::isfinite(Y)) return true;
  if (!pltkeep.NFMSG) {
    pltkeep.NFMSG = true;
    WRITE(TERMINAL_OUT, "(A)", {std::string(" *** ERROR - Points that are not finite numbers are left out of this plot ***")});
  }
  return false;
}

namespace {

// The axis whose scale the page takes for both: the one with fewer page
// units per world unit, so that the whole window fits the page.
void page_ratio(float& units, float& world) {
  const bool by_y = static_cast<float>(pltout.IYMAX) * pltout.XSCL < static_cast<float>(pltout.IXMAX) * pltout.YSCL;
  units = static_cast<float>(by_y ? pltout.IYMAX : pltout.IXMAX);
  world = by_y ? pltout.YSCL : pltout.XSCL;
}

// Widens the page's ink by the point (X, Y) of page units with a margin PAD.
void add_ink(float x, float y, float pad) {
  auto& ink = pltkeep.INK;
  if (!pltkeep.INKSET) {
    ink = {x, y, x, y};
    pltkeep.INKSET = true;
  }
  ink[0] = std::fmin(ink[0], x - pad);
  ink[1] = std::fmin(ink[1], y - pad);
  ink[2] = std::fmax(ink[2], x + pad);
  ink[3] = std::fmax(ink[3], y + pad);
}

// Half the PostScript line width in force: a line's ink reaches that far
// from its points (and no farther at the right-angled corners of the frame).
float half_line_width() {
  return pltkeep.LASTTK == 0 ? PSWID[0] / 2.0f : PSWID[1] / 2.0f;
}

// Courier's advance is 0.6 of its size: a font of 10/9 of the character
// height SIZE gives the 2/3 SIZE per character that the labels are placed by.
constexpr float PS_FONT_SIZE = 10.0f / 9.0f;
// Ink of a Courier text about its start, in font sizes: a little left of
// the start to a little beyond the last advance, the descenders to the
// accents.
constexpr float PS_INK_LEFT = -0.1f, PS_INK_RIGHT = 0.15f, PS_INK_LOW = -0.3f, PS_INK_HIGH = 0.9f;
constexpr float PS_ADVANCE = 0.6f;

// HP-GL character size in cm from page units (the plotter unit is 0.025 mm):
// a character 4/9 of SIZE wide, spaced at 1.5 times its width (2/3 SIZE per
// character, as the labels are placed), and 0.64 SIZE high, the cap height
// of the PostScript text and the proportions of the plotter's own font.
constexpr float HPGL_CM_PER_UNIT = 0.0025f;
constexpr float HPGL_WIDTH = 4.0f / 9.0f;
constexpr float HPGL_HEIGHT = 0.64f;

// The numeric lines of the temporary file, made field by field as their
// layouts would make them ((A,Iw,A); (A,I5,A,I5,A); (A,2F8.5)): they are
// written once for each pen move, where parsing a layout would cost more
// than the line.
std::string field_line(std::string_view head, int v, int w, std::string_view tail) {
  std::string line(head);
  append_int_field(line, v, w);
  line += tail;
  return line;
}

void write_tmp_xy(std::string_view head, int x, std::string_view mid, int y, std::string_view tail) {
  std::string line(head);
  append_int_field(line, x, 5);
  line += mid;
  append_int_field(line, y, 5);
  line += tail;
  write_tmp_line(line);
}

void write_tmp_pair(std::string_view head, float a, float b) {
  std::string line(head);
  append_fixed_field(line, a, true, 8, 5);
  append_fixed_field(line, b, true, 8, 5);
  write_tmp_line(line);
}

}  // namespace

float page_scale() {
  float units = 0, world = 0;
  page_ratio(units, world);
  return units / world;
}

int page_x(float X) {
  float units = 0, world = 0;
  page_ratio(units, world);
  return truncate_coordinate((X - pltout.XOFF) * units / world);
}

int page_y(float Y) {
  float units = 0, world = 0;
  page_ratio(units, world);
  return truncate_coordinate((Y - pltout.YOFF) * units / world);
}

void PLTMOV(float X, float Y) {
  if (!plot_point_finite(X, Y)) {
    pltkeep.PENLOST = true;
    return;
  }
  pltkeep.PENLOST = false;
  if (plot_has_screen()) screen::move(X, Y);
  if (!hardcopy_on()) return;
  pltkeep.HCLAST = {page_x(X), page_y(Y)};
  if (pltout.HCOPT[0] == 'A')
    write_tmp_xy(" PU", pltkeep.HCLAST[0], ",", pltkeep.HCLAST[1], ";");
  else
    write_tmp_xy("n ", pltkeep.HCLAST[0], "", pltkeep.HCLAST[1], " m");
}

void PLTDRW(float X, float Y) {
  if (!plot_point_finite(X, Y)) {
    pltkeep.PENLOST = true;
    return;
  }
  if (pltkeep.PENLOST) {
    // The point before was left out: no line leads here; the path drawn so
    // far is stroked before the move starts a new one.
    PLTSTK();
    PLTMOV(X, Y);
    return;
  }
  if (plot_has_screen()) screen::draw(X, Y);
  if (!hardcopy_on()) return;
  const int ix = page_x(X), iy = page_y(Y);
  const float pad = half_line_width();
  add_ink(static_cast<float>(pltkeep.HCLAST[0]), static_cast<float>(pltkeep.HCLAST[1]), pad);
  add_ink(static_cast<float>(ix), static_cast<float>(iy), pad);
  pltkeep.HCLAST = {ix, iy};
  if (pltout.HCOPT[0] == 'A') {
    write_tmp_xy(" PD", ix, ",", iy, ";");
  } else {
    write_tmp_xy("", ix, "", iy, " l");
    pltkeep.PATHON = true;
  }
}

void PLTSTK() {
  if (!postscript()) return;
  write_tmp_line("st");
  pltkeep.PATHON = false;
}

void PLTXY(const float* XY, int IPEN) {
  if (IPEN >= 3) {
    pltkeep.XYLAST = {XY[0], XY[1]};
    pltkeep.XYPATH = 0;
    return;
  }
  if (pltkeep.XYPATH == 0) {
    PLTSTK();
    PLTMOV(pltkeep.XYLAST[0], pltkeep.XYLAST[1]);
  }
  PLTDRW(XY[0], XY[1]);
  pltkeep.XYPATH = 1;
}

void PLTXY(const std::array<float, 2>& XY, int IPEN) { PLTXY(XY.data(), IPEN); }

void PLTPEN(int LSTYLE, int ITHICK, int ICOLOR) {
  const int k = colour_number(ICOLOR);
  const int s = wrap(LSTYLE, 5);
  const int t = ITHICK != 0 ? 1 : 0;
  const int ci = ICTAB[static_cast<std::size_t>(k - 1)];
  if (plot_has_screen()) screen::pen(s, ci, PGWID[static_cast<std::size_t>(t)]);
  if (pltout.HCON != 1) return;
  const char opt = pltout.HCOPT[0];
  const bool hpgl = opt == 'A';
  // A path drawn in the old pen is stroked in it before the pen changes, so
  // that no path is painted in a pen it was not drawn with.
  const bool colour_change = k != pltkeep.LASTIC && (opt == 'D' || opt == 'E');
  if (pltkeep.PATHON && (colour_change || t != pltkeep.LASTTK || s != pltkeep.LASTLS)) PLTSTK();
  if (k != pltkeep.LASTIC) {
    pltkeep.LASTIC = k;
    if (opt == 'D' || opt == 'E') {
      const auto& rgb = PSRGB[static_cast<std::size_t>(ci - 1)];
      std::string line;
      for (float c : rgb) append_fixed_field(line, c, true, 4, 1);
      write_tmp_line(line + " srgb");
    }
  }
  if (t != pltkeep.LASTTK) {
    pltkeep.LASTTK = t;
    if (hpgl)
      write_tmp_line(HGLWID[static_cast<std::size_t>(t)]);
    else
      write_tmp_line(field_line("", PSWID[static_cast<std::size_t>(t)], 1, " slw"));
  }
  if (s != pltkeep.LASTLS) {
    pltkeep.LASTLS = s;
    write_tmp_line((hpgl ? HGLSTY : PSSTY)[static_cast<std::size_t>(s - 1)]);
  }
}

void PLTTXT(float X, float Y, float SIZE, float ANGLE, std::string_view TEXT) {
  // A text whose place, size or angle is not a finite number is left out.
  if (!plot_point_finite(X, Y) || !plot_point_finite(SIZE, ANGLE)) {
    pltkeep.PENLOST = true;
    return;
  }
  if (plot_has_screen()) screen::text(X, Y, SIZE, ANGLE, TEXT);
  PLTMOV(X, Y);
  if (!hardcopy_on()) return;
  if (pltout.HCOPT[0] == 'A') {
    write_tmp_pair("DI", COSDEG(ANGLE), SINDEG(ANGLE));
    const float cm = SIZE * page_scale() * HPGL_CM_PER_UNIT;
    write_tmp_pair("SI", HPGL_WIDTH * cm, HPGL_HEIGHT * cm);
    // The label ends at the terminator (code 3); the text loses its control
    // characters so that it can neither end the label early nor carry an
    // escape sequence to the printer.  It is cut so that the line stays
    // within the 255 characters the page copy reads.
    std::string label = hpgl_label_text(TEXT);
    if (label.size() > 252) label.resize(252);
    write_tmp_line("LB" + label + '\x03');
    return;
  }
  const std::string body = ps_string_text(TEXT, 128);
  const int hs = truncate_coordinate(PS_FONT_SIZE * SIZE * page_scale());
  const int a = static_cast<int>(std::lround(std::fmax(std::fmin(ANGLE, 1.0e6f), -1.0e6f)));
  {
    // The text's ink, for the bounding box of an EPS file.
    const float n = static_cast<float>(len_trim(TEXT));
    const float c = COSDEG(static_cast<float>(a)), sn = SINDEG(static_cast<float>(a));
    const float size = static_cast<float>(hs);
    for (float u : {PS_INK_LEFT, PS_ADVANCE * n + PS_INK_RIGHT})
      for (float v : {PS_INK_LOW, PS_INK_HIGH})
        add_ink(static_cast<float>(pltkeep.HCLAST[0]) + size * (u * c - v * sn),
                static_cast<float>(pltkeep.HCLAST[1]) + size * (u * sn + v * c), 0.0f);
  }
  write_tmp_line(field_line("Cf", hs, 4, " sf"));
  if (a != 0) {
    write_tmp_line("gct");
    write_tmp_line(field_line("", a, 4, " r"));
  }
  // A text too long for one line (escapes take up to four columns a
  // character) is shown in pieces, each continuing where the last ended.
  std::size_t start = 0;
  do {
    std::size_t end = start;
    while (end < body.size()) {
      const std::size_t n = ps_char_length(std::string_view(body).substr(end));
      if (end + n - start > PS_TEXT_COLUMNS) break;
      end += n;
    }
    write_tmp_line("(" + body.substr(start, end - start) + ") s");
    start = end;
  } while (start < body.size());
  if (a != 0) write_tmp_line("gr");
}

void PLTLAB(std::string_view TEXT, float SIZE, std::string_view SIDE, const float* PSIZE) {
  const float n = static_cast<float>(len_trim(TEXT));
  const float h = SIZE;
  const float W = PSIZE[0];
  const float H = PSIZE[1];
  const char side = SIDE.empty() ? ' ' : SIDE[0];
  float x = 0, y = 0, angle = 0;
  switch (side) {
    case 'B':
      x = W / 2.0f - n * h / 3.0f;
      y = 0.0f;
      break;
    case 'L':
      x = 2.0f * h;
      y = H / 2.0f - n * h / 3.0f;
      angle = 90.0f;
      break;
    case 'R':
      x = W - h;
      y = H / 2.0f - n * h / 3.0f;
      angle = 90.0f;
      break;
    default:
      x = W / 2.0f - n * h / 3.0f;
      y = H - 2.0f * h;
      break;
  }
  PLTTXT(x, y, SIZE, angle, TEXT);
}

void PLTLAB(std::string_view TEXT, float SIZE, std::string_view SIDE, const std::array<float, 2>& PSIZE) {
  PLTLAB(TEXT, SIZE, SIDE, PSIZE.data());
}

void HCPYON() {
  // Without a temporary file for the page there is nowhere to write.
  if (!is_blank(pltout.HCOPT) && pltkeep.TMPOPN) pltout.HCON = 1;
}

void HCPYOF() {
  if (!is_blank(pltout.HCOPT)) pltout.HCON = 0;
}

void PLTCUR(float& X, float& Y, std::string& KEY) {
  float x = pltkeep.CURPOS[0];
  float y = pltkeep.CURPOS[1];
  char key = ' ';
  // Without a cursor, or when it cannot be read, the answer is that of no
  // screen: callers loop on the cursor until they get "X".
  if (!plot_has_screen() || !screen::has_cursor() || !screen::cursor(x, y, key)) {
    X = 0.0f;
    Y = 0.0f;
    assign(KEY, "X");
    return;
  }
  pltkeep.CURPOS = {x, y};
  X = x;
  Y = y;
  std::string k(1, key);
  UPCASE(k);
  if (k == "A") k = "W";
  if (k == "D") k = "H";
  assign(KEY, k);
}

}  // namespace torv
