#include "torv2map/fourier_map.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "expfile/getsgp.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

FMAP fmap;
SGDATA map_sgdata;
std::string map_symbol = blank_text(20);

namespace {

// What OPNFMP knows about the map file it opened: REDFMP and the header check
// need the record length and the name.
struct OpenedMap {
  int nwords = 0;
  std::string file;
};
std::map<int, OpenedMap> opened_maps;

// The experiment file's name and the position (1-based) of its ".EXP".
std::string experiment_file(int IEXP, std::size_t& dot) {
  std::string name = unit_name(IEXP);
  dot = index_of(name, ".EXP");
  if (dot == 0) {
    // Not named NAME.EXP (never so for a file STRTRN opened): use the whole
    // name as the stem.
    dot = name.size() + 1;
    name += ".";
  }
  return name;
}

[[noreturn]] void map_file_fault(const std::string& file, const std::string& what) {
  WRITE(TERMINAL_OUT, "(A)", {" **** Fourier map file " + file + " is not usable: " + what + " ****"});
  STOP(EXIT_REFUSED, "REDFMP");
}

std::int32_t word_int(const unsigned char* rec, int word) {
  std::int32_t v;
  std::memcpy(&v, rec + 4 * (word - 1), 4);
  return v;
}
float word_real(const unsigned char* rec, int word) {
  float v;
  std::memcpy(&v, rec + 4 * (word - 1), 4);
  return v;
}

}  // namespace

double map_scale(float rhomin, float rhomax) {
  const double a = std::max(-static_cast<double>(rhomin), static_cast<double>(rhomax));
  const long n = std::lround(std::log10(a));
  if (n == 0 || n == 1) return 1.0;
  return std::pow(10.0, static_cast<double>(1 - n));
}

float scaled_density(float v, double scale) {
  const double s = static_cast<double>(v) * scale;
  if (std::abs(s) <= static_cast<double>(FLT_MAX)) return static_cast<float>(s);
  if (s > 0.0) return FLT_MAX;
  return -FLT_MAX;  // also a NaN of the file, which the encoding takes as the lowest density
}

std::string export_stem(int IEXP) {
  std::size_t dot = 0;
  const std::string name = experiment_file(IEXP, dot);
  return name.substr(0, dot - 1);
}

std::string export_file(int IEXP, std::string_view MAPTYP, std::string_view ENDING) {
  return export_stem(IEXP) + "_" + fixed_text(MAPTYP, 4) + std::string(ENDING);
}

