#include "plot/hardcopy.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "plot/plot.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// The fonts are re-encoded with the ISO Latin-1 vector (rf: base font name,
// new font name; a font made once is found again), so that the Latin-1
// codes of a text show as their own letters.
constexpr std::array<std::string_view, 26> PROLOG = {
    "%%BeginProlog",
    "%%BeginResource: procset TORV_plots",
    "/rf {dup FontDirectory exch known {exch pop findfont} {exch findfont dup length dict begin",
    " {1 index /FID ne {def} {pop pop} ifelse} forall /Encoding ISOLatin1Encoding def currentdict end definefont} ifelse} bind def",
    "/CBf {/Courier-Bold /Courier-Bold-ISOLatin1 rf} bind def",
    "/Cf {/Courier /Courier-ISOLatin1 rf} bind def",
    "/ABf {/Arial-Bold /Arial-Bold-ISOLatin1 rf} bind def",
    "/Af {/Arial /Arial-ISOLatin1 rf} bind def",
    "/TBf {/TimesNewRoman-Bold /TimesNewRoman-Bold-ISOLatin1 rf} bind def",
    "/Tf {/TimesNewRoman /TimesNewRoman-ISOLatin1 rf} bind def",
    "/sf {scalefont setfont} bind def",
    "/r {rotate} bind def",
    "/gct {gsave currentpoint transform} bind def",
    "/gr {grestore} bind def",
    "/s {show} bind def",
    "/ms {moveto show} bind def",
    "/m {moveto} bind def",
    "/n {newpath} bind def",
    "/l {lineto} bind def",
    "/st {{currentpoint} stopped {stroke} {stroke moveto} ifelse} bind def",
    "/sd {setdash} bind def",
    "/slw {setlinewidth} bind def",
    "/srgb {setrgbcolor} bind def",
    "/t {translate} bind def",
    "%%EndResource",
    "%%EndProlog",
};

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!is_control_char(c)) out += c;
  return out;
}

void message(std::string_view text) { WRITE(TERMINAL_OUT, "(A)", {text}); }

// Writes into the open hardcopy file until the first failure.
class HardcopyWriter {
 public:
  void put(std::string_view layout, const std::vector<WItem>& items) {
    if (!ok_) return;
    int ios = 0;
    WRITE(pltout.IOUTU, layout, items, &ios);
    if (ios != 0) ok_ = false;
  }
  void line(std::string_view text) { put("(A)", {text}); }
  // The same bytes as line, without the layout engine: for the page's lines.
  void copy(std::string_view text) {
    int ios = 0;
    if (ok_ && WRITE_LINE(pltout.IOUTU, text, &ios) != 0) ok_ = false;
  }
  bool finish() {
    if (ok_ && FLUSH(pltout.IOUTU) != 0) ok_ = false;
    return ok_;
  }

 private:
  bool ok_ = true;
};

// The EPS bounding box in points (0.1 point a page unit): the page, -1 -1 330
// 255, widened to every ink of the page, the outer half of the lines'
// width and the texts included.
std::string eps_bounding_box() {
  std::array<int, 4> box = {-1, -1, 330, 255};
  if (pltkeep.INKSET) {
    const auto& ink = pltkeep.INK;
    box[0] = std::min(box[0], static_cast<int>(std::floor(ink[0] / 10.0f)));
    box[1] = std::min(box[1], static_cast<int>(std::floor(ink[1] / 10.0f)));
    box[2] = std::max(box[2], static_cast<int>(std::ceil(ink[2] / 10.0f)));
    box[3] = std::max(box[3], static_cast<int>(std::ceil(ink[3] / 10.0f)));
  }
  return "%%BoundingBox: " + std::to_string(box[0]) + " " + std::to_string(box[1]) + " " + std::to_string(box[2]) +
         " " + std::to_string(box[3]);
}

