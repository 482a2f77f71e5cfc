// The space-group symbol of a PDB file's CRYST1 record.  Readers of PDB files
// look the symbol up in tables of their own, which name monoclinic groups by
// their full symbols, rhombohedral groups on hexagonal axes by "H", and give
// a group with two origins its first origin unless the symbol carries ":2".
// The interpreter puts the origin of such a group at a centre of symmetry,
// which is the second origin.
#include <cctype>
#include <string>
#include <vector>

#include "crystal/spacegroup.h"
#include "runtime/text.h"
#include "torv2pdb/pdb_records.h"

namespace torv {

namespace {

// The groups with two origins, in every setting of their axes.
constexpr const char* TWO_ORIGINS[] = {
    "P n n n",    "P b a n",    "P n c b",    "P c n a",    "P m m n",    "P n m m",    "P m n m",
    "C c c a",    "C c c b",    "A b a a",    "A c a a",    "B b c b",    "B b a b",    "F d d d",
    "P 4/n",      "P 42/n",     "I 41/a",     "P 4/n b m",  "P 4/n n c",  "P 4/n m m",  "P 4/n c c",
    "P 42/n b c", "P 42/n n m", "P 42/n m c", "P 42/n c m", "I 41/a m d", "I 41/a c d", "P n -3",
    "F d -3",     "P n -3 n",   "P n -3 m",   "F d -3 m",   "F d -3 c",
};

constexpr std::size_t CRYST1_SYMBOL = 11;  // columns 56-66

// The symbol of a group with two origins that has the operations OPS; null
// when there is none.
const char* two_origin_symbol(const std::vector<SymOp>& ops) {
  for (const char* s : TWO_ORIGINS) {
    std::string symbol = s;
    SGDATA g;
    float work[SG_WORKLEN];
    SGINTP(symbol, g.LAUE, g.IAXIS, g.ICEN, g.LATT, g.NOPS, g.IPOLAR, g.OPS, g.CENT, g.NCENT, 0, 0, work);
    if (g.IAXIS != 4 && group_operations(g) == ops) return s;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += (out.empty() ? "" : " ") + f;
  return out;
}

}  // namespace

std::string pdb_symbol(std::string_view SYMBOL, const SGDATA& SG) {
  const std::string as_given(trimmed(SYMBOL.substr(0, std::min(SYMBOL.size(), CRYST1_SYMBOL))));
  std::vector<std::string> f;
  if (SG.IAXIS == 4 || !split_symbol(SYMBOL, f) || f.size() < 2) return as_given;
  for (std::size_t i = 0; i < f.size(); ++i)
    for (char& c : f[i])
      c = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(c))
                                   : std::tolower(static_cast<unsigned char>(c)));

  std::string suffix;
  if (f[0] == "R") {
    if (f.back() == "r") {
      f.pop_back();
      suffix = ":R";
    } else {
      if (f.back() == "h") f.pop_back();
      f[0] = "H";
    }
  } else if (SG.LAUE == 2 && f.size() == 2) {
    // A short monoclinic symbol has its unique axis b.
    f = {f[0], "1", f[1], "1"};
  } else if ((SG.LAUE == 13 || SG.LAUE == 14) && SG.ICEN == 1 && f.size() >= 3 && f[2] == "3") {
    f[2] = "-3";
  }
  if (SG.ICEN == 1) {
    if (const char* s = two_origin_symbol(group_operations(SG))) {
      split_symbol(s, f);
      suffix = ":2";
    }
  }
  std::string out = joined(f);
  // A suffix is never dropped to make room: without it a reader takes the
  // group at its first origin.  The symbol gives up its blanks instead
  // ("P42/nbc:2"): gemmi takes it as the spaced symbol, and a reader that
  // does not know it expands nothing rather than at the wrong origin.
  if (!suffix.empty() && out.size() + suffix.size() > CRYST1_SYMBOL) std::erase(out, ' ');
  out += suffix;
  return out.size() <= CRYST1_SYMBOL ? out : as_given;
}

}  // namespace torv
