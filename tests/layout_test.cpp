// The layout engine, checked against tables of cases; every case where the
// system's rules and gfortran's agree is also run through a Fortran program
// compiled with gfortran -fno-sign-zero (when it is on PATH), and our text
// must agree with gfortran's byte for byte.  For wider random coverage run
// tests/oracle/layout_fuzz.py by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/layout.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::visible;

// ---------------------------------------------------------------------------
// Write cases: the layout, the items (float literals are REAL items, double
// literals DOUBLE PRECISION items), and the text written: each record followed
// by a line end, except after the last record of a layout that ends in '$'.
// A case with DIFFERS is not asked of gfortran: the text says why.

struct WriteCase {
  const char* layout;
  std::vector<WItem> items;
  std::string expected;
  const char* differs = nullptr;
};

const float kInf = std::numeric_limits<float>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<WriteCase>& write_cases() {
  static const std::vector<WriteCase> cases = {
      // Iw, Iw.m, I0, signs, overflow.
      {"(I5)", {42}, "   42\n"},
      {"(I5)", {-42}, "  -42\n"},
      {"(I3)", {1234}, "***\n"},
      {"(I3)", {-99}, "-99\n"},
      {"(I2)", {-10}, "**\n"},
      {"(I1)", {0}, "0\n"},
      {"(I5.3)", {7}, "  007\n"},
      {"(I5.3)", {-7}, " -007\n"},
      {"(I4.0,'|')", {0}, "    |\n"},
      {"(I0,'|',I0)", {-1234, 0}, "-1234|0\n"},
      {"(I11)", {2147483647}, " 2147483647\n"},
      {"(I12)", {-9000000000LL}, " -9000000000\n"},
      {"(SP,I4,SS,I4,SP,I3,S,I3)", {5, 5, 0, 7}, "  +5   5 +0  7\n"},
      {"(SP,I2)", {10}, "**\n"},
      {"(15I3)", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15\n"},

      // Fw.d: rounding of the exact binary value, ties to even.
      {"(F8.3)", {3.14159f}, "   3.142\n"},
      {"(F10.3)", {-12.3456}, "   -12.346\n"},
      {"(3F5.2)", {0.125f, 0.375f, 0.625f}, " 0.12 0.38 0.62\n"},
      {"(4F3.0)", {0.5f, 1.5f, 2.5f, 3.5f}, " 0. 2. 2. 4.\n"},
      // 0.155f is 0.1550000012..., the double 0.155 is 0.15499999999...
      {"(F5.2,F5.2)", {0.155f, 0.155}, " 0.16 0.15\n"},
      {"(F6.2,F6.2)", {2.675f, 2.675}, "  2.67  2.67\n"},
      {"(F6.1)", {0.05f}, "   0.1\n"},
      {"(F6.1)", {0.25}, "   0.2\n"},
      {"(F5.1,F4.1)", {99.96f, 99.96f}, "100.0****\n"},
      {"(F8.2)", {1.0e10f}, "********\n"},
      {"(F10.0)", {12345.0}, "    12345.\n"},
      {"(F12.4)", {1.0e-5f}, "      0.0000\n"},
      // Negative zero and values that round to zero print as an unsigned
      // zero in every form and width; what shows a digit keeps its sign.
      {"(F6.2)", {-0.0f}, "  0.00\n"},
      {"(F6.2,F6.2)", {-0.001f, 0.001f}, "  0.00  0.00\n"},
      {"(F10.6)", {-0.0000001f}, "  0.000000\n"},
      {"(F6.2)", {0.0}, "  0.00\n"},
      {"(F4.1,'|',F3.1,'|',F2.1,'|',F0.1,'|',F0.0)", {-0.04, -0.04, -0.04, -0.04, -0.04}, " 0.0|0.0|.0|.0|0.\n"},
      {"(SP,F6.2)", {-0.0f}, " +0.00\n"},
      {"(F6.3,F7.3)", {-0.0004f, -0.0006f}, " 0.000 -0.001\n"},
      {"(1PF10.3,2PF8.0)", {-0.00004f, -0.004f}, "     0.000      0.\n"},
      {"(E10.3,D10.3,G10.3,G12.3)", {-0.0f, -0.0, -0.0f, -0.00001f}, " 0.000E+00 0.000D+00  0.00      -0.100E-04\n"},
      {"(3F10.5)", {-0.0f, -0.000001f, -0.000006f}, "   0.00000   0.00000  -0.00001\n"},
      {"(-2PF10.3)", {-0.4f}, "    -0.004\n", "gfortran drops this minus sign though the field shows a digit"},
      // The leading zero goes when the field is too narrow for it.
      {"(F4.3)", {0.5f}, ".500\n"},
      {"(F3.3)", {0.5f}, "***\n"},
      {"(F5.3)", {-0.5f}, "-.500\n"},
      {"(F6.3)", {-0.5f}, "-0.500\n"},
      {"(F2.0,F1.0)", {5.0f, 0.0f}, "5.*\n"},
      {"(F0.2,'|',F0.3,'|',F0.0)", {0.5f, -12.5f, 7.0f}, ".50|-12.500|7.\n"},
      {"(SP,F6.2,SS,F6.2,SP,F6.2)", {1.5f, 1.5f, 0.0f}, " +1.50  1.50 +0.00\n"},

      // kP with F: the value times 10**k; the scale factor holds until changed.
      {"(2P6F5.2)", {0.01f, 0.05f, 0.1f, -0.05f, 0.123f, 1.0f}, " 1.00 5.0010.00-5.0012.30*****\n"},
      {"(A,I3,A,2P6F5.2,A,I2)", {"Occ", 1, ":", 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, " n", 4},
       "Occ  1:50.0025.00 0.00 0.00 0.00 0.00 n 4\n"},
      {"(-1P,F8.3,F8.3)", {12.5f, -1.0f}, "   1.250  -0.100\n"},

      // Ew.d, Ew.dEe, Dw.d, with scale factors and exponents of every size.
      {"(E12.4)", {12345.678f}, "  0.1235E+05\n"},
      {"(E10.3)", {0.0f}, " 0.000E+00\n"},
      {"(E12.4)", {-1.0e-5f}, " -0.1000E-04\n"},
      {"(E9.3,E9.3)", {-1.0f, 1.0f}, "-.100E+010.100E+01\n"},
      {"(E8.3)", {-1.0f}, "********\n"},
      {"(E12.4)", {1.0e100}, "  0.1000+101\n"},
      {"(E12.4)", {1.0e-100}, "  0.1000E-99\n"},
      {"(E12.4)", {1.0e-300}, "  0.1000-299\n"},
      {"(E12.4)", {3.4e38f}, "  0.3400E+39\n"},
      {"(E12.4)", {1.4e-45f}, "  0.1401E-44\n"},
      {"(E12.4E3)", {1.5e-7}, " 0.1500E-006\n"},
      {"(E12.4E1)", {1.0e10}, "************\n"},
      {"(E10.4E1)", {1.0e5f}, " 0.1000E+6\n"},
      {"(1PE12.4)", {12345.678f}, "  1.2346E+04\n"},
      {"(-1PE12.4)", {12345.678f}, "  0.0123E+06\n"},
      {"(2PE12.4)", {12345.678f}, "  12.346E+03\n"},
      {"(1PE10.3)", {0.0f}, " 0.000E+00\n"},
      {"(E10.3)", {0.99995f}, " 0.100E+01\n"},
      {"(D12.4)", {12345.678}, "  0.1235D+05\n"},
      {"(1PD15.7)", {-0.001}, " -1.0000000D-03\n"},
      {"(D10.3)", {1.0e-200}, " 0.100-199\n"},

      // Gw.d: F form with 4 trailing blanks from 0.1 up to below 10**d, else E.
      {"(G12.5)", {0.0f}, "  0.0000    \n"},
      {"(G12.5)", {1.0f}, "  1.0000    \n"},
      {"(G12.5)", {-12.5f}, " -12.500    \n"},
      {"(G12.5)", {0.1f}, " 0.10000    \n"},
      {"(G12.5)", {0.09999f}, " 0.99990E-01\n"},
      {"(G12.5)", {0.0999994f}, " 0.99999E-01\n"},
      {"(G12.5)", {0.0999995f}, " 0.10000    \n"},
      {"(G12.5)", {0.0999996f}, " 0.10000    \n"},
      {"(G12.5)", {0.0999995}, " 0.10000    \n"},
      {"(G12.5)", {99999.4f}, "  99999.    \n"},
      {"(G12.5)", {99999.5f}, " 0.10000E+06\n"},
      {"(G12.5)", {99999.5}, " 0.10000E+06\n"},
      {"(G12.5)", {100000.0f}, " 0.10000E+06\n"},
      {"(G12.5)", {9.99995f}, "  10.000    \n"},
      {"(G12.5)", {9.99995}, "  10.000    \n"},
      {"(G12.5)", {9.9999499}, "  9.9999    \n"},
      {"(G12.5)", {-1.0e-20}, "-0.10000E-19\n"},
      {"(G10.3)", {1234.5f}, " 0.123E+04\n"},
      {"(G10.3)", {123.45f}, "  123.    \n"},
      {"(G9.3)", {12.0f}, " 12.0    \n"},
      {"(G12.4E3)", {1.0e-3f}, " 0.1000E-002\n"},
      {"(G12.4E3)", {1.0f}, "  1.000     \n"},
      {"(G5.2)", {1.0f}, "*****\n"},
      {"(1PG12.5)", {12.5f}, "  12.500    \n"},
      {"(1PG12.5)", {1.0e6f}, " 1.00000E+06\n"},
      {"(1PG7.0)", {1000.0f}, " 1.E+03\n"},
      {"(1PG7.0)", {0.01f}, " 1.E-02\n"},
      {"(1PG7.0)", {1.0f}, " 1.E+00\n"},
      {"(1PG7.0)", {6.0e-4f}, " 6.E-04\n"},
      {"(G10.3,G5.1,G3.1)", {5, "abc", true}, "         5  abc  T\n"},
      {"(' Map scaling factor ',1P,G7.0,0P,/,' Rescaled rho limits from ',F6.2,' to ',F6.2)",
       {100.0f, -1.5f, 2.25f}, " Map scaling factor  1.E+02\n Rescaled rho limits from  -1.50 to   2.25\n"},
      {"(2(A,F7.2),A,1PG7.0)", {" a=", 1.0f, " b=", -2.5f, " s=", 1000.0f}, " a=   1.00 b=  -2.50 s= 1.E+03\n"},
      {"(' Density at test point ',3F8.4,' = ',G12.5)", {0.25f, 0.5f, 0.0f, 123.456f},
       " Density at test point   0.2500  0.5000  0.0000 =   123.46    \n"},

      // Infinity and NaN.
      {"(F8.2,F4.1,F9.3,E10.3)", {kInf, -kInf, kInf, kNaN}, "Infinity-Inf Infinity       NaN\n"},
      {"(SP,F9.3)", {kInf}, "+Infinity\n"},
      {"(F3.0)", {-kInf}, "***\n"},

      // Aw, bare A, logicals.
      {"(A)", {"hello"}, "hello\n"},
      {"(A8,'|')", {"hello"}, "   hello|\n"},
      {"(A3,'|')", {"hello"}, "hel|\n"},
      {"(A,A,'|')", {"", "x"}, "x|\n"},
      {"(3A1)", {"x", "y", "z"}, "xyz\n"},
      {"(A,20A1)", {"Letters:", "a", "b", "c"}, "Letters:abc\n"},
      {"(L1,L3)", {true, false}, "T  F\n"},
      {"(2X,A8,F6.4,3F8.5,F6.4,A8,A2,I4,6A1)",
       {"C1", 1.0f, 0.1f, 0.2f, 0.3f, 0.025f, "C", "", 1, "1", "0", "0", "0", "0", "0"},
       "        C11.0000 0.10000 0.20000 0.300000.0250       C     1100000\n"},
      {"(2X,12A6)", {"ab", "cdefgh", "ijklmnop"}, "      abcdefghijklmn\n"},

      // Positioning: X, T, TL, TR; a trailing X writes nothing.
      {"(A,3X)", {"ab"}, "ab\n"},
      {"(A,3X,A)", {"ab", "c"}, "ab   c\n"},
      {"(A,T10,A,T1,A)", {"ab", "x", "y"}, "yb       x\n"},
      {"(A,TL2,A)", {"abcd", "X"}, "abXd\n"},
      {"(A,TR2,A)", {"ab", "c"}, "ab  c\n"},
      {"(T5,A)", {"x"}, "    x\n"},
      {"(A,TL9,A)", {"abc", "Z"}, "Zbc\n"},
      {"(43X,I4)", {12}, "                                             12\n"},
      // Past the end of the record: a tab or X that nothing follows writes
      // nothing, a TL there cuts nothing, and a field or text put there
      // fills the gap with blanks, also after a step back into the gap.
      {"(A,T8)", {"ab"}, "ab\n"},
      {"(A,TL1)", {"ab"}, "ab\n"},
      {"(A,2X/A)", {"ab", "c"}, "ab\nc\n"},
      {"(A,2X,$)", {"ab"}, "ab"},
      {"(A,TR5,TL2,A)", {"ab", "x"}, "ab   x\n"},
      {"(A,3X,TL1,A)", {"ab", "c"}, "ab  c\n"},
      {"(A,T6,A,TL4,A)", {"ab", "c", "d"}, "abd  c\n"},
      {"(A,T8,'|',T2,'-')", {"ab"}, "a-     |\n"},
      // Back over what is written: each field overwrites in turn, the rest
      // stays, and a field longer than the rest lengthens the record.
      {"(A,TL3,A,A)", {"abcd", "X", "Y"}, "aXYd\n"},
      {"(A,TL1,A)", {"abc", "XYZ"}, "abXYZ\n"},
      // Every record starts at column 1, after '/' and after reversion.
      {"(T5,A/A)", {"x", "y"}, "    x\ny\n"},
      {"(T3,A)", {"x", "y"}, "  x\n  y\n"},
      {"(A,4X,T3,A)", {"ab", "c"}, "abc\n", "gfortran writes the blanks of an X before a tab to the left; T3 names column 3"},

      // Literal texts, doubled quotes, Hollerith, blanks inside layouts.
      {"('It''s ',A)", {"fine"}, "It's fine\n"},
      {"(\"say \"\"hi\"\"\",A)", {"!"}, "say \"hi\"!\n"},
      {"('a \"b\"',A)", {"."}, "a \"b\".\n"},
      {"(5HHELLO,1X,A)", {"world"}, "HELLO world\n"},
      {"(3H'x',A)", {"."}, "'x'.\n"},
      {"(/1X,80(1H-))", {}, "\n " + std::string(80, '-') + "\n"},
      {"( 4X,A)", {"abc"}, "    abc\n"},
      {"( 9X,'|',15X,A,14X,'|')", {"TORV"}, "         |               TORV              |\n"},
      {"( I 5 , 2 X , A )", {7, "x"}, "    7  x\n"},
      {"('(',I2,'X,A)')", {4}, "( 4X,A)\n"},
      {"(I2,'X,')", {12}, "12X,\n"},
      {"(' PU',I5,',',I5,';')", {100, -25}, " PU  100,  -25;\n"},
      {"(i3,f6.2,a)", {1, 2.5f, "x"}, "  1  2.50x\n"},

      // Records: '/', repeated, leading and trailing slashes.
      {"(A/A)", {"a", "b"}, "a\nb\n"},
      {"(A//A)", {"a", "b"}, "a\n\nb\n"},
      {"(A,2/,A)", {"a", "b"}, "a\n\nb\n"},
      {"(/A)", {"a"}, "\na\n"},
      {"(/A/)", {"a"}, "\na\n\n"},
      {"(2A,/)", {"a", "b"}, "ab\n\n"},
      {"(A,/,A,/,A)", {"x", "y", "z"}, "x\ny\nz\n"},
      {"(' New crystal to cartesian transformation matrix:',3(/,1X,3F10.5))",
       {1.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 3.0f},
       " New crystal to cartesian transformation matrix:\n"
       "    1.00000   0.00000   0.00000\n"
       "    0.00000   2.00000   0.00000\n"
       "    0.00000   0.00000   3.00000\n"},

      // A list shorter than the layout: stop at the first field without a
      // value, after the texts before it; '/' before it still ends records.
      {"(A,I5,' tail')", {"x"}, "x\n"},
      {"('head',I5)", {}, "head\n"},
      {"(I3,' and',I3,' more')", {1}, "  1 and\n"},
      {"(A)", {}, "\n"},
      {"(I3/I3)", {5}, "  5\n\n"},
      {"(I3,:,' and',I3)", {1}, "  1\n"},
      {"(I3,:,' and',I3)", {1, 2}, "  1 and  2\n"},
      {"(3(1X,'(',I2,')',3(1X,2A3),:))", {1, "ab", "cd", "ef", "gh", "ij", "kl", 2, "mn"},
       " ( 1)  ab cd  ef gh  ij kl ( 2)  mn\n"},
      {"(2(A,I3))", {"a", 1, "b"}, "a  1b\n"},

      // Items left when the layout ends: a new record and reversion to the
      // last top-level group (with its repeat count) or to the start.
      {"(A,I5)", {"x", 1, "y", 2}, "x    1\ny    2\n"},
      {"(I3,2(I2,I4))", {1, 2, 3, 4, 5, 6, 7, 8}, "  1 2   3 4   5\n 6   7 8\n"},
      {"(3I3)", {1, 2, 3, 4, 5, 6, 7}, "  1  2  3\n  4  5  6\n  7\n"},
      {"(' Title',/,(3I3))", {1, 2, 3, 4, 5}, " Title\n  1  2  3\n  4  5\n"},
      {"(1P,E10.2,(F8.3))", {1.0f, 2.0f, 3.0f}, "  1.00E+00  20.000\n  30.000\n"},
      {"(A,3(F8.3,1X))", {"v", 1.0f, 2.0f, 3.0f, 4.0f}, "v   1.000    2.000    3.000\n   4.000\n"},
      {"(6(I4,1X,A))", {1, "a", 2, "b"}, "   1 a   2 b\n"},
      {"(2I5,' l')", {1, 2, 3, 4, 5}, "    1    2 l\n    3    4 l\n    5\n"},

      // '$': the record stays open (prompts).
      {"(A,$)", {"Answer (Y/<N)> >"}, "Answer (Y/<N)> >"},
      {"(' Give a value >',$)", {}, " Give a value >"},
      {"(A,$,I3)", {"p"}, "p"},
      {"(A/A,$)", {"line", "prompt"}, "line\nprompt"},

      // BN and BZ do not change writing.
      {"(BZ,I3,BN,I3)", {1, 2}, "  1  2\n"},
  };
  return cases;
}

std::string written_text(const Written& w) {
  std::string out;
  for (std::size_t i = 0; i < w.lines.size(); ++i) {
    out += w.lines[i];
    if (i + 1 < w.lines.size() || w.advance) out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Read cases: the layout, the records, the items ("I" integer, "R" real, "D"
// double precision, "An" text of length n, "L" logical) and the values read,
// or "ERR" (a field that does not read) or "EOF" (the records ran out).  A case
// with DIFFERS is not asked of gfortran: the text says why the system's rule
// gives another result there.

struct ReadCase {
  const char* layout;
  std::vector<std::string> records;
  const char* items;
  std::vector<std::string> expected;
  const char* differs = nullptr;
};

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases = {
      // Reals: implied decimals, blanks ignored, all-blank fields, exponents.
      {"(F10.3)", {"12345"}, "R", {"12.345"}},
      {"(F10.3)", {"     12345"}, "R", {"12.345"}},
      {"(F10.3)", {"   12.5"}, "R", {"12.5"}},
      {"(F10.3)", {" 1 2 3 4 5"}, "R", {"12.345"}},
      {"(F10.3)", {"          "}, "R", {"0"}},
      {"(F10.3)", {""}, "R", {"0"}},
      {"(F10.3)", {"-12345"}, "R", {"-12.345"}},
      {"(F10.0)", {"12345"}, "R", {"12345"}},
      {"(F8.2)", {"1.5E3"}, "R", {"1500"}},
      {"(F8.2)", {"1.5e3"}, "R", {"1500"}},
      {"(F8.2)", {"1.5+3"}, "R", {"1500"}},
      {"(F8.2)", {"1.5D3"}, "R", {"1500"}},
      {"(F8.2)", {"1.5E-3"}, "R", {"0.0015"}},
      {"(F8.2)", {"-1.5E+03"}, "R", {"-1500"}},
      {"(F8.2)", {"1.5E 3"}, "R", {"1500"}},
      {"(F8.2)", {"15E2"}, "R", {"15"}},
      {"(F8.2)", {"   .25"}, "R", {"0.25"}},
      {"(F8.2)", {"-.25E-1"}, "R", {"-0.025"}},
      {"(F5.0)", {"-0"}, "R", {"-0"}},
      {"(F5.0)", {"    -"}, "R", {"0"}},
      {"(F5.0)", {"    ."}, "R", {"0"}},
      {"(2F5.1)", {"  1.5  2.5"}, "R R", {"1.5", "2.5"}},
      {"(3F10.0)", {"       1.5       -2.       3e1"}, "R R R", {"1.5", "-2", "30"}},
      {"(F10.3)", {"12a45"}, "R", {"ERR"}},
      {"(F10.3)", {"1.2.3"}, "R", {"ERR"}},
      {"(F6.2)", {"1.5E"}, "R", {"ERR"}},
      {"(F6.2)", {"1.5E+"}, "R", {"ERR"}},
      {"(F6.2)", {"abc"}, "R", {"ERR"}},
      {"(F6.2)", {"1,5"}, "R", {"ERR"}},
      {"(E12.4)", {"  0.1235E+05"}, "R", {"12350"}},
      {"(E12.4)", {"    12345678"}, "R", {"1234.5678"}},
      {"(D25.0)", {"0.1"}, "D", {"0.1"}},
      {"(D25.0)", {"1.5D-300"}, "D", {"1.5e-300"}},
      {"(F12.0)", {"3.14159265358979"}, "R", {"3.14159265358979"}},
      {"(F20.0)", {"3.14159265358979"}, "D", {"3.14159265358979"}},
      // A value that is not finite makes the field damaged; underflow is zero.
      {"(F12.0)", {"1e39"}, "R", {"ERR"}, "gfortran reads infinity; a record field must be finite"},
      {"(F12.0)", {"1e309"}, "D", {"ERR"}, "gfortran reads infinity; a record field must be finite"},
      {"(F10.0)", {"       inf"}, "R", {"ERR"}, "gfortran reads infinity; a record field must be finite"},
      {"(F10.0)", {" -Infinity"}, "R", {"ERR"}, "gfortran reads infinity; a record field must be finite"},
      {"(F10.0)", {"       NaN"}, "R", {"ERR"}, "gfortran reads NaN; a record field must be finite"},
      {"(E12.4)", {"nan(0x1)"}, "D", {"ERR"}, "gfortran reads NaN; a record field must be finite"},
      {"(F12.0)", {"1e-50"}, "R", {"0"}},
      {"(G10.3)", {"12345"}, "R", {"12.345"}},
      {"(G5.0)", {"  42"}, "I", {"42"}},
      // The scale factor applies only to a field without an exponent.
      {"(2P,F8.2)", {"1.5"}, "R", {"0.015"}},
      {"(2P,F8.2)", {"1.5E1"}, "R", {"15"}},
      {"(-1P,F8.2)", {"150"}, "R", {"15"}},
      // BZ: blanks after the first character read as zeros.
      {"(BZ,F4.0)", {"1 2 "}, "R", {"1020"}},
      {"(BZ,F6.2,BN,F6.2)", {"1 2   1 2   "}, "R R", {"1020", "0.12"}},

      // Integers.
      {"(I5)", {"   42"}, "I", {"42"}},
      {"(I5)", {"42"}, "I", {"42"}},
      {"(I5)", {"  -42"}, "I", {"-42"}},
      {"(I5)", {"  +42"}, "I", {"42"}},
      {"(I5)", {""}, "I", {"0"}},
      {"(I5)", {"     "}, "I", {"0"}},
      {"(I5)", {"4 2"}, "I", {"42"}},
      {"(I5)", {"- 4 2"}, "I", {"-42"}},
      {"(I2,I3)", {"12345"}, "I I", {"12", "345"}},
      {"(BZ,I3)", {"1 2"}, "I", {"102"}},
      {"(BZ,I3)", {"1"}, "I", {"1"}},
      {"(I11)", {"-2147483648"}, "I", {"-2147483648"}},
      {"(I5)", {"4.2"}, "I", {"ERR"}},
      {"(I5)", {"   4."}, "I", {"ERR"}},
      {"(I3)", {"12x"}, "I", {"ERR"}},
      {"(I3)", {"  -"}, "I", {"ERR"}},
      {"(I3)", {"1e2"}, "I", {"ERR"}},
      {"(I11)", {"99999999999"}, "I", {"ERR"}},  // gfortran: a separate overflow code

      // Texts: A of width w into a text of length len.
      {"(A)", {"hello"}, "A8", {"hello   "}},
      {"(A)", {"hello world"}, "A5", {"hello"}},
      {"(A8)", {"abcdefgh"}, "A3", {"fgh"}},
      {"(A2)", {"abcdef"}, "A5", {"ab   "}},
      {"(A5,A3)", {"abcdefgh"}, "A5 A3", {"abcde", "fgh"}},
      {"(A,A)", {"KEY123456789text of the record"}, "A12 A6", {"KEY123456789", "text o"}},
      {"(12X,A)", {"KEY         text here"}, "A10", {"text here "}},
      {"( 4X,A)", {"ABCDEFGHIJKL"}, "A8", {"EFGHIJKL"}},
      {"(I5,5X,A)", {"    6     Mon Jan  1 10:00:00 2024"}, "I A24", {"6", "Mon Jan  1 10:00:00 2024"}},
      {"(A)", {"ab"}, "A6", {"ab    "}},
      {"(A12)", {"abc"}, "A8", {"        "},
       "a short record is blank-padded, so A12 gives the rightmost 8 of 12 columns;"
       " gfortran narrows the field to the 3 characters present"},

      // Positioning.
      {"(T5,I2,TL4,I2)", {"123456"}, "I I", {"56", "34"}},
      {"(2X,I2,TR1,I1)", {"abcd e6"}, "I I", {"ERR"}},
      {"(2X,I2,TR1,I1)", {"ab12x3"}, "I I", {"12", "3"}},
      {"(11X,I2)", {"           42"}, "I", {"42"}},
      // Past the end of the record every column reads as a blank; X at the
      // end of a record takes nothing; TL stops at column 1.
      {"(T8,I2)", {"12345"}, "I", {"0"}},
      {"(T4,A)", {"ab"}, "A3", {"   "}},
      {"(I2,5X)", {"12"}, "I", {"12"}},
      {"(I2,TL5,I2)", {"1234"}, "I I", {"12", "12"}},
      {"(I1,T1,A3,TR1,A1)", {"12345"}, "I A3 A1", {"1", "123", "5"}},
      {"(I1,TR9,TL8,I2)", {"123456"}, "I I", {"1", "34"},
       "TL counts back from column 11 of the blank-padded record; gfortran stops TR at the record's end"},
      // Every record is read from column 1, after '/' and after reversion.
      {"(T3,I1/T2,I1)", {"12345", "67890"}, "I I", {"3", "7"}},
      {"(T2,I1)", {"123", "456"}, "I I", {"2", "5"}},

      // Logicals.
      {"(L1,1X,L3,L2)", {"T  .Ft"}, "L L L", {"T", "F", "T"}},
      {"(L7)", {"  .TRUE"}, "L", {"T"}},
      {"(L2)", {"  "}, "L", {"ERR"}},
      {"(L2)", {" x"}, "L", {"ERR"}},

      // Several records: '/', reversion, the end of the records.
      {"(I3/I3)", {"  1", "  2"}, "I I", {"1", "2"}},
      {"(I3)", {"  1", "  2", "  3"}, "I I I", {"1", "2", "3"}},
      {"(2I3)", {"  1  2", "  3"}, "I I I", {"1", "2", "3"}},
      {"(A,(I3))", {"x  1", "  2", "  3"}, "A1 I I I", {"x", "1", "2", "3"}},
      {"(I3/I3)", {"  1"}, "I I", {"EOF"}},
      {"(3I3)", {"  1  2  3"}, "I I I I", {"EOF"}},
      {"(F5.1,:,/,F5.1)", {"  1.5"}, "R", {"1.5"}},
  };
  return cases;
}

// The variables of a read case.
struct ReadVars {
  std::vector<std::string> kinds;
  std::vector<int> ints;
  std::vector<float> reals;
  std::vector<double> doubles;
  std::vector<std::string> texts;
  std::unique_ptr<bool[]> bools;  // not vector<bool>: RItem needs a bool&
  std::vector<RItem> items;

  explicit ReadVars(const char* opts) {
    std::istringstream ss(opts);
    std::string k;
    while (ss >> k) kinds.push_back(k);
    ints.assign(kinds.size(), 0);
    reals.assign(kinds.size(), 0.0f);
    doubles.assign(kinds.size(), 0.0);
    texts.assign(kinds.size(), std::string());
    bools = std::make_unique<bool[]>(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      switch (kinds[i][0]) {
        case 'I': items.emplace_back(ints[i]); break;
        case 'R': items.emplace_back(reals[i]); break;
        case 'D': items.emplace_back(doubles[i]); break;
        case 'A':
          texts[i].assign(static_cast<std::size_t>(std::stoi(kinds[i].substr(1))), ' ');
          items.emplace_back(texts[i]);
          break;
        case 'L': items.emplace_back(bools[i]); break;
      }
    }
  }

  // Canonical text of item I: integers in decimal, reals by their bits,
  // texts between brackets, logicals as T or F.
  std::string value(std::size_t i) const {
    switch (kinds[i][0]) {
      case 'I': return std::to_string(ints[i]);
      case 'R': return "r" + std::to_string(std::bit_cast<std::int32_t>(reals[i]));
      case 'D': return "d" + std::to_string(std::bit_cast<std::int64_t>(doubles[i]));
      case 'A': return "[" + texts[i] + "]";
      default: return bools[i] ? "T" : "F";
    }
  }
};

// The canonical text of an expected value written in the table.
std::string canonical(const std::string& kind, const std::string& v) {
  switch (kind[0]) {
    case 'I': return std::to_string(std::stoi(v));
    case 'R': return "r" + std::to_string(std::bit_cast<std::int32_t>(std::strtof(v.c_str(), nullptr)));
    case 'D': return "d" + std::to_string(std::bit_cast<std::int64_t>(std::strtod(v.c_str(), nullptr)));
    case 'A': return "[" + v + "]";
    default: return v;
  }
}

class VectorSource : public RecordSource {
 public:
  explicit VectorSource(std::vector<std::string> recs) : recs_(std::move(recs)) {}
  bool next(std::string& record) override {
    ++asked;
    if (used >= recs_.size()) return false;
    record = recs_[used++];
    return true;
  }
  std::size_t used = 0;
  std::size_t asked = 0;

 private:
  std::vector<std::string> recs_;
};

// Our result of a read case: "OK" and the values, or "ERR", or "EOF".
std::vector<std::string> our_read(const ReadCase& c) {
  ReadVars v(c.items);
  VectorSource src(c.records);
  int st = 0;
  try {
    st = layout_read(c.layout, src, v.items);
  } catch (const LayoutError& e) {
    EXPECT_EQ(e.code, IOERR_BAD_VALUE) << c.layout << ": " << e.what();
    return {"ERR"};
  }
  if (st < 0) return {"EOF"};
  std::vector<std::string> out{"OK"};
  for (std::size_t i = 0; i < v.kinds.size(); ++i) out.push_back(v.value(i));
  return out;
}

std::vector<std::string> expected_read(const ReadCase& c) {
  if (c.expected.size() == 1 && (c.expected[0] == "ERR" || c.expected[0] == "EOF")) return c.expected;
  ReadVars v(c.items);
  std::vector<std::string> out{"OK"};
  for (std::size_t i = 0; i < v.kinds.size(); ++i) out.push_back(canonical(v.kinds[i], c.expected.at(i)));
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

TEST(LayoutWrite, Table) {
  for (const WriteCase& c : write_cases()) {
    std::string got;
    try {
      got = written_text(layout_write(c.layout, c.items));
    } catch (const std::exception& e) {
      got = std::string("exception: ") + e.what();
    }
    EXPECT_EQ(visible(got), visible(c.expected)) << "layout " << c.layout;
  }
}

TEST(LayoutRead, Table) {
  for (const ReadCase& c : read_cases()) {
    EXPECT_EQ(join(our_read(c)), join(expected_read(c))) << "layout " << c.layout << " record '" << c.records.at(0)
                                                         << "'";
  }
}

// ---------------------------------------------------------------------------
// The gfortran oracle: one program that performs every write case and every
// read case that gfortran is asked, compiled once for both tests.

std::string fortran_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

std::string fortran_item(const WItem& it) {
  switch (it.kind) {
    case WItem::Kind::Int:
      if (it.i >= -2147483647LL && it.i <= 2147483647LL) return "(" + std::to_string(it.i) + ")";
      return "(" + std::to_string(it.i) + "_8)";
    case WItem::Kind::Real:
      if (it.single) {
        const std::int32_t b = std::bit_cast<std::int32_t>(static_cast<float>(it.r));
        const std::string lit = b == std::numeric_limits<std::int32_t>::min() ? "(-2147483647-1)" : "(" + std::to_string(b) + ")";
        return "transfer(" + lit + ", 0.0)";
      } else {
        const std::int64_t b = std::bit_cast<std::int64_t>(it.r);
        const std::string lit = b == std::numeric_limits<std::int64_t>::min() ? "(-9223372036854775807_8-1_8)"
                                                                               : "(" + std::to_string(b) + "_8)";
        return "transfer(" + lit + ", 0.0d0)";
      }
    case WItem::Kind::Text:
      return fortran_text(it.s);
    case WItem::Kind::Logical:
      return it.l ? ".true." : ".false.";
  }
  return "";
}

std::string fortran_program() {
  std::ostringstream f;
  f << "program layout_oracle\n  implicit none\n  integer :: ios\n";
  const auto& wc = write_cases();
  for (std::size_t i = 0; i < wc.size(); ++i) {
    if (wc[i].differs) continue;
    f << "  write(*,'(A)') char(1)//'W" << i << "'\n";
    f << "  write(*," << fortran_text(wc[i].layout) << ")";
    for (std::size_t k = 0; k < wc[i].items.size(); ++k) f << (k ? ", " : " ") << fortran_item(wc[i].items[k]);
    f << "\n";
  }
  const auto& rc = read_cases();
  for (std::size_t i = 0; i < rc.size(); ++i) {
    const ReadCase& c = rc[i];
    if (c.differs) continue;
    ReadVars v(c.items);
    std::size_t len = 1;
    for (const auto& r : c.records) len = std::max(len, r.size());
    f << "  write(*,'(A)') char(1)//'R" << i << "'\n";
    f << "  block\n";
    f << "    character(len=" << len << ") :: rec(" << c.records.size() << ")\n";
    for (std::size_t k = 0; k < v.kinds.size(); ++k) {
      const std::string& kd = v.kinds[k];
      switch (kd[0]) {
        case 'I': f << "    integer :: v" << k << "\n"; break;
        case 'R': f << "    real :: v" << k << "\n"; break;
        case 'D': f << "    double precision :: v" << k << "\n"; break;
        case 'A': f << "    character(len=" << kd.substr(1) << ") :: v" << k << "\n"; break;
        case 'L': f << "    logical :: v" << k << "\n"; break;
      }
    }
    for (std::size_t r = 0; r < c.records.size(); ++r) f << "    rec(" << r + 1 << ") = " << fortran_text(c.records[r]) << "\n";
    f << "    read(rec," << fortran_text(c.layout) << ",iostat=ios)";
    for (std::size_t k = 0; k < v.kinds.size(); ++k) f << (k ? ", v" : " v") << k;
    f << "\n    if (ios > 0) then\n      write(*,'(A)') 'ERR'\n    else if (ios < 0) then\n"
      << "      write(*,'(A)') 'EOF'\n    else\n      write(*,'(A)') 'OK'\n";
    for (std::size_t k = 0; k < v.kinds.size(); ++k) {
      switch (v.kinds[k][0]) {
        case 'I': f << "      write(*,'(I0)') v" << k << "\n"; break;
        case 'R': f << "      write(*,'(A,I0)') 'r', transfer(v" << k << ", 0)\n"; break;
        case 'D': f << "      write(*,'(A,I0)') 'd', transfer(v" << k << ", 0_8)\n"; break;
        case 'A': f << "      write(*,'(3A)') '[', v" << k << ", ']'\n"; break;
        case 'L': f << "      write(*,'(L1)') v" << k << "\n"; break;
      }
    }
    f << "    end if\n  end block\n";
  }
  f << "end program layout_oracle\n";
  return f.str();
}

struct Oracle {
  std::string skip;                         // why the oracle could not run
  std::map<std::string, std::string> out;   // "W12" / "R3" -> text gfortran gave
};

std::string run_capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

Oracle run_oracle() {
  Oracle o;
  if (std::system("command -v gfortran >/dev/null 2>&1") != 0) {
    o.skip = "gfortran is not on PATH";
    return o;
  }
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "layout_oracle_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    o.skip = "cannot make a temporary folder";
    return o;
  }
  const fs::path dir = tmpl;
  {
    std::ofstream src(dir / "oracle.f90");
    src << fortran_program();
  }
  const std::string q = "'" + dir.string() + "'";
  // -fno-sign-zero: a field that shows zero has no minus sign.
  const std::string log =
      run_capture("gfortran -w -ffree-line-length-none -fno-sign-zero -o " + q + "/oracle " + q + "/oracle.f90 2>&1");
  if (!fs::exists(dir / "oracle")) {
    ADD_FAILURE() << "gfortran failed to compile the oracle program:\n" << log;
    o.skip = "compile failed";
    fs::remove_all(dir);
    return o;
  }
  const std::string text = run_capture(q + "/oracle");
  fs::remove_all(dir);
  // Segments: "\x01" ID "\n" TEXT, up to the next "\x01".
  std::size_t at = text.find('\x01');
  while (at != std::string::npos) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t next = text.find('\x01', nl);
    o.out[text.substr(at + 1, nl - at - 1)] =
        text.substr(nl + 1, (next == std::string::npos ? text.size() : next) - nl - 1);
    at = next;
  }
  return o;
}

const Oracle& oracle() {
  static const Oracle o = run_oracle();
  return o;
}

// One test for both tables, so that ctest, which runs every test in a process
// of its own, compiles the Fortran program once.
TEST(Layout, TablesAgreeWithGfortran) {
  const Oracle& o = oracle();
  if (!o.skip.empty()) GTEST_SKIP() << o.skip;
  const auto& wc = write_cases();
  for (std::size_t i = 0; i < wc.size(); ++i) {
    if (wc[i].differs) continue;
    const auto it = o.out.find("W" + std::to_string(i));
    ASSERT_NE(it, o.out.end()) << "gfortran gave nothing for " << wc[i].layout;
    std::string ours;
    try {
      ours = written_text(layout_write(wc[i].layout, wc[i].items));
    } catch (const std::exception& e) {
      ours = std::string("exception: ") + e.what();
    }
    EXPECT_EQ(visible(ours), visible(it->second)) << "write case " << i << ", layout " << wc[i].layout;
    EXPECT_EQ(visible(wc[i].expected), visible(it->second)) << "table text of write case " << i << ", layout "
                                                            << wc[i].layout;
  }
  const auto& rc = read_cases();
  for (std::size_t i = 0; i < rc.size(); ++i) {
    if (rc[i].differs) continue;
    const auto it = o.out.find("R" + std::to_string(i));
    ASSERT_NE(it, o.out.end()) << "gfortran gave nothing for " << rc[i].layout;
    std::vector<std::string> theirs;
    std::istringstream ss(it->second);
    std::string line;
    while (std::getline(ss, line)) theirs.push_back(line);
    EXPECT_EQ(join(our_read(rc[i])), join(theirs)) << "read case " << i << ", layout " << rc[i].layout << " record '"
                                                   << rc[i].records.at(0) << "'";
    EXPECT_EQ(join(expected_read(rc[i])), join(theirs)) << "table values of read case " << i << ", layout "
                                                        << rc[i].layout;
  }
}

// ---------------------------------------------------------------------------
// Behaviour outside the tables.

TEST(LayoutWrite, FormatGivesTheFirstRecord) {
  EXPECT_EQ(layout_format("(A/A)", {"a", "b"}), "a");
  EXPECT_EQ(layout_format("(A,I1,A)", {"CRS", 1, "  "}), "CRS1  ");
  EXPECT_EQ(layout_format("(A)", {}), "");
}

// The single fields give the bytes the layout of the same field gives: widths
// filled, signs, rounding of ties, overflow to asterisks, values not finite.
TEST(LayoutWrite, SingleFieldsAgreeWithTheLayout) {
  for (int w : {1, 4, 5}) {
    for (long long v : {0LL, 7LL, -7LL, 42LL, -999LL, 9999LL, 99999LL, 100000LL, -10000LL, -32768LL}) {
      std::string line = "x";
      append_int_field(line, v, w);
      EXPECT_EQ(line, "x" + layout_format("(I" + std::to_string(w) + ")", {v})) << v << " in I" << w;
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int w, d;
  };
  for (const Case c : {Case{4, 1}, Case{8, 5}}) {
    const std::string layout = "(F" + std::to_string(c.w) + "." + std::to_string(c.d) + ")";
    for (float v : {0.0f, -0.0f, 0.25f, 0.05f, 0.15f, 1.0f, -1.0f, 0.707106781f, -0.707106781f, 0.999999f, -0.999996f,
                    9.99f, 99.5f, 123.456f, -10.0f, 1.0e20f, inf, -inf, nan}) {
      std::string line = "SI";
      append_fixed_field(line, v, true, c.w, c.d);
      EXPECT_EQ(line, "SI" + layout_format(layout, {v})) << v << " in " << layout;
    }
    std::string line;
    append_fixed_field(line, 0.1, false, c.w, c.d);
    EXPECT_EQ(line, layout_format(layout, {0.1}));
  }
}

// The single read fields give what the layout of the same field reads, and
// fail where it fails.
TEST(LayoutRead, SingleFieldsAgreeWithTheLayout) {
  for (const char* f : {"  1.0000", "-0.00000", " 0.37000", "   12345", "      ", "  -  ", "1.", ".5", "+.25",
                        "16777217", "1.0E5", " 1 2 ", "\t0.5", "1.2.3", "abc", "1-2", " NaN", "99999999999999999999"}) {
    const std::string field = f;
    const std::string w = std::to_string(field.size());
    float ours = -1.0f, theirs = -2.0f;
    int ios_ours = 0, ios_theirs = 0;
    try {
      ours = read_fixed_field(field, 3);
    } catch (const LayoutError& e) {
      ios_ours = e.code;
    }
    READ_TEXT(field, "(F" + w + ".3)", {theirs}, &ios_theirs);
    EXPECT_EQ(ios_ours, ios_theirs) << "'" << field << "'";
    if (ios_ours == 0) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ours), std::bit_cast<std::uint32_t>(theirs)) << "'" << field << "'";
    }
    int n_ours = -1, n_theirs = -2;
    ios_ours = ios_theirs = 0;
    try {
      n_ours = read_int_field(field);
    } catch (const LayoutError& e) {
      ios_ours = e.code;
    }
    READ_TEXT(field, "(I" + w + ")", {n_theirs}, &ios_theirs);
    EXPECT_EQ(ios_ours, ios_theirs) << "'" << field << "'";
    if (ios_ours == 0) {
      EXPECT_EQ(n_ours, n_theirs) << "'" << field << "'";
    }
  }
}