void write_ps_header(HardcopyWriter& w, bool eps) {
  if (eps) {
    w.line("%!PS-Adobe-3.0 EPSF-3.0");
    w.line("%%Creator: TORV");
    // A control character in the title could end the comment line and start
    // a line of its own in the file.
    w.line("%%Title: " + fixed_text(without_controls(pltkeep.EPSTTL), 80));
    w.line(eps_bounding_box());
    w.line("%%Pages: 1 1");
  } else {
    w.line("%!PS-Adobe-3.0");
    w.line("%%Creator: TORV");
    w.line("%%Pages: (atend)");
  }
  w.line("%%DocumentSuppliedResources: procset TORV_plots");
  w.line("%%EndComments");
  for (std::string_view p : PROLOG) w.line(p);
  if (eps) {
    w.line("%%Page: 1 1");
    w.line("0.1 0.1 scale");
  }
}

std::string hardcopy_name() { return std::string(trimmed(pltout.HCFILE)); }

void cannot_write(const std::string& file) {
  message(" *** ERROR - Cannot write hardcopy file " + file + " - plot not saved ***");
  note_failed_output();
}

// Opens the hardcopy file HCFILE on IOUTU: a new file, or with RESUME the
// printer file that holds the pages sent before a page that could not be
// written (it was closed then), to go on behind them.  An EPS file is put in
// place only when it is complete, so that an earlier file of its name stays
// whole until then.  A new printer file is created anew as the temporary plot
// file is: whatever stands under its name (a link planted there, another
// name of some other file) is removed, not written through.
bool open_hardcopy_file(bool resume, bool eps) {
  int unit = 50;
  FREEUNIT(unit);
  const bool anew = !resume && !eps;
  OpenSpec opts{resume ? FileStatus::Old : anew ? FileStatus::New : FileStatus::Replace,
                resume ? Access::Append : Access::Sequential};
  opts.atomic = eps;
  if (anew) ::unlink(hardcopy_name().c_str());
  int ios = 0;
  if (OPEN(unit, hardcopy_name(), opts, &ios) != 0) return false;
  pltout.IOUTU = unit;
  return true;
}

}  // namespace

std::string ps_string_text(std::string_view text, std::size_t maxchars) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < maxchars; ++chars) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    const std::size_t n = c < 0x80 ? 1 : utf8_sequence(text.substr(i), cp);
    i += n > 0 ? n : 1;
    // Not UTF-8: a byte from 160 up is its Latin-1 letter; 128 to 159 is none.
    if (n == 0) cp = c >= 0xA0 ? char32_t{c} : U'?';
    if (cp < 32 || (cp >= 127 && cp < 0xA0)) continue;  // control characters
    if (cp > 0xFF) cp = U'?';
    if (cp == '\\' || cp == '(' || cp == ')') out += '\\';
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      out += '\\';
      for (int shift = 6; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((cp >> shift) & 7u));
    }
  }
  return out;
}

std::string hpgl_label_text(std::string_view text) { return without_controls(text); }

void write_tmp_line(std::string_view line) {
  if (!pltkeep.TMPOPN || pltkeep.TMPBAD) return;
  int ios = 0;
  if (WRITE_LINE(pltout.ITMPU, line, &ios) != 0) pltkeep.TMPBAD = true;
}

void open_tmp_file() {
  int unit = 10;
  FREEUNIT(unit);
  int ios = 0;
  // The name is fixed, so whatever stands under it (a file left by a killed
  // run, a link planted there) is removed, not written through: unlink takes
  // a link away without touching its target, and the new file is created
  // only where nothing stands.
  ::unlink(std::string(TMPFILE).c_str());
  OpenSpec opts{FileStatus::New};
  opts.temporary = true;  // a run that ends within the page leaves none behind
  OPEN(unit, TMPFILE, opts, &ios);
  if (ios != 0) {
    message(" *** ERROR - Cannot open the temporary plot file PLOTFL.TMP - no hardcopy of this plot ***");
    note_failed_output();
    pltout.HCON = 0;
    pltkeep.TMPOPN = false;
    return;
  }
  pltout.ITMPU = unit;
  pltkeep.TMPUSE = 1;
  pltkeep.TMPOPN = true;
  pltkeep.TMPBAD = false;
  pltout.HCON = 1;
  if (pltout.HCOPT[0] == 'A') write_tmp_line(" IP;SP1;VS;PA;WU0");
}