void OPNFMP(int IEXP, std::string_view MODE, std::string& MAPTYP, int& IUNIT) {
  (void)MODE;  // always "OLD": the map files are only read
  std::size_t dot = 0;
  const std::string name = experiment_file(IEXP, dot);
  const std::string stem = name.substr(0, dot);  // up to and including the point

  static const char* const fixed_types[] = {"FOBS", "FCLC", "DELF", "PTSN", "DPTS"};
  std::vector<std::string> types;
  for (const char* t : fixed_types) types.emplace_back(t);
  for (int d = 2; d <= 9; ++d) {
    std::string t(4, ' ');
    WRITE_TEXT(t, "(I1,A)", {d, "FDF"});
    types.push_back(t);
  }
  std::string list;
  int available = 0;
  std::string only;
  for (const std::string& t : types) {
    if (file_exists(stem + t.substr(0, 3))) {
      list += t + ",";
      ++available;
      only = t;
    }
  }

  FREEUNIT(IUNIT);

  if (available == 0) {
    // Nothing to read: say so and end the run cleanly rather than go on with
    // no file open.
    WRITE(TERMINAL_OUT, "(3A)",
          {" **** No Fourier map file was found for ", std::string(trimmed(name)), " ****"});
    STOP(EXIT_REFUSED, "Run terminated in OPNFMP");
  }

  // A type whose file cannot be opened is asked again on a new line.
  for (int mode = 1;; mode = 0) {
    if (available == 1) {
      assign(MAPTYP, only);
    } else {
      std::string answer = blank_text(MAPTYP.size());
      ASKSTR("Enter map type wanted (" + list + "QUIT)", mode, answer);
      UPCASE(answer);
      assign(MAPTYP, answer);
      if (text_eq(MAPTYP, "QUIT")) STOP(EXIT_REFUSED, "Run terminated in OPNFMP");
    }
    const std::string type4 = fixed_text(MAPTYP, 4);
    const std::string file = stem + type4.substr(0, 3);

    std::string text = blank_text(EXP_TEXTLEN);
    int nwords = 0;
    if (REDEXP(IEXP, " EXPR " + type4 + "RL", text) == 0) {
      int ios = 0;
      READ_TEXT(text, "(I10)", {nwords}, &ios);
      if (ios != 0) nwords = 0;
    }

    bool opened = false;
    if (!file_exists(file)) {
      WRITE(TERMINAL_OUT, "(3A)", {" **** There is no map file ", file, " ****"});
    } else if (nwords < FMP_REC1WORDS) {
      // Without its record length the file cannot be cut into records.
      WRITE(TERMINAL_OUT, "(5A)",
            {" **** The record length of the ", std::string(trimmed(type4)), " map (record \" EXPR ", type4,
             "RL\") is missing or wrong in the experiment file ****"});
    } else if (nwords > FMP_MAXRECWORDS) {
      // Its byte count does not fit a record length: no map file has such
      // records.
      WRITE(TERMINAL_OUT, "(A)",
            {" **** The record length of the " + std::string(trimmed(type4)) + " map (record \" EXPR " + type4 +
             "RL\") is " + std::to_string(nwords) + " words, more than the " + std::to_string(FMP_MAXRECWORDS) +
             " a map file record can have ****"});
    } else {
      OpenSpec opts;
      opts.status = FileStatus::Old;
      opts.access = Access::Direct;
      opts.form = Form::Unformatted;
      opts.recl = static_cast<int>(RECLB(nwords));
      opts.readonly = true;
      // A named pipe, device, socket or folder under the name is refused
      // at once: the open never waits for a writer.
      opts.regular = true;
      int ios = 0;
      OPEN(IUNIT, file, opts, &ios);
      if (ios == 0) {
        opened = true;
        opened_maps[IUNIT] = {nwords, file};
      } else if (ios == IOS_NOT_REGULAR || ios == EISDIR) {
        WRITE(TERMINAL_OUT, "(5A)", {" **** The map file ", file, " is ", file_kind(file), ", not a map file ****"});
      } else {
        WRITE(TERMINAL_OUT, "(5A)", {" **** The map file ", file, " cannot be opened (", io_error_text(ios), ") ****"});
      }
    }
    if (opened) break;
    // The one file there is cannot be read: asking again would loop for ever.
    if (available == 1) STOP(EXIT_REFUSED, "Run terminated in OPNFMP");
  }
  WRITE(TERMINAL_OUT, "(3A)", {" A ", MAPTYP, " file has been opened"});
}

FourierMapHeader read_map_header(int IUNIT) {
  const auto it = opened_maps.find(IUNIT);
  const std::string file = it != opened_maps.end() ? it->second.file : unit_name(IUNIT);
  if (it == opened_maps.end()) map_file_fault(file, "its record length is not known");
  const int nwords = it->second.nwords;
  const std::int64_t recl = RECLB(nwords);

  // The size of the file that was opened, whatever its name stands for now.
  const long long size = unit_size(IUNIT);
  if (size < 0) map_file_fault(file, "its size cannot be read");
  if (static_cast<std::int64_t>(size) < 2 * recl)
    map_file_fault(file, "it holds " + std::to_string(size) + " bytes, less than its two header records of " +
                             std::to_string(recl) + " bytes (record length " + std::to_string(nwords) +
                             " words in the experiment file)");

  // A record length that is not the file's own would cut the header at the
  // wrong place.
  if (static_cast<std::int64_t>(size) % recl != 0)
    map_file_fault(file, "its " + std::to_string(size) + " bytes are not a whole number of records of " +
                             std::to_string(recl) + " bytes (the record length in the experiment file)");

  std::vector<unsigned char> rec(static_cast<std::size_t>(recl));
  int ios = 0;
  READ_RAW(IUNIT, 2, rec.data(), rec.size(), &ios);
  if (ios != 0) map_file_fault(file, "its header record cannot be read (" + io_error_text(ios) + ")");

  FourierMapHeader h;
  for (int i = 0; i < 3; ++i) {
    h.MDIV[i] = word_int(rec.data(), 1 + i);
    h.MSTART[i] = word_int(rec.data(), 4 + i);
    h.N[i] = word_int(rec.data(), 7 + i);
  }
  h.ISECT = word_int(rec.data(), 10);
  h.NPTS = word_int(rec.data(), 11);
  h.RHOMAX = word_real(rec.data(), 12);
  h.RHOMIN = word_real(rec.data(), 13);

  // The map scale and the encoding rest on the two limits: without them as
  // numbers the map cannot be scaled.
  if (!std::isfinite(h.RHOMAX) || !std::isfinite(h.RHOMIN))
    map_file_fault(file, std::string("its ") + (std::isfinite(h.RHOMAX) ? "lowest" : "highest") +
                             " density is not a finite number, so the map cannot be scaled");

  if (h.ISECT < 1 || h.ISECT > 3)
    map_file_fault(file, "its section code is " + std::to_string(h.ISECT) + " (1, 2 or 3 expected)");
  for (int i = 0; i < 3; ++i) {
    if (h.N[i] < 1) map_file_fault(file, "its header gives " + std::to_string(h.N[i]) + " grid points along an axis");
    if (h.MDIV[i] < 1)
      map_file_fault(file, "its header gives " + std::to_string(h.MDIV[i]) + " grid divisions of the cell");
  }
  const std::int64_t section = static_cast<std::int64_t>(h.N[0]) * h.N[1];
  if (h.NPTS != section)
    map_file_fault(file, "its header gives " + std::to_string(h.NPTS) + " points a section for a section of " +
                             std::to_string(h.N[0]) + " x " + std::to_string(h.N[1]) + " points");
  const std::int64_t points = section * h.N[2];
  if (points > MAXMAP)
    map_file_fault(file, "its " + std::to_string(points) + " points are more than the " + std::to_string(MAXMAP) +
                             " a map may hold");
  const std::int64_t per_record = std::min<std::int64_t>(h.NPTS, FMP_SECTREC) + 2;
  if (nwords < per_record)
    map_file_fault(file, "its records of " + std::to_string(nwords) + " words (record length in the experiment "
                             "file) cannot hold sections of " + std::to_string(h.NPTS) + " points");
  const std::int64_t records = 2 + h.N[2] * ((h.NPTS + FMP_SECTREC - 1) / FMP_SECTREC);
  if (static_cast<std::int64_t>(size) != records * recl)
    map_file_fault(file, "it holds " + std::to_string(size) + " bytes where its header and record length call for " +
                             std::to_string(records * recl));
  return h;
}

