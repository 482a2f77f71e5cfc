// Laue class, unique axis and origin translations of a symbol whose lattice
// is not R.  The origin translations shift the generators of a
// centrosymmetric group so that an inversion centre lies at the origin.
#include "crystal/spacegroup.h"

namespace torv {

namespace {

// These are the character codes as char_code in spacegroup.cpp assigns them. The lattice numbers
// follow LATT_OF_CODE and SGCENT, from 1 for P to 6 for F.
constexpr int C_C = 2, C_B = 3, C_A = 4, C_M = 9, C_N = 10, C_D = 11;
constexpr int C_1 = 12, C_2 = 13, C_3 = 14, C_4 = 15, C_6 = 17, C_MINUS = 18;
constexpr int L_P = 1, L_A = 2, L_B = 3, L_C = 4, L_I = 5, L_F = 6;

// Laue gives read access to the symbol fields and write access to the caller's 3x3
// origin-translation matrix. Column j holds the translations SGINTP uses for axis j: it reads the
// diagonal entry for a mirror normal to that axis and the other two entries for a twofold axis
// along it.
struct Laue {
  const int* FLD;
  float* TORG;
  int LATT;
  // Four characters to a field, so character k of field f sits at (k-1) + 4(f-1), and 0 marks an
  // empty position.
  int F(int k, int f) const { return FLD[(k - 1) + 4 * (f - 1)]; }
  float& T(int i, int j) { return TORG[(i - 1) + 3 * (j - 1)]; }
};

// Monoclinic: screw axis and glide planes of field F with unique axis U.
void monoclinic(Laue& s, int f, int u) {
  // A second character 1 marks a 21 screw. The glide letter stands third in '2/c' and fourth in
  // '21/c', so both positions are tried. For P 1 21/c 1, called with field 3 and axis 2, this sets
  // T(2,2) and T(3,2) to 0.5.
  if (s.F(2, f) == C_1) s.T(u, u) = 0.5f;
  for (int k = 3; k <= 4; ++k) {
    const int g = s.F(k, f);
    const bool n = g == C_N;
    if (u == 1) {
      if (g == C_B || n) s.T(2, 1) = 0.5f;
      if (g == C_C || n) s.T(3, 1) = 0.5f;
    } else if (u == 2) {
      if (g == C_A || n) s.T(1, 2) = 0.5f;
      if (g == C_C || n) s.T(3, 2) = 0.5f;
    } else {
      if (g == C_A || n) s.T(1, 3) = 0.5f;
      if (g == C_B || n) s.T(2, 3) = 0.5f;
    }
  }
}

// Returns true for codes 1 to 15. That range takes in every letter and the digits 1 to 4, but not
// 5, 6, a minus sign or a slash.
bool screw_digit(int code) { return code >= 1 && code <= 15; }

// Centred tetragonal lattices.  Returns an error code or 0.
int centred_tetragonal(Laue& s) {
  const int G3 = s.F(3, 2), G4 = s.F(4, 2);
  // A or B centring returns 23, whose message is "A or B centered tetragonal? IMPOSSIBLE".
  if (s.LATT == L_A || s.LATT == L_B) return 23;
  if (s.LATT == L_C) {
    if (G3 == C_A || G4 == C_A) {
      s.T(1, 3) = s.T(2, 3) = 0.25f;
      if (s.F(1, 4) == C_B || s.F(1, 4) == C_N) s.T(1, 1) = 0.5f;
    } else {
      // T(1,1) takes twice T(2,2) only when it is still zero; the n-glide branch below subtracts
      // that amount again.
      if (s.T(1, 1) == 0.0f) s.T(1, 1) = 2.0f * s.T(2, 2);
      if (s.F(1, 4) == C_2 && s.F(2, 4) == C_1) {
        s.T(1, 3) = 0.5f;
      } else if (screw_digit(s.F(2, 2)) && s.F(1, 4) == C_N) {
        s.T(1, 1) -= 2.0f * s.T(2, 2);
        s.T(1, 3) = 0.5f;
      }
    }
    return 0;
  }
  // I and F.
  if (s.F(1, 4) == C_C) s.T(2, 1) += 0.5f;
  if (G4 == C_A || G4 == C_D) {
    s.T(1, 3) = 0.25f;
    if (s.LATT == L_I) s.T(2, 3) = 0.75f;
  } else if (s.F(2, 2) == C_1) {
    if (s.LATT == L_I) {
      s.T(2, 3) = 0.5f;
      s.T(1, 2) = 0.5f;
      s.T(3, 2) = 0.75f;
    } else {
      s.T(1, 3) = 0.25f;
      s.T(2, 3) = 0.75f;
    }
  }
  return 0;
}

// One operator field beginning with 4.
int tetragonal_one_field(Laue& s) {
  // G3 and G4 are the third and fourth characters of field 2, where a glide after '4/' or '42/'
  // stands. In P 42/n the n is G4 and sets T(2,3) to 0.5.
  const int G3 = s.F(3, 2), G4 = s.F(4, 2);
  if (s.LATT == L_P || s.LATT == L_A || s.LATT == L_B) {
    if (G3 == C_N)
      s.T(1, 3) = 0.5f;
    else if (G4 == C_N)
      s.T(2, 3) = 0.5f;
    return 0;
  }
  if (s.LATT == L_C) {
    if (G3 == C_A || G4 == C_A) {
      s.T(1, 3) = s.T(2, 3) = 0.25f;
      if (G4 == C_A) s.T(2, 3) = 0.75f;
    }
    return 0;
  }
  if (G4 == C_A || G4 == C_D) {
    s.T(1, 3) = 0.75f;
    if (s.LATT == L_I) s.T(2, 3) = 0.25f;
    return 0;
  }
  return centred_tetragonal(s);
}

// Three operator fields beginning with 4.
int tetragonal(Laue& s) {
  const int G3 = s.F(3, 2), G4 = s.F(4, 2);
  const int F22 = s.F(2, 2);
  // k is the screw subscript of the fourfold axis, and it is 0 for a plain 4 or for -4.
  int k = 0;
  if (F22 == C_1) k = 1;
  if (F22 == C_2) k = 2;
  if (F22 == C_3) k = 3;
  const int F13 = s.F(1, 3), F23 = s.F(2, 3), F14 = s.F(1, 4), F24 = s.F(2, 4);
  if (G3 == C_N || G4 == C_N) s.T(1, 1) = 0.5f;
  if (G3 == C_A || G4 == C_A) s.T(2, 2) = 0.25f;
  if (F13 == C_2 && F23 == C_1) s.T(1, 2) = 0.5f;
  if (F13 == C_B || F13 == C_N) s.T(1, 1) += 0.5f;
  if (F14 == C_B || F14 == C_N) s.T(2, 2) += 0.25f;
  // For example, P 43 2 2 has k = 3 and an empty second character in field 3, so T(3,1) becomes
  // -0.75. SGINTP later folds this to 0.25 with fmod(c + 7, 1).
  if (s.LATT == L_P && k > 0 && F23 != C_1) s.T(3, 1) = -static_cast<float>(k) / 4.0f;
  // A 21 in field 4 or field 3 sets the z shift to +k/4, which replaces the value from the line
  // above.
  if (F14 == C_2 && F24 == C_1 && k > 0) s.T(3, 1) = static_cast<float>(k) / 4.0f;
  if (F13 == C_2 && F23 == C_1 && k > 0) s.T(3, 2) = static_cast<float>(k) / 4.0f;
  if (s.LATT == L_F && G3 + F13 == 11) s.T(2, 1) = 0.75f;
  if (s.LATT == L_F && F14 == C_C) s.T(1, 1) = 0.5f;
  // For -4 symbols the minus was moved behind the 4, so it appears as the second character. These
  // symbols take their own shifts and return before the P and centred branches.
  if (F22 == C_MINUS) {
    if (F13 == C_D && s.LATT == L_F) s.T(3, 1) = 0.25f;
    if (F14 == C_2 && F24 == C_1) s.T(1, 1) = 0.5f;
    if (F14 == C_C || F14 == C_N) s.T(3, 2) = 0.5f;
    if (F14 == C_B || F14 == C_N) s.T(1, 2) = 0.5f;
    if (F14 == C_D) {
      if (s.LATT == L_I) s.T(1, 2) = 0.5f;
      s.T(3, 2) = 0.75f;
    }
    return 0;
  }
  if (s.LATT == L_P) {
    if (G3 == C_N || G4 == C_N) {
      s.T(1, 3) = 0.5f;
    } else if ((F13 == C_2 && F23 == C_1) || (F13 == C_N && screw_digit(F22))) {
      s.T(1, 3) = s.T(2, 3) = 0.5f;
    }
    return 0;
  }
  return centred_tetragonal(s);
}

// Three operator fields with a 3 in the second: cubic.  Returns an error
// code or 0.
int cubic(Laue& s, int& ICUB) {
  const int F12 = s.F(1, 2), F22 = s.F(2, 2), F14 = s.F(1, 4);
  // An a or b glide first in field 2, as in P a 3, puts 1/2 on z of column 3.
  if (F12 == C_A || F12 == C_B) s.T(3, 3) = 0.5f;
  if (F12 == C_4) {
    auto column3 = [&](float a, float b, float c) {
      s.T(1, 3) = a;
      s.T(2, 3) = b;
      s.T(3, 3) = c;
    };
    if (F22 == C_MINUS) {
      if (F14 == C_M) {
      } else if (F14 == C_D) {
        if (s.LATT != L_I) return 21;
        column3(0.75f, 0.25f, 0.75f);
      } else {
        column3(0.5f, 0.5f, 0.5f);
      }
    } else if (F22 == C_1) {
      if (s.LATT == L_F)
        column3(0.75f, 0.75f, 0.25f);
      else
        column3(0.25f, 0.75f, 0.25f);
    } else if (F22 == C_2) {
      column3(0.5f, 0.5f, 0.5f);
    } else if (F22 == C_3) {
      column3(0.75f, 0.25f, 0.75f);
    }
  }
  // ICUB = 1 makes SGINTP seed the list with the two threefold rotations about [111].
  ICUB = 1;
  return 0;
}

void orthorhombic(Laue& s, int& NDGL) {
  // P counts the fields that are not twofold axes (a 1 counts too). S gets a bit for each 21 axis:
  // 4 for field 2, 2 for field 3 and 1 for field 4. M gets the same bits for m planes, and NA, NB
  // and NC count the glides of each letter.
  int P = 0, M = 0, S = 0, NA = 0, NB = 0, NC = 0;
  NDGL = 0;
  const int F12 = s.F(1, 2), F13 = s.F(1, 3), F14 = s.F(1, 4);
  for (int f = 2; f <= 4; ++f) {
    const int X = s.F(1, f);
    const int bit = f == 2 ? 4 : (f == 3 ? 2 : 1);
    if (X == C_2) {
      if (s.F(2, f) == C_1) {
        if (f == 2) s.T(1, 2) = s.T(1, 3) = 0.5f;
        if (f == 3) s.T(2, 1) = s.T(2, 3) = 0.5f;
        if (f == 4) s.T(3, 1) = s.T(3, 2) = 0.5f;
        S += bit;
      }
      continue;
    }
    ++P;
    if (X == C_M) M += bit;
    if (X == C_D) ++NDGL;
    if (f == 2) {
      if (X == C_B) ++NB;
      if (X == C_C) ++NC;
      // Glides in the other two fields that move along x add up on the x mirror. Two of them give
      // 1.0, which SGINTP folds to 0.
      if (F13 == C_A || F13 == C_N) s.T(1, 1) = 0.5f;
      if (F14 == C_A || F14 == C_N) s.T(1, 1) += 0.5f;
    } else if (f == 3) {
      if (X == C_A) ++NA;
      if (X == C_C) ++NC;
      if (F12 == C_B || F12 == C_N) s.T(2, 2) = 0.5f;
      if (F14 == C_B || F14 == C_N) s.T(2, 2) += 0.5f;
    } else {
      if (X == C_A) ++NA;
      if (X == C_B) ++NB;
      if (F12 == C_C || F12 == C_N) s.T(3, 3) = 0.5f;
      if (F13 == C_C || F13 == C_N) s.T(3, 3) += 0.5f;
    }
  }
  // When not all three fields are planes, the shifts for the 21 axes are pruned by S. For example,
  // P 21 21 21 first sets all six off-diagonal entries to 0.5, and S = 7 then clears all but
  // T(2,1) and T(3,2). SGINTP then builds x+1/2, -y+1/2, -z; -x, y+1/2, -z+1/2; and -x, -y, z+1/2.
  if (P != 3) {
    if (S == 4 || S == 5 || S == 7) s.T(1, 2) = 0.0f;
    if (S == 6 || S == 7) s.T(1, 3) = 0.0f;
    if (S == 3) s.T(2, 1) = 0.0f;
    if (S == 2 || S == 6 || S == 7) s.T(2, 3) = 0.0f;
    if (S == 1 || S == 3 || S == 7) s.T(3, 1) = 0.0f;
    if (S == 5) s.T(3, 2) = 0.0f;
    // With one m plane and a matching 21 axis, the diagonal shift of that mirror is removed and
    // added to an off-diagonal entry instead. For an m normal to c, its z shift moves onto the
    // twofold axis along b.
    if (M == 1 && (S == 4 || S == 2) && s.T(3, 3) != 0.0f) {
      s.T(3, 3) = 0.0f;
      s.T(3, 2) += 0.5f;
    } else if (M == 2 && (S == 4 || S == 1) && s.T(2, 2) != 0.0f) {
      s.T(2, 2) = 0.0f;
      s.T(2, 1) += 0.5f;
    } else if (M == 4 && (S == 1 || S == 2) && s.T(1, 1) != 0.0f) {
      s.T(1, 1) = 0.0f;
      s.T(1, 3) += 0.5f;
    }
    return;
  }
  switch (s.LATT) {
    case L_A:
      if (NC + NB == 1 && NA != 2) {
        s.T(2, 2) += 0.5f;
        s.T(3, 3) += 0.5f;
      }
      break;
    case L_B:
      if (NC + NA == 1 && NB != 2) {
        s.T(1, 1) += 0.5f;
        s.T(3, 3) += 0.5f;
      }
      break;
    case L_C:
      if (NB + NA == 1 && NC != 2) {
        s.T(1, 1) += 0.5f;
        s.T(2, 2) += 0.5f;
      }
      break;
    case L_I:
      if (NA + NB + NC == 1) {
        s.T(1, 1) += 0.5f;
        s.T(2, 2) += 0.5f;
        s.T(3, 3) += 0.5f;
      }
      break;
    default: break;
  }
}

}  // namespace

// LAUE gets the index into LAUE_NAMES of sglist.cpp, from 1 for 1bar to 14 for m3m. IAXIS and ICUB
// are written only on the monoclinic and cubic paths and otherwise keep the caller's values. LUNIT
// is not used.
void SGLAUE(int NFLD, const int* FLD, float* TORG, int LATT, int& LAUE, int& IAXIS, int /*LUNIT*/,
            int& IERR, int& ICUB, int& NDGL) {
  Laue s{FLD, TORG, LATT};
  // TORG is cleared first because the helpers only set or add to single entries.
  for (int n = 0; n < 9; ++n) TORG[n] = 0.0f;
  NDGL = 0;
  IERR = 0;
  const int F12 = s.F(1, 2), F13 = s.F(1, 3), F14 = s.F(1, 4);

  // A single operator field is monoclinic with b unique unless it starts with 6, 3, 4 or 1. For
  // example, the field of P 21/c is '21/c'.
  if (NFLD == 2) {
    if (F12 == C_6) {
      LAUE = 11;
    } else if (F12 == C_3) {
      LAUE = 8;
    } else if (F12 == C_4) {
      LAUE = 4;
      IERR = tetragonal_one_field(s);
    } else if (F12 == C_1) {
      LAUE = 1;
    } else {
      LAUE = 2;
      IAXIS = 2;
      monoclinic(s, 2, 2);
    }
    return;
  }

  // Three fields are accepted only with a 3 in the third, as in P a -3 after the minus is moved;
  // anything else is error 20.
  if (NFLD == 3) {
    if (F13 != C_3) {
      IERR = 20;
      return;
    }
    LAUE = 13;
    ICUB = 1;
    // A 21 in field 2, as in P 21 3, gives the twofold axis an x shift of 1/2.
    if (s.F(2, 2) == C_1) s.T(2, 1) = 0.5f;
    if (F12 == C_A || F12 == C_B) s.T(3, 3) = 0.5f;
    return;
  }

  // With four fields, a 3 in the third means cubic. Otherwise the first character of field 2 picks
  // the class. In the monoclinic cases the field that is not 1 gives the unique axis, so P 1 1
  // 21/b has axis c.
  if (F13 == C_3) {
    LAUE = 14;
    IERR = cubic(s, ICUB);
  } else if (F12 == C_6) {
    LAUE = (F13 == C_1 && F14 == C_1) ? 11 : 12;
  } else if (F12 == C_3 && F13 == C_1) {
    LAUE = F14 == C_1 ? 8 : 10;
  } else if (F12 == C_3) {
    LAUE = F14 == C_1 ? 9 : 12;
  } else if (F12 == C_4) {
    LAUE = 5;
    IERR = tetragonal(s);
  } else if (F12 == C_1 && F13 == C_1 && F14 == C_1) {
    LAUE = 1;
  } else if (F12 == C_1 && F13 == C_1) {
    LAUE = 2;
    IAXIS = 3;
    monoclinic(s, 4, 3);
  } else if (F12 == C_1 && F14 == C_1) {
    LAUE = 2;
    IAXIS = 2;
    monoclinic(s, 3, 2);
  } else if (F12 == C_1) {
    LAUE = 3;
    orthorhombic(s, NDGL);
  } else if (F13 == C_1 && F14 == C_1) {
    LAUE = 2;
    IAXIS = 1;
    monoclinic(s, 2, 1);
  } else {
    LAUE = 3;
    orthorhombic(s, NDGL);
  }
}

}  // namespace torv
