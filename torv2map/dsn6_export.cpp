#include "torv2map/dsn6_export.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "expfile/expfile.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "torv2map/fourier_map.h"

namespace torv {

namespace {

int dsn6_unit = 11;        // the unit used last
std::string header_style;  // set by DN6STY
int layers_held = 0;       // sections in the layer buffer since the last full layer
std::vector<unsigned char> layer_records;  // the brick records of the layer being gathered

constexpr int RECBYTES = 512;

// The integer part of V, held far from the limits of the type so that no
// value of a corrupt cell can overflow the conversion.
std::int64_t truncated(double v) {
  if (!(std::abs(v) < 1e12)) return v < 0 ? -1000000000000LL : 1000000000000LL;
  return static_cast<std::int64_t>(v);
}

// V rounded to the nearest integer (halves away from zero), held as
// truncated holds it.
std::int64_t rounded(double v) {
  if (!(std::abs(v) < 1e12)) return v < 0 ? -1000000000000LL : 1000000000000LL;
  return std::llround(v);
}

bool fits16(std::int64_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

void SWAPB2(unsigned char* B) {
  for (int i = 0; i < RECBYTES; i += 2) std::swap(B[i], B[i + 1]);
}

void DN6STY(std::string_view STYLE) { header_style = std::string(STYLE); }

std::array<std::int64_t, 19> dn6_header_words(const int START[3], const int STEPS[3], const int DIV[3],
                                              const float CELL[6], float PROD, int PLUS) {
  std::array<std::int64_t, 19> w{};
  for (int i = 0; i < 3; ++i) {
    w[static_cast<std::size_t>(i)] = START[i];
    w[static_cast<std::size_t>(3 + i)] = STEPS[i];
    w[static_cast<std::size_t>(6 + i)] = DIV[i];
  }
  // The cell in units of 1/80 A (and degree), to the nearest unit: readers
  // divide by 80 again.
  for (int i = 0; i < 6; ++i) w[static_cast<std::size_t>(9 + i)] = rounded(static_cast<double>(CELL[i]) * 80.0);
  w[15] = truncated(static_cast<double>(PROD * 100.0f));
  w[16] = PLUS;
  w[17] = 80;
  w[18] = 100;
  return w;
}

void DN6HDR(int IU, const int START[3], const int STEPS[3], const int DIV[3], const float CELL[6], float SIGMA,
            float PROD, int PLUS, int& IOS) {
  (void)SIGMA;  // the old header has no place for it
  // The old style is the only header this writer knows.
  if (header_style != "old") {
    IOS = EINVAL;
    return;
  }
  // 256 16-bit integers, each low byte first, which SWAPB2 turns high byte
  // first.
  const auto w = dn6_header_words(START, STEPS, DIV, CELL, PROD, PLUS);
  unsigned char rec[RECBYTES] = {};
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(w[i] & 0xffff);
    rec[2 * i] = static_cast<unsigned char>(v & 0xff);
    rec[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  SWAPB2(rec);
  WRITE_RAW(IU, 1, rec, RECBYTES, &IOS);
}

void DN6BRK(int IU, int& IREC, const unsigned char* SECT, float* BUF, int NX, int NY, int NBX, int NBY, int K,
            int& IOS) {
  // The layer is gathered as its brick records, in the order they are
  // written: each section's bytes go straight to their places, and points
  // beyond the map's extent, or layers beyond the last section, stay 0.
  // SWAPB2 exchanges the byte pairs of the records before they go out.
  (void)BUF;
  IOS = 0;
  const std::size_t layer_bytes = static_cast<std::size_t>(NBX) * static_cast<std::size_t>(NBY) * RECBYTES;
  if (K > 0) {
    const int L = (K - 1) % 8;
    if (L == 0) layer_records.assign(layer_bytes, 0);
    unsigned char* const out = layer_records.data();
    const int full = NX / 8;  // bricks that a whole row of eight points fills
    for (int y = 0; y < NY; ++y) {
      // Row y of the section fills row y % 8 of layer L in the bricks of
      // brick row y / 8, eight points a brick.
      const unsigned char* src = SECT + static_cast<std::size_t>(NX) * static_cast<std::size_t>(y);
      unsigned char* dst = out + static_cast<std::size_t>(y / 8) * static_cast<std::size_t>(NBX) * RECBYTES +
                           static_cast<std::size_t>(8 * (y % 8) + 64 * L);
      for (int b = 0; b < full; ++b, src += 8, dst += RECBYTES) std::memcpy(dst, src, 8);
      for (int x = 0; x < NX % 8; ++x) dst[x] = src[x];
    }
    layers_held = L + 1;
    if (layers_held < 8) return;
  } else {
    // A full last layer has been written already.
    if (layers_held == 0 || layers_held == 8) {
      layers_held = 0;
      std::vector<unsigned char>().swap(layer_records);
      return;
    }
  }
  layers_held = 0;

  // The layer's records, their byte pairs exchanged, in one write.
  const std::size_t count = layer_bytes / RECBYTES;
  for (std::size_t r = 0; r < count; ++r) SWAPB2(layer_records.data() + r * RECBYTES);
  WRITE_RAW_RECORDS(IU, IREC + 1, layer_records.data(), count, &IOS);
  IREC += static_cast<int>(count);
  if (K == 0) std::vector<unsigned char>().swap(layer_records);
}

void WRTDN6(int IEXP, std::string_view MAPTYP, const float ABC[3], const float ANG[3], int NY, float* SECT,
            float* BUF) {
  const FMAP& m = fmap;
  const std::string file = export_file(IEXP, MAPTYP, ".DN6");
  const int NX = m.MSTEPS[0], NZ = m.MSTEPS[2];

  // PROD times 100 is a 16-bit header word.  A map whose density range is
  // small would overflow it; a smaller PROD keeps the header true, at the cost
  // of using fewer than 256 byte steps.
  float PROD = 255.0f / (m.RHOMAX - m.RHOMIN);
  if (PROD * 100.0f > 32767.0f) PROD = 327.67f;
  const int PLUS = static_cast<int>(std::lround(-m.RHOMIN * PROD));
  const float CELL[6] = {ABC[0], ABC[1], ABC[2], ANG[0], ANG[1], ANG[2]};

  // Every other header word must fit as it is: a wrapped origin, extent, grid
  // or cell would place the map wrongly in any reader.
  static const char* const word_names[] = {"origin",  "origin",  "origin",  "extent", "extent", "extent",
                                           "grid",    "grid",    "grid",    "cell",   "cell",   "cell",
                                           "angle",   "angle",   "angle",   "scale",  "offset", "",
                                           ""};
  const auto words = dn6_header_words(m.MSTART, m.MSTEPS, m.MDIV, CELL, PROD, PLUS);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!fits16(words[i])) {
      WRITE(TERMINAL_OUT, "(A)",
            {std::string(" **** The map's ") + word_names[i] + " (" + std::to_string(words[i]) +
             " in the DSN6 header) does not fit in 16 bits - no DSN6 file written ****"});
      return;
    }
  }

  FREEUNIT(dsn6_unit);
  const int iu = dsn6_unit;
  // Written whole or not at all: an earlier file of the name stays until the
  // new one is complete.
  OpenSpec opts;
  opts.status = FileStatus::Replace;
  opts.atomic = true;
  opts.access = Access::Direct;
  opts.form = Form::Unformatted;
  opts.recl = RECLB(128);
  OPEN(iu, file, opts);
  DN6STY("old");

  const int NBX = (NX - 1) / 8 + 1;
  const int NBY = (NY - 1) / 8 + 1;
  int failed = 0;
  int ios = 0;
  DN6HDR(iu, m.MSTART, m.MSTEPS, m.MDIV, CELL, 0.0f, PROD, PLUS, ios);
  if (ios != 0) failed = ios;
  int IREC = 1;
  layers_held = 0;

  // The byte of a point, PROD * rho + PLUS cut to 0 to 255 (not a number:
  // 0), depends only on the stored 16-bit value: made once for each of them.
  const float rhomin = m.RHOMIN, rhorng = m.RHORNG;
  std::vector<unsigned char> bytes(65536);
  for (int v = -32768; v <= 32767; ++v) {
    const float scaled = PROD * decode_density(v, rhomin, rhorng) + static_cast<float>(PLUS);
    const float value = scaled > 0.0f ? scaled : 0.0f;
    bytes[static_cast<std::size_t>(v + 32768)] = static_cast<unsigned char>(static_cast<int>(std::min(value, 255.0f)));
  }
  const unsigned char* byvalue = bytes.data() + 32768;
  // The section's bytes, in the order of the map (x fastest), in SECT.
  unsigned char* const section_bytes = reinterpret_cast<unsigned char*>(SECT);
  const std::int64_t nxy = static_cast<std::int64_t>(NX) * NY;
  for (int K = 1; K <= NZ; ++K) {
    const std::int16_t* section = m.MAPVAL.data() + nxy * (K - 1);
    for (std::int64_t i = 0; i < nxy; ++i) section_bytes[i] = byvalue[section[i]];
    DN6BRK(iu, IREC, section_bytes, BUF, NX, NY, NBX, NBY, K, ios);
    if (ios != 0 && failed == 0) failed = ios;
  }
  DN6BRK(iu, IREC, section_bytes, BUF, NX, NY, NBX, NBY, 0, ios);
  if (ios != 0 && failed == 0) failed = ios;

  // A short brick file would be read as a map with holes: it is not put in
  // place, and an earlier file of the name stays as it was.
  CLOSE(iu, failed != 0 ? "DELETE" : "KEEP", &ios);
  if (failed == 0) failed = ios;
  if (failed != 0) {
    WRITE(TERMINAL_OUT, "(5A)",
          {" **** Error writing ", file, " (", io_error_text(failed), ") - no DSN6 file written ****"});
    note_failed_output();
  }
}

}  // namespace torv
