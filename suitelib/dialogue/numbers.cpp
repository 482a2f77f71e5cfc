// Case folding and the number parser of the answer readers.
#include <cmath>
#include <string>
#include <string_view>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"

namespace torv {

void UPCASE(std::string& STR) {
  for (char& c : STR)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

namespace {

// 10 to the power N in single precision; a negative power divides, so that
// 1234 with two decimals is exactly the nearest single to 12.34.
float scale(float value, int n) {
  if (value == 0.0f) return 0.0f;  // 0E99 is 0, not 0 times infinity
  const float p = static_cast<float>(std::pow(10.0, std::abs(n)));
  return n >= 0 ? value * p : value / p;
}

// Sine, cosine or tangent of an angle in degrees for the S, C and T prefixes.
float degree_function(char prefix, float d) {
  switch (prefix) {
    case 'S': return SINDEG(d);
    case 'C': return COSDEG(d);
    default: return TANDEG(d);
  }
}

// Exponent digits beyond this cannot change a single-precision result; the cap
// keeps a long run of exponent digits from overflowing the integer.
constexpr int EXPONENT_CAP = 100000;

}  // namespace

float NUMVAL(std::string_view TEXT, int& IPOS, int NCHAR, int NDEC, float DEFLT, int& IERR) {
  IERR = 1;
  float val = 0.0f;
  float den = 0.0f;
  int iexp = 0;
  int ndigt = 0;  // mantissa digits
  int ndig = 0;   // digits after the point
  bool dot = false, exp = false, frac = false;
  int sign = 0, esign = 0;
  char prefix = ' ';

  for (int k = 1; k <= NCHAR; ++k) {
    const std::size_t at = IPOS >= 1 ? static_cast<std::size_t>(IPOS) : 0;
    char c = (at >= 1 && at <= TEXT.size()) ? TEXT[at - 1] : ' ';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ++IPOS;
    if (c >= '0' && c <= '9') {
      const int d = c - '0';
      if (exp) {
        if (iexp < EXPONENT_CAP) iexp = 10 * iexp + d;
      } else if (frac) {
        den = 10.0f * den + static_cast<float>(d);
      } else {
        ++ndigt;
        val = 10.0f * val + static_cast<float>(d);
        if (dot) ++ndig;
      }
      continue;
    }
    switch (c) {
      case ' ':
        if (ndigt > 0) k = NCHAR;  // the blank after the number ends the scan
        break;
      case '.':
        if (dot || exp || frac) return 0.0f;
        dot = true;
        break;
      case 'E':
        if (frac || exp || ndigt == 0) return 0.0f;
        exp = true;
        break;
      case '+':
      case '-':
        if (ndigt == 0) {
          if (sign != 0) return 0.0f;
          sign = c == '+' ? 1 : -1;
        } else {
          if (esign != 0) return 0.0f;
          exp = true;
          esign = c == '+' ? 1 : -1;
        }
        break;
      case '/':
        if (dot || exp || frac) return 0.0f;
        frac = true;
        break;
      case ',':
        k = NCHAR;
        break;
      case 'S':
      case 'C':
      case 'T':
        if (k > 2 || prefix != ' ') return 0.0f;
        prefix = c;
        break;
      default:  // "*" and every character outside the number alphabet
        return 0.0f;
    }
  }

  if (ndigt == 0) {
    if (prefix != ' ') return 0.0f;
    IERR = 0;
    return DEFLT;
  }
  if (frac && den == 0.0f) return 0.0f;
  if (!dot && !exp && !frac) ndig = NDEC;
  if (esign == -1) iexp = -iexp;
  val = scale(val, iexp - ndig);
  if (frac) val = val / den;
  if (prefix != ' ') val = degree_function(prefix, val);
  if (sign == -1) val = -val;
  // A number beyond single precision (1E39, 1E9999, forty digits, the sine
  // of such an angle) is refused like any other bad number: no answer may
  // come back as infinity or NaN.
  if (!std::isfinite(val)) return 0.0f;
  IERR = 0;
  return val;
}

}  // namespace torv