// Fields of plain digits are read to the nearest value of the item's
// precision, as the C library's conversion gives it, whatever the number of
// digits, the point's place or an implied point (d decimals).
TEST(LayoutRead, PlainFieldsAreCorrectlyRounded) {
  std::mt19937_64 rng(17);
  for (int n = 0; n < 200000; ++n) {
    const int ndigits = 1 + static_cast<int>(rng() % 19);
    std::string digits;
    for (int k = 0; k < ndigits; ++k) digits += static_cast<char>('0' + rng() % 10);
    const int d = static_cast<int>(rng() % 12);
    const bool point = rng() % 3 != 0;
    const int decimals = point ? static_cast<int>(rng() % (ndigits + 1)) : d;
    std::string field = digits;
    if (point) field.insert(field.size() - static_cast<std::size_t>(decimals), ".");
    const bool neg = rng() % 2 != 0;
    if (neg) field.insert(0, "-");
    field.insert(0, static_cast<std::size_t>(rng() % 3), ' ');
    const std::string exact = (neg ? "-" : "") + digits + "e-" + std::to_string(decimals);
    const std::string w = std::to_string(field.size());
    const std::string layout = "(F" + w + "." + std::to_string(d) + ")";
    float f = 0.0f;
    double v = 0.0;
    READ_TEXT(field, layout, {f});
    READ_TEXT(field, layout, {v});
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(std::strtof(exact.c_str(), nullptr)))
        << "'" << field << "' in " << layout;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(std::strtod(exact.c_str(), nullptr)))
        << "'" << field << "' in " << layout;
  }
}