void delete_tmp_file() {
  if (!pltkeep.TMPOPN) return;
  int ios = 0;
  if (unit_is_open(pltout.ITMPU) && unit_name(pltout.ITMPU) == TMPFILE)
    CLOSE(pltout.ITMPU, "DELETE", &ios);
  else
    std::remove(std::string(TMPFILE).c_str());
  pltkeep.TMPOPN = false;
  pltkeep.TMPBAD = false;
}

namespace {

// The trailer of the printer PostScript file for PAGES pages, line by line.
std::array<std::string, 2> ps_trailer(int pages) { return {"%%Trailer", "%%Pages: " + std::to_string(pages)}; }

void write_ps_trailer(HardcopyWriter& w, int pages) {
  for (const std::string& line : ps_trailer(pages)) w.line(line);
}

// Its size in the file (each line with its line end).
std::uintmax_t ps_trailer_size(int pages) {
  std::uintmax_t n = 0;
  for (const std::string& line : ps_trailer(pages)) n += line.size() + 1;
  return n;
}

// Puts the trailer back behind the whole pages of a printer file that is
// closed and ends at PSBODY; says so when it cannot.
void restore_ps_trailer() {
  const std::string file = hardcopy_name();
  bool ok = open_hardcopy_file(true, false);
  if (ok) {
    HardcopyWriter w;
    write_ps_trailer(w, pltkeep.HCPAGE);
    ok = w.finish();
    int ios = 0;
    CLOSE(pltout.IOUTU, "KEEP", &ios);
    ok = ok && ios == 0;
    pltout.IOUTU = 0;
  }
  pltkeep.PSTRAIL = ok;
  if (!ok) {
    message(" *** ERROR - " + file + " holds " + std::to_string(pltkeep.HCPAGE) +
            " whole pages but not its trailer ***");
    note_failed_output();
  }
}

}  // namespace

