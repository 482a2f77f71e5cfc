// The DSN6 brick map export NAME_TYPE.DN6 of a map stored in z-sections.
//
// Direct access, unformatted, 512-byte records.  Record 1 is the header: 256
// 16-bit integers, high byte first: origin (3), extent (3), grid (3), cell
// edges times 80 (3), cell angles times 80 (3), each rounded to the nearest
// integer, PROD times 100, PLUS, 80, 100,
// then zeros.  Records 2 on are bricks of 8 x 8 x 8 one-byte densities
// PROD * rho + PLUS, point (u, v, w) of a brick at byte u + 8 v + 64 w (from
// 0), in the order z layer, brick row along y, brick along x; each record has
// its byte pairs exchanged, as the header's integers are.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace torv {

// Writes NAME_TYPE.DN6 for the map in FMAP, replacing an earlier file of that
// name.  NY is MSTEPS(2); SECT is scratch for NX * NY reals and BUF for
// 8 * NX * NY reals.
void WRTDN6(int IEXP, std::string_view MAPTYP, const float ABC[3], const float ANG[3], int NY, float* SECT,
            float* BUF);

// Selects the header style; "old" is the 16-bit integer header above.
void DN6STY(std::string_view STYLE);

// Header words 1 to 19 before they are stored in 16 bits.
std::array<std::int64_t, 19> dn6_header_words(const int START[3], const int STEPS[3], const int DIV[3],
                                              const float CELL[6], float PROD, int PLUS);

// Writes record 1 on unit IU in the header style DN6STY selected: the old
// style, the only one this writer knows (for another, nothing is written and
// IOS is EINVAL).  SIGMA is not written.  IOS returns the status.
void DN6HDR(int IU, const int START[3], const int STEPS[3], const int DIV[3], const float CELL[6], float SIGMA,
            float PROD, int PLUS, int& IOS);

// Adds section K (1 to NZ), whose points' bytes SECT holds (point (x, y) at
// SECT[x + NX y]), to the layer of bricks being gathered and, when eight
// sections are in it, writes that layer; K = 0 writes the last, incomplete
// layer.  The layer is kept as its finished records, not in BUF, which is not
// used.  IREC is the record written last.  IOS returns the status of the
// writes.
void DN6BRK(int IU, int& IREC, const unsigned char* SECT, float* BUF, int NX, int NY, int NBX, int NBY, int K,
            int& IOS);

// Exchanges the two bytes of each of the 256 byte pairs of a 512-byte record.
void SWAPB2(unsigned char* B);

}  // namespace torv