TEST(LayoutWrite, DollarLeavesTheRecordOpen) {
  const Written w = layout_write("(A,$)", {"Prompt >"});
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0], "Prompt >");
  EXPECT_FALSE(w.advance);
  EXPECT_TRUE(layout_write("(A)", {"x"}).advance);
}

int error_code(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const LayoutError& e) {
    return e.code;
  }
  return 0;
}

TEST(LayoutErrors, BadLayouts) {
  for (const char* bad : {"I5", "(I5", "(Q5)", "(F5)", "(E7)", "(I)", "(T0,A)", "(3'x')", "('open)", "(5HAB)",
                          "(0I3)", "(-I3)", "(P,F5.1)", "(EN10.3)", "(G0)", "(B8)"}) {
    EXPECT_EQ(error_code([&] { layout_write(bad, {1}); }), IOERR_BAD_LAYOUT) << bad;
  }
  // A scale factor that E cannot use (gfortran stops on it too).
  EXPECT_EQ(error_code([] { layout_write("(E7.0)", {1.0f}); }), IOERR_BAD_LAYOUT);
  EXPECT_EQ(error_code([] { layout_write("(3PE10.1)", {1.0f}); }), IOERR_BAD_LAYOUT);
  // Items left over and no field to take them.
  EXPECT_EQ(error_code([] { layout_write("('x')", {1}); }), IOERR_BAD_LAYOUT);
  EXPECT_EQ(error_code([] { layout_write("(I3,('x'))", {1, 2}); }), IOERR_BAD_LAYOUT);
  // A text in a layout that reads.
  int i = 0;
  EXPECT_EQ(error_code([&] { layout_read_text("('x',I3)", "  5", {i}); }), IOERR_BAD_LAYOUT);
  // Text after the closing parenthesis is ignored, as gfortran does.
  EXPECT_EQ(layout_format("(12X,A) ", {"x"}), "            x");
}