bool send_page(int page) {
  const char opt = pltout.HCOPT[0];
  const bool eps = opt == 'C' || opt == 'E';
  const bool printer = opt == 'B' || opt == 'D';
  const std::string file = hardcopy_name();

  // Read the page back from its start through the file as it was opened (the
  // rewind also shows whether its lines reached the file); the name is not
  // opened again, so nothing put there meanwhile is read.
  int ios = 0;
  if (!pltkeep.TMPBAD) REWIND(pltout.ITMPU, &ios);
  if (pltkeep.TMPBAD || ios != 0) {
    message(" *** ERROR - Cannot write the temporary plot file PLOTFL.TMP - plot not saved ***");
    note_failed_output();
    return false;
  }

  std::error_code ec;
  // A printer file is complete on the disk between pages: its trailer goes
  // before the next page is added behind the pages already there.
  if (printer && pltout.IOUTU == 0 && pltkeep.PSTRAIL) {
    std::filesystem::resize_file(file, pltkeep.PSBODY, ec);
    if (ec) {
      cannot_write(file);
      return false;
    }
    pltkeep.PSTRAIL = false;
  }
  if (pltout.IOUTU == 0 && !open_hardcopy_file(!eps && pltkeep.HCPAGE > 0, eps)) {
    message(" *** ERROR - Cannot open hardcopy file " + file + " - plot not saved ***");
    note_failed_output();
    if (printer && pltkeep.HCPAGE > 0) restore_ps_trailer();
    return false;
  }
  // Where this page begins, so that a page that cannot be written whole can be
  // taken out of the file again.
  std::uintmax_t page_start = 0;
  if (FLUSH(pltout.IOUTU) == 0)
    page_start = std::filesystem::file_size(file, ec);
  else
    ec = std::make_error_code(std::errc::io_error);
  const bool can_cut = !ec;

  HardcopyWriter w;
  if (opt == 'A') {
    w.line(" IN;PS10364,7961");
  } else {
    if (page == 1) write_ps_header(w, eps);
    if (!eps) {
      // Two numbers, each right-justified in three columns while they fit
      // there, and apart from each other from page 100 on.
      if (page < 100)
        w.put("(A,2I3)", {"%%Page: ", page, page});
      else
        w.line("%%Page: " + std::to_string(page) + " " + std::to_string(page));
      w.line("0.224 0.224 scale");
      w.line("2550 0 t 90 r 75 -75 t");
    }
  }
  // Each line as a read into a text of 255 characters gives it, written
  // without its trailing blanks (a blank line as one blank).
  std::string line;
  int rios = 0;
  for (;;) {
    READ_LINE(pltout.ITMPU, line, &rios);
    if (rios != 0) break;
    const std::size_t n = len_trim(std::string_view(line).substr(0, 255));
    w.copy(n > 0 ? std::string_view(line).substr(0, n) : std::string_view(" "));
  }
  // A page that cannot be read back whole is not saved, as one that cannot
  // be written.
  const bool unread = rios > 0;
  if (!unread) {
    if (opt == 'A') w.line(std::string("\x1b%0A\x1b" "E"));
    if (printer) write_ps_trailer(w, page);
  }

  if (unread || !w.finish()) {
    if (unread) {
      message(" *** ERROR - Cannot read the temporary plot file PLOTFL.TMP (" + io_error_text(rios) +
              ") - plot not saved ***");
      note_failed_output();
    } else {
      cannot_write(file);
    }
    // An EPS file holds only this plot and goes.  A printer file loses the
    // part of this page that was written and keeps the pages before it, with
    // its trailer; the next page sent continues it, or starts it anew when it
    // held none.
    CLOSE(pltout.IOUTU, eps ? "DELETE" : "KEEP", &ios);
    pltout.IOUTU = 0;
    if (!eps) {
      if (can_cut) std::filesystem::resize_file(file, page_start, ec);
      if (!can_cut || ec) pltkeep.HCPAGE = 0;
      if (printer && pltkeep.HCPAGE > 0) {
        pltkeep.PSBODY = page_start;
        restore_ps_trailer();
      }
    }
    return false;
  }
  pltkeep.HCPAGE = page;
  if (printer) {
    // The file stays complete on the disk however the run ends: closed with
    // its trailer after every page.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    CLOSE(pltout.IOUTU, "KEEP", &ios);
    pltout.IOUTU = 0;
    if (ec || ios != 0) {
      cannot_write(file);
      pltkeep.PSTRAIL = false;
      pltkeep.PSBODY = 0;
      pltkeep.HCPAGE = 0;
      return false;
    }
    pltkeep.PSBODY = size - ps_trailer_size(page);
    pltkeep.PSTRAIL = true;
  }
  return true;
}

void close_eps_file() {
  if (pltout.IOUTU == 0) return;
  const std::string file = hardcopy_name();
  HardcopyWriter w;
  w.line("%%Trailer");
  bool ok = w.finish();
  int ios = 0;
  CLOSE(pltout.IOUTU, ok ? "KEEP" : "DELETE", &ios);
  if (!ok || ios != 0) cannot_write(file);
  pltout.IOUTU = 0;
}

void close_ps_file() {
  // Every page sent left the file closed with its trailer; only a trailer
  // that could not be put back after a failed page is tried once more.
  if (pltout.IOUTU != 0) {
    int ios = 0;
    CLOSE(pltout.IOUTU, "KEEP", &ios);
    pltout.IOUTU = 0;
  }
  if (pltkeep.HCPAGE == 0 || pltkeep.PSTRAIL) return;
  const std::string file = hardcopy_name();
  std::error_code ec;
  pltkeep.PSBODY = std::filesystem::file_size(file, ec);
  if (ec) {
    cannot_write(file);
    return;
  }
  restore_ps_trailer();
}

}  // namespace torv
