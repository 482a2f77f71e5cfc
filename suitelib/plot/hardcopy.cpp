#include "plot/hardcopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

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

// Adds LINE and its line end to OUT.
void add(std::string& out, std::string_view line) {
  out.append(line);
  out += '\n';
}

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

void add_ps_header(std::string& out, bool eps) {
  if (eps) {
    add(out, "%!PS-Adobe-3.0 EPSF-3.0");
    add(out, "%%Creator: TORV");
    // A control character in the title could end the comment line and start
    // a line of its own in the file.
    add(out, "%%Title: " + fixed_text(without_controls(pltkeep.EPSTTL), 80));
    add(out, eps_bounding_box());
    add(out, "%%Pages: 1 1");
  } else {
    add(out, "%!PS-Adobe-3.0");
    add(out, "%%Creator: TORV");
    add(out, "%%Pages: (atend)");
  }
  add(out, "%%DocumentSuppliedResources: procset TORV_plots");
  add(out, "%%EndComments");
  for (std::string_view p : PROLOG) add(out, p);
  if (eps) {
    add(out, "%%Page: 1 1");
    add(out, "0.1 0.1 scale");
  }
}

// The trailer of the printer PostScript file of PAGES pages.
std::string ps_trailer(int pages) { return "%%Trailer\n%%Pages: " + std::to_string(pages) + "\n"; }

std::string hardcopy_name() { return std::string(trimmed(pltout.HCFILE)); }

// A page that could not be saved: what could not be done, the system's error.
void not_saved(const std::string& what, int err) {
  message(" *** ERROR - " + what + " (" + io_error_text(err) + ") - plot not saved ***");
  note_failed_output();
}

// Says that the name FILE no longer leads to the run's own printer or HP-GL
// file (another run's file stands there, a link, or nothing), with OUTCOME.
void say_lost(const std::string& file, const std::string& outcome) {
  struct stat st {};
  const std::string what = ::lstat(file.c_str(), &st) == 0 ? "replaced" : "removed or renamed";
  message(" *** ERROR - Hardcopy file " + file + " was " + what + " by another process after this run wrote to it - " +
          outcome + " ***");
  note_failed_output();
  pltkeep.HCLOST = true;
}

// Whether the name FILE still leads to the run's own printer or HP-GL file;
// when it does not, or cannot be looked up, says so with OUTCOME.
bool still_own(const std::string& file, const std::string& outcome) {
  if (is_file_of(file, pltkeep.HCFD)) return true;
  if (const int err = errno; err != 0 && err != ENOENT) {
    message(" *** ERROR - Cannot look up hardcopy file " + file + " (" + io_error_text(err) + ") - " + outcome +
            " ***");
    note_failed_output();
  } else {
    say_lost(file, outcome);
  }
  return false;
}

// Reads the page back from the start of the temporary file, through the file
// as it was opened, and adds each line to OUT as a read into a text of 255
// characters gives it, without its trailing blanks (a blank line as one
// blank).  Returns false, the user told, when the page cannot be read whole.
bool add_page_lines(std::string& out, const std::string& file) {
  // The rewind also shows whether the page's last lines reached the file.
  int err = pltkeep.TMPERR;
  if (err == 0) REWIND(pltout.ITMPU, &err);
  if (err != 0) {
    not_saved("Cannot write the temporary plot file for " + file, err);
    return false;
  }
  std::string line;
  for (;;) {
    READ_LINE(pltout.ITMPU, line, &err);
    if (err != 0) break;
    const std::size_t n = len_trim(std::string_view(line).substr(0, 255));
    add(out, n > 0 ? std::string_view(line).substr(0, n) : std::string_view(" "));
  }
  if (err > 0) {
    not_saved("Cannot read the temporary plot file for " + file, err);
    return false;
  }
  return true;
}

// The EPS file, whole, through an output unit that puts it in place only
// when it is complete (at close_eps_file), so that an earlier file of its
// name stays as it was until then.
bool send_eps_page(const std::string& file, const std::string& text) {
  int unit = 50;
  FREEUNIT(unit);
  OpenSpec opts{FileStatus::Replace};
  opts.atomic = true;
  int err = 0;
  if (OPEN(unit, file, opts, &err) != 0) {
    not_saved("Cannot open hardcopy file " + file, err);
    return false;
  }
  for (std::size_t at = 0; at < text.size() && err == 0;) {
    const std::size_t end = text.find('\n', at);
    WRITE_LINE(unit, std::string_view(text).substr(at, end - at), &err);
    at = end + 1;
  }
  if (err == 0) err = FLUSH(unit);
  if (err != 0) {
    int ios = 0;
    CLOSE(unit, "DELETE", &ios);
    not_saved("Cannot write hardcopy file " + file, err);
    return false;
  }
  pltout.IOUTU = unit;
  return true;
}

// Writes the first N bytes of the file open on FROM to TO.  Returns 0 or the
// error number; READ_FAILED tells a failed read (IOS_EOF: the file is
// shorter) from a failed write.
int copy_start(int from, int to, unsigned long long n, bool& read_failed) {
  read_failed = false;
  std::vector<char> buf(static_cast<std::size_t>(std::min<unsigned long long>(n, 1 << 20)));
  for (unsigned long long at = 0; at < n;) {
    const std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(n - at, buf.size()));
    const ssize_t r = ::pread(from, buf.data(), want, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      read_failed = true;
      return r < 0 ? errno : IOS_EOF;
    }
    if (!write_all(to, buf.data(), static_cast<std::size_t>(r))) return errno;
    at += static_cast<unsigned long long>(r);
  }
  return 0;
}

