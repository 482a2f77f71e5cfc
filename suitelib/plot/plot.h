// The plot-output layer: pages drawn on a PGPLOT screen window and, at the
// user's choice, as hardcopy: HP-GL for an HP LaserJet printer, PostScript for
// a printer and Encapsulated PostScript, each PostScript kind in black and
// white or in colour.
//
// Every page is drawn on the screen (unless the user chose no screen) and,
// while hardcopy output is on, as command lines into the page's temporary file
// (PLOTFL.TMP, which has no name in the folder).  At the end of the page the
// user decides whether the page goes to the hardcopy file; the temporary file
// is deleted at the end of every page.
//
// Calling order: PLTSET once before the first page; for every page PLTOPN,
// PLTWIN, the drawing calls, PLTFIN; PLTCLS once at the end of the run.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/layout.h"
#include "runtime/text.h"

namespace torv {

// State of the plot-output layer, shared with the plotting program's marker
// routine (which writes its own hardcopy line into ITMPU).
struct PLTOUT {
  std::string SCRDEV = blank_text(8);    // "/GW", "/CGW", or "Z" for no screen
  int ONTOP = 0;                         // 1: graphics window stays on top (options A, B)
  int IXMAX = 0, IYMAX = 0;              // hardcopy page size in plotter units
  int ITMPU = 0;                         // unit of the page's temporary file PLOTFL.TMP
  int IOUTU = 0;                         // unit of the EPS file being written; 0 while none
  int HCON = 0;                          // 1 while hardcopy commands are collected
  std::string HCFILE = blank_text(255);  // name of the hardcopy file
  std::string HCOPT = blank_text(1);     // hardcopy option "A" to "E"; blank: none
  float XOFF = 0, YOFF = 0;              // world x, y at page coordinate 0
  float XSCL = 0, YSCL = 0;              // world width, height mapped onto IXMAX, IYMAX
  int IDPLOT = 0;                        // PGPLOT identifier of the window opened last
};
extern PLTOUT pltout;

// Values the layer keeps from call to call.  Callers never use them; they are
// here so that tests can look at them and reset them.
struct PLTKEEP {
  bool SETDON = false;              // PLTSET has run in this run
  int NPLOT = 0;                    // plots opened in the run
  std::array<int, 8> PLTIDS{};      // PGPLOT identifiers of screen windows 1 to 8
  int FIRSTW = 1;                   // 1 until the first screen window has been opened
  int TMPUSE = 0;                   // 0 until the first temporary file has been opened
  bool TMPOPN = false;              // the page's temporary file is open
  int TMPERR = 0;                   // the error of a write into it that failed; 0 while none
  std::string HCANS = blank_text(1);   // last answer to the hardcopy question
  int HCPAGE = 0;                   // hardcopy pages written (1 for every EPS file)
  std::string EPSTTL = blank_text(80); // EPS title as typed
  std::string EPSNAM = blank_text(8);  // EPS file name as typed
  int LASTIC = -1, LASTTK = -1, LASTLS = -1;  // hardcopy pen last written
  std::array<float, 2> XYLAST{};    // remembered pen-up point of PLTXY
  int XYPATH = 0;                   // 1 after a PLTXY draw, 0 after a pen-up call
  std::array<float, 2> CURPOS{};    // where the next cursor read starts
  std::array<float, 2> PENPOS{};    // the screen pen position (see screen.cpp)
  bool PENLOST = false;             // a point that is not a finite number was left out: the
                                    // next draw starts with a move
  bool NFMSG = false;               // the message for such points has been given on this page
  bool PATHON = false;              // a PostScript path has been drawn since the last stroke
  std::array<int, 2> HCLAST{};      // page coordinates of the last point written to the hardcopy
  bool INKSET = false;              // INK holds the page's ink
  std::array<float, 4> INK{};       // page's ink in page units: x and y minimum, x and y maximum
  int HCFD = -1;                    // descriptor of the run's own printer or HP-GL file, as put under
                                    // HCFILE at its last page; -1 while it has none
  unsigned long long HCBODY = 0;    // that file's size without its trailer
  bool HCLOST = false;              // the run has said that HCFILE no longer leads to that file
};
extern PLTKEEP pltkeep;

// Puts PLTOUT and the kept values back to their state at the start of a run
// (tests), closing the descriptor of the run's printer or HP-GL file.  Open
// windows and units are left to the caller.
void reset_plot();

// Colour tables.  Layer colours 1 to 7 map to PGPLOT colour indices through
// ICTAB; PSRGB gives the red, green and blue that colour PostScript writes for
// a PGPLOT colour index (element 0 is index 1).
inline constexpr std::array<int, 7> ICTAB = {1, 2, 4, 3, 7, 6, 5};
inline constexpr std::array<std::array<float, 3>, 7> PSRGB = {{
    {0.0f, 0.0f, 0.0f},  // 1 black
    {1.0f, 0.0f, 0.0f},  // 2 red
    {0.0f, 1.0f, 0.0f},  // 3 green
    {0.0f, 0.0f, 1.0f},  // 4 blue
    {0.0f, 0.8f, 0.8f},  // 5 cyan
    {0.8f, 0.0f, 0.8f},  // 6 magenta
    {0.8f, 0.4f, 0.0f},  // 7 orange
}};

// Line styles 1 to 5 (PGPLOT line style of the same number on the screen).
inline constexpr std::array<std::string_view, 5> HGLSTY = {
    "LT", "LT1,0.5,1", "LA1,1;LT2,2,1", "LA1,1;LT3,4,1", "LA1,1;LT4,4,1"};
inline constexpr std::array<std::string_view, 5> PSSTY = {
    "[] 0 sd", "[8 8] 0 sd", "[32 8] 16 sd", "[16 8] 8 sd", "[32 8 8 8] 16 sd"};

// Thickness, thin (0) and thick (1): PGPLOT line width, HP-GL pen width and
// PostScript line width.  The HP-GL widths are metric (WU0: millimetres),
// 0.25 and 0.5 mm as on the screen and the PostScript page; relative units
// would make them fractions of the page diagonal, three times as thick.
inline constexpr std::array<int, 2> PGWID = {2, 4};
inline constexpr std::array<std::string_view, 2> HGLWID = {"WU0;PW0.25,1", "WU0;PW0.50,1"};
inline constexpr std::array<int, 2> PSWID = {3, 6};

// ---- Set-up, pages and hardcopy files -------------------------------------

// Set-up dialogue, the first time it is called in a run: screen option,
// whether to save graphics output, hardcopy option.  PREFIX is the stem of
// the run's hardcopy file name (NAME.HGL, NAME.PS).
void PLTSET(std::string_view PREFIX);

// Starts a page: opens or reuses a screen window and, with a hardcopy option,
// a new temporary file; sets the pen to style 1, thick, colour 1.
void PLTOPN();

// World window of the page: x from X1 to X2, y from Y1 to Y2.
void PLTWIN(float X1, float X2, float Y1, float Y2);

// Ends the page: the hardcopy question, the hardcopy file, the deletion of
// the temporary file.
void PLTFIN();

// Ends plotting for the run: closes the selected screen window and finishes
// the PostScript printer file with its trailer.
void PLTCLS();

// ---- Primitives ------------------------------------------------------------

// Pen-up move and line from the pen position, in world coordinates.
void PLTMOV(float X, float Y);
void PLTDRW(float X, float Y);

// Strokes the current PostScript path.
void PLTSTK();

// Pen-call form of the drawing engine: IPEN 3 or more pen up, below 3 pen down.
void PLTXY(const std::array<float, 2>& XY, int IPEN);
void PLTXY(const float* XY, int IPEN);

// Line style 1 to 5, thickness (0 thin, else thick), colour 1 to 7; larger
// style and colour numbers wrap around, colours below 1 are colour 1.
void PLTPEN(int LSTYLE, int ITHICK, int ICOLOR);

// TEXT, whole, from (X, Y) at character height SIZE (world units) and ANGLE
// degrees anticlockwise.
void PLTTXT(float X, float Y, float SIZE, float ANGLE, std::string_view TEXT);

// TEXT at a side of the plot area of width PSIZE[0] and height PSIZE[1]:
// SIDE "B" bottom, "L" left, "R" right, anything else top.
void PLTLAB(std::string_view TEXT, float SIZE, std::string_view SIDE, const std::array<float, 2>& PSIZE);
void PLTLAB(std::string_view TEXT, float SIZE, std::string_view SIDE, const float* PSIZE);

// Hardcopy output of the primitives on or off for the rest of the page.
void HCPYON();
void HCPYOF();

// Reads the graphics cursor: position in world coordinates and the key (one
// character, upper case; "A" becomes "W", "D" becomes "H").  Without a screen
// or a cursor: 0, 0 and "X" at once.
void PLTCUR(float& X, float& Y, std::string& KEY);

// ---- Helpers shared by the layer's files --------------------------------------

// Page coordinates of a world point, truncated toward zero.  Both axes take
// one scale, the smaller of IXMAX / XSCL and IYMAX / YSCL, so that a circle
// prints round; the window's lower left corner stays at the page origin.
int page_x(float X);
int page_y(float Y);

// That scale: page units per world unit.
float page_scale();

// True when X and Y are finite numbers.  Otherwise the point is left out of
// the plot: the first such point of a page gets one message at the terminal.
// Moves, draws and texts leave out such points themselves; the drawing engine
// asks before it hands a point on.
bool plot_point_finite(float X, float Y);

// True when the layer draws on a screen (SCRDEV is not "Z").
bool plot_has_screen();

// Writes LINE into the page's temporary file; does nothing when that file is
// not open.  A failed write is remembered and reported at PLTFIN.
void write_tmp_line(std::string_view line);

// Text from outside made safe for a PostScript string (control characters
// dropped; backslash and parentheses escaped) and for an HP-GL label
// (control characters, among them the label terminator and escape, dropped).
// The PostScript fonts carry the ISO Latin-1 encoding: a valid UTF-8 sequence
// counts as its character, any other byte from 160 up as a Latin-1
// character; characters beyond Latin-1 (and stray bytes 128 to 159) become
// "?".  Codes from 128 up are written as octal escapes, so that the file
// stays plain ASCII.  At most MAXCHARS characters are taken.
std::string ps_string_text(std::string_view text, std::size_t maxchars = std::string_view::npos);
std::string hpgl_label_text(std::string_view text);

}  // namespace torv