TEST(LayoutErrors, ItemsThatDoNotFit) {
  EXPECT_EQ(error_code([] { layout_write("(I5)", {1.5f}); }), IOERR_ITEM_KIND);
  EXPECT_EQ(error_code([] { layout_write("(F5.1)", {5}); }), IOERR_ITEM_KIND);
  EXPECT_EQ(error_code([] { layout_write("(A)", {5}); }), IOERR_ITEM_KIND);
  EXPECT_EQ(error_code([] { layout_write("(I5)", {"x"}); }), IOERR_ITEM_KIND);
  EXPECT_EQ(error_code([] { layout_write("(L2)", {1}); }), IOERR_ITEM_KIND);
  EXPECT_EQ(error_code([] { layout_write("(G5)", {1.0f}); }), IOERR_ITEM_KIND);
  int i = 0;
  float x = 0;
  std::string s(4, ' ');
  EXPECT_EQ(error_code([&] { layout_read_text("(F5.1)", "1", {i}); }), IOERR_ITEM_KIND);
  EXPECT_EQ(error_code([&] { layout_read_text("(I5)", "1", {x}); }), IOERR_ITEM_KIND);
  EXPECT_EQ(error_code([&] { layout_read_text("(I5)", "1", {s}); }), IOERR_ITEM_KIND);
}

