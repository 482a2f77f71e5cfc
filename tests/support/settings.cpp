/*
 * Holds a fixed table of space-group settings shared by the map and PDB export tests. Each case
 * pairs the symbol the experiment holds with its CCP4 number (0 where none is given), the CRYST1
 * symbol, whether PyMOL expands that symbol, and a cell. The cell is one of a few constants shaped
 * to fit the lattice: equal a and b for tetragonal, gamma 120 for hexagonal, equal edges and
 * angles for rhombohedral axes, and a 100-degree angle on the unique axis for the monoclinic
 * cells. setting_cases hands out the table itself rather than a copy.
 */
#include "support/settings.h"

namespace torv::test {

namespace {

using Cell = std::array<float, 6>;
constexpr Cell ORTHO{10, 11, 12, 90, 90, 90};
constexpr Cell TETRA{10, 10, 12, 90, 90, 90};
constexpr Cell CUBIC{10, 10, 10, 90, 90, 90};
constexpr Cell HEXAGONAL{9, 9, 14, 90, 90, 120};
constexpr Cell RHOMBOHEDRAL{7, 7, 7, 75, 75, 75};
constexpr Cell MONO_B{8, 9, 10, 90, 100, 90};  // unique axis b
constexpr Cell MONO_C{8, 9, 10, 90, 90, 100};  // unique axis c

// The six cases marked false are exactly those whose CRYST1 symbol is written without spaces;
// "P21/n" is unspaced only in the experiment symbol, and its CRYST1 symbol is spaced.
const std::vector<SettingCase> CASES = {
    // The groups with two origins.
    {"P n n n", 0, "P n n n:2", true, ORTHO},
    {"P b a n", 0, "P b a n:2", true, ORTHO},
    {"P m m n", 1059, "P m m n:2", true, ORTHO},
    {"C c c a", 0, "C c c a:2", true, ORTHO},
    {"F d d d", 0, "F d d d:2", true, ORTHO},
    {"P 4/n", 0, "P 4/n:2", true, TETRA},
    {"P 42/n", 0, "P 42/n:2", true, TETRA},
    {"I 41/a", 0, "I 41/a:2", true, TETRA},
    {"P 4/n b m", 0, "P 4/n b m:2", true, TETRA},
    {"P 4/n n c", 0, "P 4/n n c:2", true, TETRA},
    {"P 4/n m m", 0, "P 4/n m m:2", true, TETRA},
    {"P 4/n c c", 0, "P 4/n c c:2", true, TETRA},
    {"P 42/n b c", 0, "P42/nbc:2", false, TETRA},
    {"P 42/n n m", 0, "P42/nnm:2", false, TETRA},
    {"P 42/n m c", 0, "P42/nmc:2", false, TETRA},
    {"P 42/n c m", 0, "P42/ncm:2", false, TETRA},
    {"I 41/a m d", 0, "I41/amd:2", false, TETRA},
    {"I 41/a c d", 0, "I41/acd:2", false, TETRA},
    {"P n -3", 0, "P n -3:2", true, CUBIC},
    {"F d -3", 0, "F d -3:2", true, CUBIC},
    {"P n -3 n", 0, "P n -3 n:2", true, CUBIC},
    {"P n -3 m", 0, "P n -3 m:2", true, CUBIC},
    {"F d 3 m", 0, "F d -3 m:2", true, CUBIC},
    {"F d -3 c", 0, "F d -3 c:2", true, CUBIC},
    // Rhombohedral groups on hexagonal and on rhombohedral axes.
    {"R 3", 146, "H 3", true, HEXAGONAL},
    {"R -3 m", 166, "H -3 m", true, HEXAGONAL},
    {"R -3 c H", 167, "H -3 c", true, HEXAGONAL},
    {"R 3 R", 1146, "R 3:R", true, RHOMBOHEDRAL},
    {"R -3 R", 1148, "R -3:R", true, RHOMBOHEDRAL},
    {"R -3 m R", 1166, "R -3 m:R", true, RHOMBOHEDRAL},
    // P 21/c and C 2/c in several cell choices.
    {"P 21/c", 14, "P 1 21/c 1", true, MONO_B},
    {"P21/n", 2014, "P 1 21/n 1", true, MONO_B},
    {"P 21/a", 3014, "P 1 21/a 1", true, MONO_B},
    {"P 1 1 21/b", 1014, "P 1 1 21/b", true, MONO_C},
    {"C 2/c", 15, "C 1 2/c 1", true, MONO_B},
    {"A 1 2/n 1", 0, "A 1 2/n 1", true, MONO_B},
    {"I 2/a", 0, "I 1 2/a 1", true, MONO_B},
    // Orthorhombic groups in settings that are not the standard one.
    {"P b n m", 0, "P b n m", true, ORTHO},
    {"P 21 2 21", 2018, "P 21 2 21", true, ORTHO},
};

}  // namespace

// The reference points at a namespace-scope table and stays valid for the whole test program.
const std::vector<SettingCase>& setting_cases() { return CASES; }

}  // namespace torv::test