// The run's printer or HP-GL document with PAGE_TEXT added as page PAGE: the
// document as the run holds it (a header for a new one), the page, the
// trailer of a PostScript file; made beside the name, written to the disk
// and renamed over the name while the name still leads to the document.
bool send_document_page(const std::string& file, const std::string& page_text, int page, bool postscript) {
  const int held = pltkeep.HCFD;
  if (held >= 0 && !still_own(file, "plot not saved")) return false;
  std::string temp;
  const int fd = create_beside(file, temp);
  if (fd < 0) {
    const int err = errno;
    not_saved("Cannot open hardcopy file " + file, err);
    return false;
  }
  std::string tail;
  if (postscript && held < 0) add_ps_header(tail, false);
  tail += page_text;
  const std::size_t body = tail.size();
  if (postscript) tail += ps_trailer(page);
  bool read_failed = false;
  int err = held >= 0 ? copy_start(held, fd, pltkeep.HCBODY, read_failed) : 0;
  if (err == 0 && !write_all(fd, tail.data(), tail.size())) err = errno;
  bool renamed = false;
  if (err == 0) err = replace_checked(temp, fd, file, held, &renamed);
  if (!renamed) {
    discard_temp_fd(fd, temp);
    if (err == IOS_REPLACED)
      say_lost(file, "plot not saved");
    else
      not_saved(std::string(read_failed ? "Cannot read" : "Cannot write") + " hardcopy file " + file, err);
    return false;
  }
  // The new document is under the name: it is the run's own from now on.
  if (held >= 0) ::close(held);
  pltkeep.HCFD = fd;
  pltkeep.HCBODY += body;
  pltkeep.HCPAGE = page;
  if (err != 0) {
    // Only the folder could not be written to the disk after the rename.
    message(" *** ERROR - The folder of hardcopy file " + file + " cannot be written to the disk (" +
            io_error_text(err) + ") - the plot is in the file but may not outlast a crash ***");
    note_failed_output();
  }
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
  if (!pltkeep.TMPOPN || pltkeep.TMPERR != 0) return;
  WRITE_LINE(pltout.ITMPU, line, &pltkeep.TMPERR);
}

void open_tmp_file() {
  int unit = 10;
  FREEUNIT(unit);
  int ios = 0;
  // The page file is the run's alone: it is made without a name, so that
  // nothing standing in the folder (another run's page file, a link planted
  // under the name PLOTFL.TMP) is written through or removed for it, and a
  // run that ends within the page leaves none behind.
  OPEN(unit, "", OpenSpec{FileStatus::Scratch}, &ios);
  if (ios != 0) {
    message(" *** ERROR - Cannot open the temporary plot file (" + io_error_text(ios) +
            ") - no hardcopy of this plot ***");
    note_failed_output();
    pltout.HCON = 0;
    pltkeep.TMPOPN = false;
    return;
  }
  pltout.ITMPU = unit;
  pltkeep.TMPUSE = 1;
  pltkeep.TMPOPN = true;
  pltkeep.TMPERR = 0;
  pltout.HCON = 1;
  if (pltout.HCOPT[0] == 'A') write_tmp_line(" IP;SP1;VS;PA;WU0");
}

void delete_tmp_file() {
  if (!pltkeep.TMPOPN) return;
  int ios = 0;
  // The page file has no name: closing it is deleting it.
  if (unit_is_open(pltout.ITMPU) && unit_name(pltout.ITMPU).empty()) CLOSE(pltout.ITMPU, "DELETE", &ios);
  pltkeep.TMPOPN = false;
  pltkeep.TMPERR = 0;
}

bool send_page(int page) {
  const char opt = pltout.HCOPT[0];
  const bool eps = opt == 'C' || opt == 'E';
  const std::string file = hardcopy_name();

  std::string text;
  if (opt == 'A') {
    add(text, " IN;PS10364,7961");
  } else if (eps) {
    add_ps_header(text, true);
  } else {
    // Two numbers, each right-justified in three columns while they fit
    // there, and apart from each other from page 100 on.
    if (page < 100)
      add(text, layout_format("(A,2I3)", {"%%Page: ", page, page}));
    else
      add(text, "%%Page: " + std::to_string(page) + " " + std::to_string(page));
    add(text, "0.224 0.224 scale");
    add(text, "2550 0 t 90 r 75 -75 t");
  }
  if (!add_page_lines(text, file)) return false;
  if (opt == 'A') add(text, "\x1b%0A\x1b" "E");

  if (eps) {
    if (!send_eps_page(file, text)) return false;
    pltkeep.HCPAGE = page;
    return true;
  }
  return send_document_page(file, text, page, opt != 'A');
}

void close_eps_file() {
  if (pltout.IOUTU == 0) return;
  int err = 0;
  WRITE_LINE(pltout.IOUTU, "%%Trailer", &err);
  int ios = 0;
  CLOSE(pltout.IOUTU, err == 0 ? "KEEP" : "DELETE", &ios);
  if (err == 0) err = ios;
  if (err != 0) not_saved("Cannot write hardcopy file " + hardcopy_name(), err);
  pltout.IOUTU = 0;
}

void check_hardcopy_file() {
  if (pltkeep.HCFD < 0 || pltkeep.HCLOST) return;
  still_own(hardcopy_name(), "the pages of this run are not in it");
}

void forget_hardcopy_file() {
  if (pltkeep.HCFD >= 0) ::close(pltkeep.HCFD);
  pltkeep.HCFD = -1;
}

}  // namespace torv