TEST(LayoutRead, RecordsAreTakenAsTheLayoutNeedsThem) {
  int a = 0, b = 0;
  {
    VectorSource src({"  1", "  2", "  3"});
    EXPECT_EQ(layout_read("(I3/)", src, {a}), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(src.used, 2u);  // the '/' took the second record
  }
  {
    VectorSource src({"  1", "  2"});
    EXPECT_EQ(layout_read("()", src, {}), 0);
    EXPECT_EQ(src.used, 1u);  // an empty layout still takes a record
  }
  {
    VectorSource src({});
    EXPECT_EQ(layout_read("(I3)", src, {a}), -1);
  }
  {
    VectorSource src({"  1  2", "  3"});
    EXPECT_EQ(layout_read("(I3)", src, {a, b}), 0);  // reversion takes the next record
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
  }
}

TEST(LayoutRead, TextReads) {
  int i = 0;
  std::string s(3, '?');
  EXPECT_EQ(layout_read_text("(I2,A)", "12abcdef", {i, s}), 0);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(s, "abc");
  // A '/' asks for a second record, which a text does not have.
  EXPECT_EQ(layout_read_text("(I2/I2)", "12", {i, i}), -1);
  // A bare A reads as many columns as the text holds, blank-padded.
  std::string t(6, '?');
  EXPECT_EQ(layout_read_text("(4X,A)", "abcdefg", {t}), 0);
  EXPECT_EQ(t, "efg   ");
  // The run-time layout of ISREAD: TEXT after the first L key columns.
  const std::string layout = layout_format("('(',I2,'X,A)')", {4});
  EXPECT_EQ(layout, "( 4X,A)");
  std::string text(10, ' ');
  EXPECT_EQ(layout_read_text(layout, "CRS1  CELL  abc", {text}), 0);
  EXPECT_EQ(text, "  CELL  ab");
}

TEST(LayoutCache, ManyLayoutsAndTemporaryTexts) {
  // More layouts than the cache holds, each used twice, from texts that do
  // not outlive the call.
  for (int round = 0; round < 2; ++round) {
    for (int w = 1; w <= 300; ++w) {
      const std::string layout = "(I" + std::to_string(w) + ")";
      const std::string out = layout_format(std::string(layout), {7});
      ASSERT_EQ(out.size(), static_cast<std::size_t>(w)) << layout;
      EXPECT_EQ(out.back(), '7');
    }
  }
}

}  // namespace
}  // namespace torv