void REDFMP(int IEXP, int IUNIT, float* WORK, int IPHASE, int EXT[3], float& RMIN, float& RMAX, double& SCALE,
            std::array<std::string, 2>& TITLE) {
  SGDATA& sg = map_sgdata;
  GETSGP(IEXP, IPHASE, sg.ICEN, sg.NOPS, sg.LATT, sg.NCENT, sg.LAUE, sg.IPOLAR, sg.IAXIS, sg.OPS, sg.CENT,
         map_symbol);

  const FourierMapHeader h = read_map_header(IUNIT);
  const std::int64_t recl = RECLB(opened_maps[IUNIT].nwords);
  std::vector<unsigned char> rec(static_cast<std::size_t>(recl));
  READ_RAW(IUNIT, 1, rec.data(), rec.size());
  const std::string phase_name(reinterpret_cast<const char*>(rec.data()), 66);
  const std::string map_type(reinterpret_cast<const char*>(rec.data()) + 132, 4);

  FMAP& m = fmap;
  for (int i = 0; i < 3; ++i) {
    m.MDIV[i] = h.MDIV[i];
    m.MSTART[i] = h.MSTART[i];
    m.MSTEPS[i] = h.N[i];
  }
  // Compared, not subtracted: the difference of two finite limits such as
  // -1E38 and 3E38 is beyond single precision, and such a map is not null.
  // (read_map_header has refused limits that are not finite numbers.)
  if (!(h.RHOMAX > h.RHOMIN)) {
    WRITE(TERMINAL_OUT, "(A)", {" **** Null Fourier map - ERROR ****"});
    STOP(EXIT_REFUSED, "REDFMP");
  }

  // Scaled, the limits lie within about 32 of zero, so their difference is
  // finite too.
  const double scale = map_scale(h.RHOMIN, h.RHOMAX);
  m.RHOMAX = scaled_density(h.RHOMAX, scale);
  m.RHOMIN = scaled_density(h.RHOMIN, scale);
  m.RHORNG = m.RHOMAX - m.RHOMIN;
  RMAX = m.RHOMAX;
  RMIN = m.RHOMIN;
  SCALE = scale;

  std::string descr = blank_text(EXP_TEXTLEN);
  REDEXP(IEXP, "      DESCR ", descr);
  TITLE[0] = fixed_text(cols(descr, 3, 52) + " " + map_type, 66);
  TITLE[1] = fixed_text(phase_name, 66);
  WRITE(TERMINAL_OUT, "(2A)", {" Problem title: ", cols(descr, 3, 68)});
  // The map file's own text: its control characters must not act on the terminal.
  WRITE(TERMINAL_OUT, "(2A)", {" Phase name: ", controls_blanked(TITLE[1])});

  if (map_type == "PTSN" || map_type == "DPTS") {
    // A Patterson map has the symmetry of the Laue group: centrosymmetric,
    // without translations.
    sg.ICEN = 1;
    for (int k = 0; k < sg.NOPS; ++k)
      for (int i = 0; i < 3; ++i) sg.OPS[k][3][i] = 0;
  }

  for (int i = 0; i < 3; ++i) EXT[i] = m.MSTEPS[i];
  for (int t = 0; t < h.ISECT; ++t) {
    ROT3(m.MDIV, 1);
    ROT3(m.MSTART, 1);
    ROT3(m.MSTEPS, 1);
  }

  WRITE(TERMINAL_OUT, "(A)", {" Map parameters:"});
  static const char* const axis[] = {"X", "Y", "Z"};
  // Five columns each; a number of a damaged or unusual header that needs
  // more is written whole after a blank rather than as asterisks.
  auto i5 = [](int v) { return v >= -9999 && v <= 99999 ? std::string("I5") : std::string("1X,I0"); };
  for (int i = 0; i < 3; ++i)
    WRITE(TERMINAL_OUT,
          "(' Map ',A,' axis divided into'," + i5(m.MDIV[i]) + ",' steps, from'," + i5(m.MSTART[i]) +
              ",' and covering'," + i5(m.MSTEPS[i]) + ",' steps')",
          {axis[i], m.MDIV[i], m.MSTART[i], m.MSTEPS[i]});
  WRITE(TERMINAL_OUT, "(' Map scaling factor ',1P,G7.0,0P,/,' Rescaled rho limits from ',F6.2,' to ',F6.2)",
        {1.0 / scale, m.RHOMIN, m.RHOMAX});

  // Where each file axis goes in x, y, z: turn the unit vectors as the
  // extents were turned, and take the stride of the axis they land on.
  const std::int64_t xyz_stride[3] = {1, m.MSTEPS[0], static_cast<std::int64_t>(m.MSTEPS[0]) * m.MSTEPS[1]};
  std::int64_t file_stride[3];
  for (int a = 0; a < 3; ++a) {
    int unit_vec[3] = {0, 0, 0};
    unit_vec[a] = 1;
    for (int t = 0; t < h.ISECT; ++t) ROT3(unit_vec, 1);
    for (int i = 0; i < 3; ++i)
      if (unit_vec[i] == 1) file_stride[a] = xyz_stride[i];
  }

  const int n1 = h.N[0], n2 = h.N[1], n3 = h.N[2];
  m.MAPVAL.assign(static_cast<std::size_t>(n1) * n2 * n3, 0);
  const float rhomin = m.RHOMIN, rhorng = m.RHORNG;
  int record = 3;
  std::int64_t last = 0;
  for (int s = 0; s < n3; ++s) {
    for (int done = 0; done < h.NPTS;) {
      const int count = std::min(h.NPTS - done, FMP_SECTREC);
      READ_RAW(IUNIT, record++, rec.data(), rec.size());
      std::memcpy(WORK + done, rec.data(), static_cast<std::size_t>(count) * 4);
      done += count;
    }
    for (int p = 0; p < h.NPTS; ++p) WORK[p] = scaled_density(WORK[p], scale);
    const std::int64_t base_s = file_stride[2] * s;
    for (int j = 0; j < n2; ++j) {
      const std::int64_t base = base_s + file_stride[1] * j;
      const float* row = WORK + static_cast<std::int64_t>(n1) * j;
      for (int i = 0; i < n1; ++i) {
        last = base + file_stride[0] * i;
        m.MAPVAL[static_cast<std::size_t>(last)] = encode_density(row[i], rhomin, rhorng);
      }
    }
  }

  // The file ends where its size said: one that reads on (it grew while it
  // was read, or its size reads as less than it holds) is not the map whose
  // header was checked.
  int ios = 0;
  READ_RAW(IUNIT, record, rec.data(), rec.size(), &ios);
  if (ios != IOS_EOF) {
    const std::string file = opened_maps[IUNIT].file;
    if (ios > 0 && ios != IOS_SHORT_RECORD) io_abort(IUNIT, false, ios, "record " + std::to_string(record));
    map_file_fault(file, "it holds more than its size of " + std::to_string((record - 1) * recl) + " bytes");
  }
  CLOSE(IUNIT);
  opened_maps.erase(IUNIT);
  WRITE(TERMINAL_OUT, "(A,I7,A)", {" There were", static_cast<long long>(last + 1), " map elements stored"});
}

}  // namespace torv
