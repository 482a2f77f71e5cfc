// The layout engine: Fortran edit descriptors for writing and reading
// fixed-column records, with the output gfortran gives byte for byte.
//
// A layout is parsed once into a flat program of nodes (kept in a small cache
// keyed by the layout text) and then walked by one interpreter that serves
// writing and reading; only the data fields and literal texts differ between
// the two.  Numbers are written the way libgfortran writes them: the
// digits come from an exactly rounded conversion of the binary value (ties to
// even, as its default rounding mode gives), and the choice between the F and
// E forms of G is made in the item's own precision, as libgfortran does.
#include "runtime/layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

namespace torv {
namespace {

// ---------------------------------------------------------------------------
// Parsed layouts

enum class Op : unsigned char {
  I, F, E, D, G, A, L,                 // data descriptors
  X, T, TL, TR, Lit,                   // positioning and literal text
  P, S, SP, SS, BN, BZ,                // modes
  Slash, Colon, Dollar,                // record control
  Open, Close, End                     // groups and the end of the layout
};

struct Node {
  Op op;
  int rep = 1;  // repeat count: data descriptors, '/', groups
  int w = -1;   // field width; -1: none given (bare A, G without width)
  int d = -1;   // decimals (F E D G) or minimum digits (I); -1: none given
  int e = -1;   // exponent digits (Ew.dEe, Gw.dEe); -1: none given
  int n = 0;    // X T TL TR: column count; P: scale factor; Lit: offset in
                // the text pool; Open: index of its Close; Close: of its Open
  int len = 0;  // Lit: length of the text
};

constexpr int MAX_DEPTH = 32;

struct Program {
  std::vector<Node> code;  // ends with End
  std::string pool;        // texts of the literals
  std::size_t revert = 0;  // where format reversion resumes
};

[[noreturn]] void bad_layout(std::string_view layout, std::string_view why) {
  throw LayoutError(IOERR_BAD_LAYOUT, "bad layout " + std::string(layout) + ": " + std::string(why));
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Program parse() {
    skip_blanks();
    if (!take('(')) fail("it does not begin with '('");
    list(0);
    // Anything after the closing parenthesis is ignored, as gfortran does.
    p_.code.push_back(Node{Op::End});
    // Reversion: to the left parenthesis of the last top-level group, with
    // its repeat count, or to the start of the layout when there is none.
    p_.revert = 0;
    int depth = 0;
    for (std::size_t k = 0; k < p_.code.size(); ++k) {
      if (p_.code[k].op == Op::Open) {
        if (depth == 0) p_.revert = k;
        ++depth;
      } else if (p_.code[k].op == Op::Close) {
        --depth;
      }
    }
    return std::move(p_);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  Program p_;

  [[noreturn]] void fail(std::string_view why) const { bad_layout(s_, why); }

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // The next character that is not a blank, upper-cased; 0 at the end.
  char peek() {
    skip_blanks();
    return i_ < s_.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(s_[i_]))) : '\0';
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  bool digit_next() { return std::isdigit(static_cast<unsigned char>(peek())) != 0; }
  // An unsigned number; blanks between its digits are ignored.
  int number() {
    if (!digit_next()) fail("a number is missing");
    long v = 0;
    while (digit_next()) {
      v = v * 10 + (s_[i_++] - '0');
      if (v > 1000000000L) fail("a number is too large");
    }
    return static_cast<int>(v);
  }

  void push(const Node& n) { p_.code.push_back(n); }

  void list(int depth) {
    if (depth >= MAX_DEPTH) fail("groups are nested too deeply");
    for (;;) {
      const char c = peek();
      if (c == '\0') fail("a ')' is missing");
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == ')') {
        ++i_;
        return;
      }
      item(depth);
    }
  }

  void literal(char quote) {
    ++i_;  // the opening quote
    Node n{Op::Lit};
    n.n = static_cast<int>(p_.pool.size());
    for (;;) {
      if (i_ >= s_.size()) fail("a text is not closed");
      const char c = s_[i_++];
      if (c == quote) {
        if (i_ < s_.size() && s_[i_] == quote) {
          p_.pool += quote;
          ++i_;
          continue;
        }
        break;
      }
      p_.pool += c;
    }
    n.len = static_cast<int>(p_.pool.size()) - n.n;
    push(n);
  }

  void group(int rep, int depth) {
    ++i_;  // '('
    const std::size_t open = p_.code.size();
    Node o{Op::Open};
    o.rep = rep;
    push(o);
    list(depth + 1);
    Node cl{Op::Close};
    cl.n = static_cast<int>(open);
    p_.code[open].n = static_cast<int>(p_.code.size());
    push(cl);
  }

  void item(int depth) {
    char c = peek();
    // A signed number can only be a scale factor.
    if (c == '+' || c == '-') {
      const bool neg = c == '-';
      ++i_;
      const int k = number();
      if (!take('P')) fail("a signed number must be followed by P");
      Node n{Op::P};
      n.n = neg ? -k : k;
      push(n);
      return;
    }
    int rep = -1;
    if (std::isdigit(static_cast<unsigned char>(c))) {
      rep = number();
      c = peek();
      if (c == 'P') {
        ++i_;
        Node n{Op::P};
        n.n = rep;
        push(n);
        return;
      }
      if (c == 'H') {  // Hollerith: the next REP characters, blanks included
        ++i_;
        if (rep < 1 || i_ + static_cast<std::size_t>(rep) > s_.size()) fail("a Hollerith text is cut short");
        Node n{Op::Lit};
        n.n = static_cast<int>(p_.pool.size());
        n.len = rep;
        p_.pool.append(s_.substr(i_, static_cast<std::size_t>(rep)));
        i_ += static_cast<std::size_t>(rep);
        push(n);
        return;
      }
      if (c == 'X') {
        ++i_;
        Node n{Op::X};
        n.n = rep;
        push(n);
        return;
      }
      if (rep < 1) fail("a repeat count must be positive");
    }
    const int r = rep < 0 ? 1 : rep;
    switch (c) {
      case '(':
        group(r, depth);
        return;
      case '\'':
      case '"':
        if (rep >= 0) fail("a text cannot be repeated");
        literal(s_[i_]);
        return;
      case '/': {
        ++i_;
        Node n{Op::Slash};
        n.rep = r;
        push(n);
        return;
      }
      default:
        break;
    }
    if (rep >= 0 && !(c == 'I' || c == 'F' || c == 'E' || c == 'D' || c == 'G' || c == 'A' || c == 'L'))
      fail("a repeat count must precede a field or a group");
    ++i_;
    switch (c) {
      case ':':
        push(Node{Op::Colon});
        return;
      case '$':
      case '\\':
        push(Node{Op::Dollar});
        return;
      case 'X': {  // X alone: one column (an extension gfortran accepts)
        Node n{Op::X};
        n.n = 1;
        push(n);
        return;
      }
      case 'T': {
        Node n{Op::T};
        if (take('L')) n.op = Op::TL;
        else if (take('R')) n.op = Op::TR;
        n.n = number();
        if (n.op == Op::T && n.n < 1) fail("T needs a column from 1");
        push(n);
        return;
      }
      case 'S':
        if (take('P')) push(Node{Op::SP});
        else if (take('S')) push(Node{Op::SS});
        else push(Node{Op::S});
        return;
      case 'B':
        if (take('N')) push(Node{Op::BN});
        else if (take('Z')) push(Node{Op::BZ});
        else fail("B editing is not supported");
        return;
      case 'I': {
        Node n{Op::I};
        n.rep = r;
        n.w = number();
        if (take('.')) n.d = number();
        push(n);
        return;
      }
      case 'F':
      case 'E':
      case 'D': {
        Node n{c == 'F' ? Op::F : c == 'E' ? Op::E : Op::D};
        n.rep = r;
        if (c == 'E' && (peek() == 'N' || peek() == 'S')) fail("EN and ES editing are not supported");
        n.w = number();
        if (!take('.')) fail("a '.' and the number of decimals are missing");
        n.d = number();
        if (c == 'E' && take('E')) n.e = number();
        if (n.op != Op::F && n.w == 0) fail("a zero width is only allowed for I and F");
        push(n);
        return;
      }
      case 'G': {
        Node n{Op::G};
        n.rep = r;
        n.w = number();
        if (n.w == 0) fail("G0 is not supported");
        if (take('.')) {
          n.d = number();
          if (take('E')) n.e = number();
        }
        push(n);
        return;
      }
      case 'A': {
        Node n{Op::A};
        n.rep = r;
        if (digit_next()) n.w = number();
        push(n);
        return;
      }
      case 'L': {
        Node n{Op::L};
        n.rep = r;
        n.w = number();
        push(n);
        return;
      }
      default:
        fail(std::string("unexpected character '") + s_[i_ - 1] + "'");
    }
  }
};

// A few parsed layouts, keyed by their text.  The suite uses a handful of
// layouts over and over; a direct-mapped table avoids parsing them each time.
struct CacheSlot {
  std::string key;
  std::unique_ptr<Program> prog;
};
constexpr std::size_t CACHE_SLOTS = 128;

const Program& parsed(std::string_view layout) {
  thread_local std::array<CacheSlot, CACHE_SLOTS> cache;
  CacheSlot& slot = cache[std::hash<std::string_view>{}(layout) % CACHE_SLOTS];
  if (slot.prog && slot.key == layout) return *slot.prog;
  auto prog = std::make_unique<Program>(Parser(layout).parse());
  slot.key.assign(layout);
  slot.prog = std::move(prog);
  return *slot.prog;
}

// Walks the nodes of a program, expanding repeat counts and groups.
class Walker {
 public:
  explicit Walker(const Program& p) : p_(p) {}

  // The next node to act on: a data descriptor once per repetition, a slash
  // once per repetition, any other node once; End at the end of the layout.
  const Node& next() {
    if (rep_left_ > 0) {
      --rep_left_;
      return *cur_;
    }
    for (;;) {
      const Node& n = p_.code[pc_];
      switch (n.op) {
        case Op::Open:
          stack_[depth_++] = Frame{pc_, n.rep - 1};
          ++pc_;
          continue;
        case Op::Close: {
          Frame& f = stack_[depth_ - 1];
          if (f.left > 0) {
            --f.left;
            pc_ = f.open + 1;
          } else {
            --depth_;
            ++pc_;
          }
          continue;
        }
        case Op::End:
          return n;
        default:
          ++pc_;
          if (n.rep > 1) {
            cur_ = &n;
            rep_left_ = n.rep - 1;
          }
          return n;
      }
    }
  }

  // Format reversion after End.
  void revert() {
    pc_ = p_.revert;
    depth_ = 0;
    rep_left_ = 0;
  }

 private:
  struct Frame {
    std::size_t open;
    int left;
  };
  const Program& p_;
  std::size_t pc_ = 0;
  const Node* cur_ = nullptr;
  int rep_left_ = 0;
  int depth_ = 0;
  std::array<Frame, MAX_DEPTH + 1> stack_;  // not cleared: only pushed entries are read
};

[[noreturn]] void item_kind(const char* want, const Node& n, std::size_t item) {
  static const char* const names = "IFEDGAL";
  throw LayoutError(IOERR_ITEM_KIND, std::string("item ") + std::to_string(item + 1) + " does not fit descriptor " +
                                         names[static_cast<int>(n.op)] + ": " + want + " expected");
}

// The kinds of item a data descriptor transfers, for writing and reading alike.
enum class ItemKind { Int, Real, Text, Logical };

// Throws unless the data descriptor N takes an item of kind KIND (item ITEM,
// from 0): I an integer, F E D a real, A a text, L a logical, G any of them.
[[gnu::always_inline]] inline void require_fit(ItemKind kind, const Node& n, std::size_t item) {
  switch (kind) {
    case ItemKind::Int:
      if (n.op != Op::I && n.op != Op::G) item_kind("an integer descriptor (I, G)", n, item);
      return;
    case ItemKind::Real:
      if (n.op != Op::F && n.op != Op::E && n.op != Op::D && n.op != Op::G)
        item_kind("a real descriptor (F, E, D, G)", n, item);
      return;
    case ItemKind::Text:
      if (n.op != Op::A && n.op != Op::G) item_kind("a text descriptor (A)", n, item);
      return;
    case ItemKind::Logical:
      if (n.op != Op::L && n.op != Op::G) item_kind("a logical descriptor (L)", n, item);
      return;
  }
}

// What the walk keeps of a transfer and changes itself: the column of the
// record at hand and the modes.  Writing and reading position alike; each
// side uses the modes that concern it (SP and $ writing, BZ reading, kP both).
struct TransferState {
  std::size_t pos = 0;  // where the next field starts, from 0; may lie past the record's end
  int scale = 0;        // kP
  bool plus = false;    // SP: plus signs written
  bool bz = false;      // BZ: blanks in a numeric field read as zeros
  bool dollar = false;  // '$': the last record is left open
};

// The walk of a layout shared by writing and reading: the descriptors that
// act, the items they take, the positioning edits, the modes, records ended
// by a slash, and format reversion when the layout ends with items left.
// The transfer T is a TransferState and gets:
//   T.data(n, i)      a data descriptor for item I (from 0), while items remain;
//   T.literal(text)   a text of the layout;
//   T.next_record()   a slash, or the end of the layout before the layout
//                     starts again; false ends the transfer (no more input).
// Returns true when the COUNT items ran out at a data descriptor, a colon or
// the end of the layout, false when T.next_record() ended the transfer.
template <typename T>
bool walk_layout(std::string_view layout, const Program& prog, std::size_t count, T& t) {
  static_assert(std::is_base_of_v<TransferState, T>);
  Walker walk(prog);
  std::size_t idx = 0;
  std::size_t at_last_end = 0;
  bool ended_once = false;
  // A new record starts at its first column.
  auto new_record = [&t] {
    if (!t.next_record()) return false;
    t.pos = 0;
    return true;
  };
  for (;;) {
    const Node& n = walk.next();
    switch (n.op) {
      case Op::I:
      case Op::F:
      case Op::E:
      case Op::D:
      case Op::G:
      case Op::A:
      case Op::L:
        if (idx == count) return true;
        t.data(n, idx++);
        break;
      case Op::X:
      case Op::TR:
        t.pos += static_cast<std::size_t>(n.n);
        break;
      case Op::TL:  // not before the first column
        t.pos -= std::min(t.pos, static_cast<std::size_t>(n.n));
        break;
      case Op::T:
        t.pos = static_cast<std::size_t>(n.n - 1);
        break;
      case Op::Lit:
        t.literal(std::string_view(prog.pool).substr(static_cast<std::size_t>(n.n), static_cast<std::size_t>(n.len)));
        break;
      case Op::P:
        t.scale = n.n;
        break;
      case Op::S:
      case Op::SS:
        t.plus = false;
        break;
      case Op::SP:
        t.plus = true;
        break;
      case Op::BN:
        t.bz = false;
        break;
      case Op::BZ:
        t.bz = true;
        break;
      case Op::Dollar:
        t.dollar = true;
        break;
      case Op::Colon:
        if (idx == count) return true;
        break;
      case Op::Slash:
        if (!new_record()) return false;
        break;
      case Op::End:
        if (idx == count) return true;
        // Round to the end again without taking an item: it never will.
        if (ended_once && idx == at_last_end)
          bad_layout(layout, "items remain but the layout has no field for them");
        ended_once = true;
        at_last_end = idx;
        if (!new_record()) return false;
        walk.revert();
        break;
      case Op::Open:
      case Op::Close:  // the Walker enters and leaves groups itself
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Writing numbers

// A small output buffer for one field.  Fields are at most a few hundred
// characters; F0.d of a huge double and very wide fields use the heap.
class Field {
 public:
  char* reserve(std::size_t n) {
    if (n <= sizeof(small_)) return small_;
    big_ = std::make_unique<char[]>(n);
    return big_.get();
  }

 private:
  char small_[400];
  std::unique_ptr<char[]> big_;
};

void stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w), '*'); }

// Opens a right-justified field of W columns at the end of OUT: NBLANK
// blanks, then the sign when SIGN ('-' when NEG, else '+').  Returns where
// the rest of the field goes, which the caller fills up to the W columns.
inline char* open_field(std::string& out, int w, int nblank, bool sign, bool neg) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(w));
  char* q = out.data() + start;
  std::memset(q, ' ', static_cast<std::size_t>(nblank));
  q += nblank;
  if (sign) *q++ = neg ? '-' : '+';
  return q;
}

// Iw, Iw.m (and Gw for an integer item).
void write_int(std::string& out, long long v, int w, int m, bool plus) {
  char digits[24];
  const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  int nd = 0;
  if (m == 0 && mag == 0) {
    // Iw.0 writes a zero as blanks.
    out.append(static_cast<std::size_t>(w == 0 ? 1 : w), ' ');
    return;
  }
  auto res = std::to_chars(digits, digits + sizeof digits, mag);
  nd = static_cast<int>(res.ptr - digits);
  const bool sign = v < 0 || plus;
  const int nzero = m > nd ? m - nd : 0;
  if (w == 0) w = nd + nzero + (sign ? 1 : 0);
  const int nblank = w - (nd + nzero + (sign ? 1 : 0));
  if (nblank < 0) {
    stars(out, w);
    return;
  }
  char* q = open_field(out, w, nblank, sign, v < 0);
  std::memset(q, '0', static_cast<std::size_t>(nzero));
  q += nzero;
  std::memcpy(q, digits, static_cast<std::size_t>(nd));
}

// Infinity and NaN, as libgfortran writes them in a field of width W.
void write_infnan(std::string& out, double v, int w, bool plus) {
  const bool nan = std::isnan(v);
  const bool neg = std::signbit(v);
  const bool sign = neg || plus;
  const int mark = sign ? 8 : 7;
  int nb = w;
  if (nb == 0) nb = nan ? 3 : (sign ? 4 : 3);
  if (nb < 3) {
    stars(out, nb);
    return;
  }
  std::string f(static_cast<std::size_t>(nb), ' ');
  if (!nan) {
    if (neg && nb == 3) {
      stars(out, nb);
      return;
    }
    if (nb > mark) f.replace(static_cast<std::size_t>(nb - 8), 8, "Infinity");
    else f.replace(static_cast<std::size_t>(nb - 3), 3, "Inf");
    if (sign) {
      const char s = neg ? '-' : '+';
      if (nb < 9 && nb > 3) f[static_cast<std::size_t>(nb - 4)] = s;
      else if (nb > 8) f[static_cast<std::size_t>(nb - 9)] = s;
    }
  } else {
    f.replace(static_cast<std::size_t>(nb - 3), 3, "NaN");
  }
  out += f;
}

// The decimal digits of a real ready for a field: the digits before the
// point (leading zeros removed), the digits after it, and for the exponent
// forms the exponent letter and value.
struct Number {
  const char* before = "";
  int nbefore = 0;
  const char* after = "";
  int nzero = 0;  // zeros between the point and AFTER (E with a negative scale)
  int nafter = 0;
  char expchar = 0;  // 0: F form
  int exp = 0;
  int edigits = -1;  // exponent digits given (Ee), -1 none
};

// Assembles the field from the pieces, the sign and the width rules of
// libgfortran (leading zero only when there is room, asterisks on overflow).
// A field that shows zero takes no minus sign: -0.0 and a small negative
// value that rounds to zero print as an unsigned zero, as gfortran's
// -fno-sign-zero prints them (SP still writes "+").
void place(std::string& out, const Number& num, int w, bool neg, bool plus, bool zero, int d) {
  neg = neg && !zero;
  const bool sign = neg || plus;
  // The exponent part.
  char ebuf[16];
  int elen = 0;
  if (num.expchar) {
    const int ae = num.exp < 0 ? -num.exp : num.exp;
    int nd;
    if (num.edigits > 0) {
      nd = num.edigits;
      int lim = 1;
      for (int k = 0; k < nd && lim <= 100000; ++k) lim *= 10;
      if (ae >= lim) {
        stars(out, w);
        return;
      }
      ebuf[elen++] = num.expchar;
    } else if (ae <= 99) {
      nd = 2;
      ebuf[elen++] = num.expchar;
    } else if (ae <= 999) {
      nd = 3;
    } else {
      stars(out, w);
      return;
    }
    ebuf[elen++] = num.exp < 0 ? '-' : '+';
    char tmp[12];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, ae);
    const int len = static_cast<int>(r.ptr - tmp);
    for (int k = len; k < nd; ++k) ebuf[elen++] = '0';
    std::memcpy(ebuf + elen, tmp, static_cast<std::size_t>(len));
    elen += len;
  }
  if (w == 0) {  // F0.d: the narrowest field
    if (zero) {
      w = d + (sign ? 2 : 1) + (d == 0 ? 1 : 0);
    } else {
      w = num.nbefore + num.nzero + num.nafter + (sign ? 2 : 1);
      if (w == 1) w = 2;
    }
  }
  int nblanks = w - (num.nbefore + num.nzero + num.nafter + 1 + elen) - (sign ? 1 : 0);
  bool leadzero = false;
  if (num.nbefore == 0 && nblanks > 0) {
    leadzero = true;
    --nblanks;
  }
  if (nblanks < 0 || w == 1 || (w == 2 && sign)) {
    stars(out, w);
    return;
  }
  // The field is sized once and filled in place.
  char* q = open_field(out, w, nblanks, sign, neg);
  if (leadzero) *q++ = '0';
  std::memcpy(q, num.before, static_cast<std::size_t>(num.nbefore));
  q += num.nbefore;
  *q++ = '.';
  std::memset(q, '0', static_cast<std::size_t>(num.nzero));
  q += num.nzero;
  std::memcpy(q, num.after, static_cast<std::size_t>(num.nafter));
  q += num.nafter;
  std::memcpy(q, ebuf, static_cast<std::size_t>(elen));
}

// Rounds the digit string S (digits only) to its first KEEP digits: the
// rounding libgfortran does itself when D + K is negative, on the digits it
// asked for.  A half with only zeros after it goes to even, except with
// TIES_UP: there libgfortran's digit buffer was too short for the value and
// its tie test sees no tie, so halves go up.  Returns true when the rounding
// carried out of the first digit.
bool round_digits(char* s, int n, int keep, bool ties_up) {
  if (keep >= n) return false;
  bool up = s[keep] > '5';
  if (s[keep] == '5') {
    up = ties_up;
    for (int k = keep + 1; k < n && !up; ++k) up = s[k] != '0';
    if (!up && keep > 0) up = (s[keep - 1] - '0') % 2 == 1;
  }
  for (int k = keep; k < n; ++k) s[k] = '0';
  if (!up) return false;
  for (int k = keep - 1; k >= 0; --k) {
    if (s[k] == '9') {
      s[k] = '0';
    } else {
      ++s[k];
      return false;
    }
  }
  return true;
}

// The digits of A rounded to PREC decimals, as std::to_chars in fixed form
// gives them but without the point, for the usual case of a moderate value
// and few decimals: A = M * 2**E exactly, so A * 10**PREC rounded to an
// integer (ties to even) is (M * 10**PREC) >> -E, computed exactly in 128
// bits.  Returns false when the value is outside that case.
__extension__ typedef unsigned __int128 u128;

bool fixed_digits_fast(double a, int prec, char* s, int& len, int& nint) {
  static constexpr std::uint64_t pow10[] = {1ULL,
                                            10ULL,
                                            100ULL,
                                            1000ULL,
                                            10000ULL,
                                            100000ULL,
                                            1000000ULL,
                                            10000000ULL,
                                            100000000ULL,
                                            1000000000ULL,
                                            10000000000ULL,
                                            100000000000ULL,
                                            1000000000000ULL};
  if (prec < 0 || prec > 12 || !(a < 1.0e6)) return false;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const int bexp = static_cast<int>(bits >> 52);  // a is not negative
  std::uint64_t m = bits & ((1ULL << 52) - 1);
  int shift;  // a = m / 2**shift
  if (bexp == 0) {
    shift = 1074;
  } else {
    m |= 1ULL << 52;
    shift = 1075 - bexp;  // at least 1075 - 1043 = 32 as a < 1e6 < 2**20
  }
  std::uint64_t q = 0;
  if (m != 0 && shift < 110) {
    const u128 prod = static_cast<u128>(m) * pow10[prec];  // below 2**53 * 2**40
    q = static_cast<std::uint64_t>(prod >> shift);
    const u128 rem = prod & ((static_cast<u128>(1) << shift) - 1);
    const u128 half = static_cast<u128>(1) << (shift - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
  }
  // q < 1e6 * 1e12 + 1: at most 19 digits.
  char tmp[24];
  const auto res = std::to_chars(tmp, tmp + sizeof tmp, q);
  const int nd = static_cast<int>(res.ptr - tmp);
  const int total = nd > prec ? nd : prec + 1;  // at least one digit before the point
  std::memset(s, '0', static_cast<std::size_t>(total - nd));
  std::memcpy(s + (total - nd), tmp, static_cast<std::size_t>(nd));
  len = total;
  nint = total - prec;
  return true;
}

// Fw.d with scale factor K: the value times 10**K with D decimals.
void write_f(std::string& out, double v, bool single, int w, int d, int k, bool plus) {
  const double a = std::fabs(v);
  const bool neg = std::signbit(v);
  if (w > 0 && a >= 1.0e15) {
    // Too many digits before the point for the field: asterisks at once.
    int e2;
    std::frexp(a, &e2);
    const double lower = std::floor((e2 - 1) * 0.30102999566398120) + 1 + k;  // digits before the point, at least
    if (lower > w) {
      stars(out, w);
      return;
    }
  }
  Field fbuf;
  const int p = d + k;
  const int guard = p >= 0 ? 0 : (single ? 12 : 20);
  const int prec = p >= 0 ? p : std::max(0, p + guard);
  // Room for the digits of the largest double, the decimals, and the zeros
  // that a negative scale factor puts after the point.
  const int room = 330 + prec + 40 + std::abs(k) + d;
  char* buf = fbuf.reserve(static_cast<std::size_t>(room));
  char* const end = buf + room;
  // The digits of |v| with PREC decimals, the point left out.
  char* s = buf + 1;
  int len = 0;
  int nint = 0;  // digits before the point
  if (!fixed_digits_fast(a, prec, s, len, nint)) {
    auto res = std::to_chars(s, end, a, std::chars_format::fixed, prec);
    len = static_cast<int>(res.ptr - s);
    nint = len;
    if (char* dot = static_cast<char*>(std::memchr(s, '.', static_cast<std::size_t>(len)))) {
      nint = static_cast<int>(dot - s);
      std::memmove(dot, dot + 1, static_cast<std::size_t>(len - nint - 1));
      --len;
    }
  }
  if (p < 0) {
    // libgfortran rounds the digits itself when D + K is negative.
    const int keep = nint + p;
    if (keep < 0) {
      std::memset(s, '0', static_cast<std::size_t>(len));
    } else {
      // libgfortran's buffer holds W + PREC + 2 characters of "%+.*f".
      const bool ties_up = w > 0 && nint > w;
      if (round_digits(s, len, keep, ties_up)) {
        *--s = '1';
        ++len;
        ++nint;
      }
    }
    len = nint + p;  // the digits that remain significant
    if (len < 0) len = 0;
  }
  // Now S holds digits whose point follows NINT digits; moving the point by
  // K to the right leaves D digits after it.
  int point = nint + k;
  if (point < 0) {
    // Zeros between the point and the digits.
    const int z = -point;
    std::memmove(s + z, s, static_cast<std::size_t>(len));  // room exists: the buffer is generous
    std::memset(s, '0', static_cast<std::size_t>(z));
    len += z;
    point = 0;
  }
  // Pad with zeros when the digits end before D decimals (negative P).
  while (len < point + d) s[len++] = '0';
  const char* before = s;
  int nbefore = point;
  while (nbefore > 0 && *before == '0') {
    ++before;
    --nbefore;
  }
  bool zero = true;
  for (int q = 0; q < point + d; ++q)
    if (s[q] != '0') {
      zero = false;
      break;
    }
  Number num;
  num.before = before;
  num.nbefore = nbefore;
  num.after = s + point;
  num.nafter = d;
  place(out, num, w, neg, plus, zero, d);
}

// Ew.d, Ew.dEe and Dw.d with scale factor K.
void write_e(std::string& out, double v, int w, int d, int e, int k, char expchar, bool plus) {
  if (k <= -d || k >= d + 2)
    throw LayoutError(IOERR_BAD_LAYOUT, "scale factor " + std::to_string(k) + " out of range for an E or D field with " +
                                            std::to_string(d) + " decimals");
  const double a = std::fabs(v);
  const bool neg = std::signbit(v);
  const int nsig = k <= 0 ? d + k : d + 1;
  Field fbuf;
  char* buf = fbuf.reserve(static_cast<std::size_t>(nsig + 32));
  auto res = std::to_chars(buf, buf + nsig + 32, a, std::chars_format::scientific, nsig - 1);
  // "D.DDDDe+XX": gather the digits, read the exponent.
  char* digits = buf;
  char* ep = static_cast<char*>(std::memchr(buf, 'e', static_cast<std::size_t>(res.ptr - buf)));
  int e10 = 0;
  const char* eq = ep + 1;
  const bool eneg = *eq == '-';
  if (*eq == '+' || *eq == '-') ++eq;
  std::from_chars(eq, res.ptr, e10);
  if (eneg) e10 = -e10;
  if (nsig > 1) std::memmove(buf + 1, buf + 2, static_cast<std::size_t>(nsig - 1));
  const bool zero = a == 0;
  Number num;
  num.expchar = expchar;
  num.edigits = e;
  num.exp = zero ? 0 : e10 + 1 - k;
  if (k < 0) {
    num.nbefore = 0;
    num.nzero = -k;
    num.after = digits;
    num.nafter = d + k;
  } else if (k > 0) {
    num.before = digits;
    num.nbefore = k;
    num.after = digits + k;
    num.nafter = d - k + 1;
  } else {
    num.after = digits;
    num.nafter = d;
  }
  place(out, num, w, neg, plus, zero, d);
}

// 10**D computed as libgfortran computes it, in the item's precision.
template <typename T>
T power10(int d) {
  T r = 1;
  for (int i = 0; i < (d >= 0 ? d : -d); ++i) r *= 10;
  return d >= 0 ? r : T(1) / r;
}

// Gw.d for a real: libgfortran's choice between the F and E forms, made in
// the precision of the item.  Returns true for the E form; otherwise MID
// gives the number of decimals D - MID + 1 of the F form.
template <typename T>
bool g_picks_e(T m, int d, int& mid) {
  const T r = 0.5;
  const T exp_d = power10<T>(d);
  const T r_sc = (1 - r / exp_d);
  volatile T temp = static_cast<T>(0.1 * r_sc);
  if ((m > 0 && ((m < temp) || (r < 1 && r >= (exp_d - m)))) || d == 0) return true;
  int low = 0, high = d + 1, lbound = 0, ubound = d + 1;
  while (low <= high) {
    mid = (low + high) / 2;
    temp = power10<T>(mid - 1) * r_sc;
    if (m < temp) {
      ubound = mid;
      if (ubound == lbound + 1) break;
      high = mid - 1;
    } else if (m > temp) {
      lbound = mid;
      if (ubound == lbound + 1) {
        ++mid;
        break;
      }
      low = mid + 1;
    } else {
      ++mid;
      break;
    }
  }
  return false;
}

void write_real(std::string& out, const Node& n, double v, bool single, int k, bool plus, std::size_t item) {
  if (!std::isfinite(v)) {
    write_infnan(out, v, n.w, plus);
    return;
  }
  switch (n.op) {
    case Op::F:
      write_f(out, v, single, n.w, n.d, k, plus);
      return;
    case Op::E:
      write_e(out, v, n.w, n.d, n.e, k, 'E', plus);
      return;
    case Op::D:
      write_e(out, v, n.w, n.d, n.e, k, 'D', plus);
      return;
    default:
      break;
  }
  // G
  if (n.d < 0) item_kind("a G field with decimals", n, item);
  const double m = std::fabs(v);
  int mid = 0;
  const bool e_form = single ? g_picks_e<float>(static_cast<float>(m), n.d, mid) : g_picks_e<double>(m, n.d, mid);
  if (e_form) {
    write_e(out, v, n.w, n.d, n.e, k, 'E', plus);
    return;
  }
  int npad = n.e <= 0 ? 4 : n.e + 2;
  if (npad >= n.w) npad = n.w - 1;
  const int dd = m == 0 ? n.d - 1 : n.d - mid + 1;
  const std::size_t start = out.size();
  write_f(out, v, single, n.w - npad, dd, 0, plus);
  if (out[start] == '*' && out.size() - start == static_cast<std::size_t>(n.w - npad)) {
    // An F part that does not fit fills the whole field with asterisks.
    bool all = true;
    for (std::size_t q = start; q < out.size(); ++q) all = all && out[q] == '*';
    if (all) {
      out.append(static_cast<std::size_t>(npad), '*');
      return;
    }
  }
  out.append(static_cast<std::size_t>(npad), ' ');
}

// ---------------------------------------------------------------------------
// Writing records

// The writing side of the walk: fields and literal texts go into the record
// being made at the current column; each new record ends the one before.
class Writer : public TransferState {
 public:
  explicit Writer(const std::vector<WItem>& items) : items_(items) {}

  // Inlined into the walk, as every field of a record is.
  [[gnu::always_inline]] void data(const Node& n, std::size_t idx) {
    const WItem& it = items_[idx];
    // A field goes straight onto the end of the record; after a tab to
    // the left it is made in FIELD and overwrites the record.
    const bool at_end = pos >= line_.size();
    if (at_end) fill_to_pos();
    else field_.clear();
    std::string& dst = at_end ? line_ : field_;
    switch (it.kind) {
      case WItem::Kind::Int:
        require_fit(ItemKind::Int, n, idx);
        write_int(dst, it.i, n.w < 0 ? 0 : n.w, n.op == Op::I ? n.d : -1, plus);
        break;
      case WItem::Kind::Real:
        require_fit(ItemKind::Real, n, idx);
        write_real(dst, n, it.r, it.single, scale, plus, idx);
        break;
      case WItem::Kind::Text: {
        require_fit(ItemKind::Text, n, idx);
        const std::size_t len = it.s.size();
        if (n.w < 0) {
          dst.append(it.s);
        } else {
          const std::size_t w = static_cast<std::size_t>(n.w);
          if (w > len) dst.append(w - len, ' ').append(it.s);
          else dst.append(it.s.substr(0, w));
        }
        break;
      }
      case WItem::Kind::Logical:
        require_fit(ItemKind::Logical, n, idx);
        dst.append(static_cast<std::size_t>(n.w < 1 ? 0 : n.w - 1), ' ');
        dst += it.l ? 'T' : 'F';
        break;
    }
    if (at_end) pos = line_.size();
    else put(field_);
  }

  void literal(std::string_view text) { put(text); }

  bool next_record() {
    out_.lines.push_back(std::move(line_));
    line_.clear();
    return true;
  }

  // The records made, the last one included.
  Written finish() {
    out_.lines.push_back(std::move(line_));
    out_.advance = !dollar;
    return std::move(out_);
  }

 private:
  const std::vector<WItem>& items_;
  Written out_;
  std::string line_;  // the record being made
  std::string field_;

  // The gap from the end of the record to the current column (a tab or X
  // to the right) is filled with blanks when something is written there.
  void fill_to_pos() {
    if (pos > line_.size()) line_.append(pos - line_.size(), ' ');
  }

  // Writes TEXT at the current column; after a tab to the left it
  // overwrites what is there.
  void put(std::string_view text) {
    fill_to_pos();
    if (pos == line_.size()) {
      line_.append(text);
    } else {
      if (pos + text.size() > line_.size()) line_.resize(pos + text.size());
      line_.replace(pos, text.size(), text);
    }
    pos += text.size();
  }
};

}  // namespace

Written layout_write(std::string_view layout, const std::vector<WItem>& items) {
  const Program& prog = parsed(layout);
  Writer writer(items);
  walk_layout(layout, prog, items.size(), writer);
  return writer.finish();
}

void append_int_field(std::string& out, long long v, int w) { write_int(out, v, w, -1, false); }

void append_fixed_field(std::string& out, double v, bool single, int w, int d) {
  if (!std::isfinite(v)) write_infnan(out, v, w, false);
  else write_f(out, v, single, w, d, 0, false);
}

std::string layout_format(std::string_view layout, const std::vector<WItem>& items) {
  Written w = layout_write(layout, items);
  return std::move(w.lines.front());
}

// ---------------------------------------------------------------------------
// Reading

namespace {

[[noreturn]] void bad_value(std::string_view field, const char* what) {
  throw LayoutError(IOERR_BAD_VALUE, std::string("bad ") + what + " '" + std::string(field) + "'");
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Moves I past the blanks of F from I on.
inline void skip_blanks(std::string_view f, std::size_t& i) {
  while (i < f.size() && blank(f[i])) ++i;
}

// A blank inside a numeric field: true when it is left out (BN); under BZ
// it reads as a zero, and C becomes '0'.
inline bool blank_left_out(char& c, bool bz) {
  if (blank(c)) {
    if (!bz) return true;
    c = '0';
  }
  return false;
}

// Iw: blanks ignored (BZ: blanks after the first character are zeros), an
// all-blank field is 0, a decimal point or any other character is an error.
int read_int(std::string_view f, bool bz) {
  std::size_t i = 0;
  skip_blanks(f, i);
  if (i == f.size()) return 0;
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') {
    neg = f[i] == '-';
    ++i;
  }
  long long v = 0;
  bool any = false;
  for (; i < f.size(); ++i) {
    char c = f[i];
    if (blank_left_out(c, bz)) continue;
    if (c < '0' || c > '9') bad_value(f, "integer");
    v = v * 10 + (c - '0');
    any = true;
    if (v > 2147483648LL) bad_value(f, "integer (too large)");
  }
  if (!any) bad_value(f, "integer");
  if (neg) v = -v;
  if (v > 2147483647LL) bad_value(f, "integer (too large)");
  return static_cast<int>(v);
}

// The usual field of a record, blanks, an optional sign, digits with or
// without a point, blanks, read without building a decimal text: when the
// digits make an integer M that T holds exactly and the point divides it by
// a power of ten that T also holds exactly, one division of the two gives the
// correctly rounded value, as the full conversion would.  False (V untouched)
// for every other field.
template <typename T>
bool read_plain_real(std::string_view f, int d, T& v) {
  constexpr std::uint64_t max_m = sizeof(T) == sizeof(float) ? (1ULL << 24) : (1ULL << 53);
  constexpr int max_k = sizeof(T) == sizeof(float) ? 10 : 22;
  static constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const std::size_t n = f.size();
  while (i < n && f[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (f[i] == '+' || f[i] == '-')) neg = f[i++] == '-';
  std::uint64_t m = 0;
  int ndigits = 0, decimals = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = f[i];
    if (c >= '0' && c <= '9') {
      if (++ndigits > 18) return false;
      m = m * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  const std::size_t end = i;
  while (i < n && f[i] == ' ') ++i;
  if (i != n || ndigits == 0 || (end < n && f[end] != ' ')) return false;
  const int k = point ? decimals : d;
  if (m > max_m || k < 0 || k > max_k) return false;
  const T r = static_cast<T>(m) / static_cast<T>(pow10[k]);
  v = neg ? -r : r;
  return true;
}

// Fw.d, Ew.d, Dw.d, Gw.d: as libgfortran reads them.  Returns the value
// converted directly from the decimal text into the item's precision.
template <typename T>
T read_real(std::string_view f, int d, int scale, bool bz) {
  if (T v; scale == 0 && !bz && read_plain_real(f, d, v)) return v;
  std::size_t i = 0;
  const std::size_t n = f.size();
  skip_blanks(f, i);
  if (i == n) return T(0);
  char tmp[128];
  std::string big;
  char* out = tmp;
  if (n + 16 > sizeof tmp) {
    big.resize(n + 16);
    out = big.data();
  }
  char* const start = out;
  bool neg = false;
  if (f[i] == '+' || f[i] == '-') {
    neg = f[i] == '-';
    ++i;
  }
  skip_blanks(f, i);
  if (i == n) return T(0);
  // "Inf", "Infinity" and "NaN" are not numbers of a record: a field that
  // holds one is damaged, as is one whose value overflows (below).
  {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    if (c == 'I' || c == 'N') bad_value(f, "real (not finite)");
  }
  bool seen_dp = false, seen_int = false, seen_dec = false, has_exp = false, exp_letter = false;
  long exponent = 0;
  for (; i < n; ++i) {
    char c = f[i];
    if (blank_left_out(c, bz)) continue;
    if (c >= '0' && c <= '9') {
      *out++ = c;
      if (seen_dp) seen_dec = true;
      else seen_int = true;
      continue;
    }
    if (c == '.') {
      if (seen_dp) bad_value(f, "real");
      if (!seen_int) *out++ = '0';
      *out++ = '.';
      seen_dp = true;
      continue;
    }
    if (c == '+' || c == '-') {
      has_exp = true;
      break;
    }
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == 'E' || u == 'D' || u == 'Q') {
      ++i;
      has_exp = exp_letter = true;
      break;
    }
    bad_value(f, "real");
  }
  if (has_exp) {
    // Blanks after the exponent letter are skipped; after that, blanks are
    // ignored (BN) or zeros (BZ), and at least one digit must follow.
    if (exp_letter) skip_blanks(f, i);
    int esign = 1;
    if (i < n && (f[i] == '+' || f[i] == '-')) {
      if (f[i] == '-') esign = -1;
      ++i;
    }
    bool digits = false;
    for (; i < n; ++i) {
      char c = f[i];
      if (blank_left_out(c, bz)) continue;
      if (c < '0' || c > '9') bad_value(f, "real (exponent)");
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
      digits = true;
    }
    if (!digits) bad_value(f, "real (exponent)");
    exponent *= esign;
  } else {
    exponent = -scale;
  }
  if (!seen_dp) exponent -= d;
  // libgfortran passes at most four exponent digits on to the conversion.
  if (exponent > 9999 || exponent < -9999) bad_value(f, "real (exponent out of range)");
  if (seen_dp && !seen_dec) *out++ = '0';
  else if (!seen_int && !seen_dec) *out++ = '0';
  if (exponent != 0) {
    *out++ = 'e';
    auto r = std::to_chars(out, out + 12, exponent);
    out = r.ptr;
  }
  T v{};
  auto res = std::from_chars(start, out, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero, as strtod gives it; overflow is a damaged field.
    *out = '\0';
    v = sizeof(T) == sizeof(float) ? static_cast<T>(std::strtof(start, nullptr)) : static_cast<T>(std::strtod(start, nullptr));
    if (!std::isfinite(v)) bad_value(f, "real (too large)");
  } else if (res.ec != std::errc()) {
    bad_value(f, "real");
  }
  return neg ? -v : v;
}

}  // namespace

int read_int_field(std::string_view field) { return read_int(field, false); }

float read_fixed_field(std::string_view field, int d) { return read_real<float>(field, d, 0, false); }

void read_text_field(std::string_view field, std::string& text) {
  const std::size_t len = text.size();
  if (field.size() >= len) {
    std::copy(field.end() - static_cast<std::ptrdiff_t>(len), field.end(), text.begin());
  } else {
    text.assign(field);
    text.append(len - field.size(), ' ');
  }
}

namespace {

// Lw: optional blanks and point, then T or F; the rest is ignored.
bool read_logical(std::string_view f) {
  std::size_t i = 0;
  skip_blanks(f, i);
  if (i < f.size() && f[i] == '.') ++i;
  if (i < f.size()) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    if (c == 'T') return true;
    if (c == 'F') return false;
  }
  bad_value(f, "logical");
}

// The reading side of the walk: fields are read from the record at hand,
// which is taken as blank-padded on the right to any length; NEXT(record)
// gives each new record, false at the end of the input.
template <typename Next>
class Reader : public TransferState {
 public:
  Reader(std::string_view layout, const std::vector<RItem>& items, Next& next)
      : layout_(layout), items_(items), next_(next) {}

  // The first record; false when there is none.
  bool start() { return next_(rec_); }

  // Inlined into the walk, as every field of a record is.
  [[gnu::always_inline]] void data(const Node& n, std::size_t idx) {
    const RItem& it = items_[idx];
    switch (it.kind) {
      case RItem::Kind::Int:
        require_fit(ItemKind::Int, n, idx);
        *static_cast<int*>(it.p) = read_int(take_present(n.w), bz);
        break;
      case RItem::Kind::Real:
      case RItem::Kind::Double: {
        require_fit(ItemKind::Real, n, idx);
        const std::string_view f = take_present(n.w);
        const int d = n.d < 0 ? 0 : n.d;
        if (it.kind == RItem::Kind::Real) *static_cast<float*>(it.p) = read_real<float>(f, d, scale, bz);
        else *static_cast<double*>(it.p) = read_real<double>(f, d, scale, bz);
        break;
      }
      case RItem::Kind::Text: {
        require_fit(ItemKind::Text, n, idx);
        std::string& s = *static_cast<std::string*>(it.p);
        const std::size_t w = n.w < 0 ? s.size() : static_cast<std::size_t>(n.w);
        read_text_field(take(w), s);
        break;
      }
      case RItem::Kind::Logical:
        require_fit(ItemKind::Logical, n, idx);
        *static_cast<bool*>(it.p) = read_logical(take_present(n.w));
        break;
    }
  }

  [[noreturn]] void literal(std::string_view) { bad_layout(layout_, "a text cannot be read"); }

  bool next_record() { return next_(rec_); }

 private:
  std::string_view layout_;
  const std::vector<RItem>& items_;
  Next& next_;
  std::string_view rec_;  // the record at hand
  std::string pad_;

  // Columns POS+1 .. POS+W of the record, blank-padded.
  std::string_view take(std::size_t w) {
    std::string_view f;
    if (pos + w <= rec_.size()) {
      f = rec_.substr(pos, w);
    } else {
      pad_.assign(w, ' ');
      if (pos < rec_.size()) pad_.replace(0, rec_.size() - pos, rec_.substr(pos));
      f = pad_;
    }
    pos += w;
    return f;
  }

  // The columns of a numeric or logical field of width W that the record
  // holds: a short record ends the field early (so that BZ does not turn the
  // missing columns into zeros, as with gfortran).
  std::string_view take_present(int w) {
    const std::size_t width = static_cast<std::size_t>(std::max(w, 0));
    std::string_view f;
    if (pos < rec_.size()) f = rec_.substr(pos, std::min(width, rec_.size() - pos));
    pos += width;
    return f;
  }
};

// Reads ITEMS from the records NEXT gives: 0 when done, -1 at the end of the
// input.
template <typename Next>
int read_records(std::string_view layout, const std::vector<RItem>& items, Next&& next) {
  const Program& prog = parsed(layout);
  Reader<std::remove_reference_t<Next>> reader(layout, items, next);
  if (!reader.start()) return -1;
  return walk_layout(layout, prog, items.size(), reader) ? 0 : -1;
}

}  // namespace

int layout_read(std::string_view layout, RecordSource& source, const std::vector<RItem>& items) {
  std::string buf;
  return read_records(layout, items, [&](std::string_view& rec) {
    if (!source.next(buf)) return false;
    rec = buf;
    return true;
  });
}

int layout_read_text(std::string_view layout, std::string_view record, const std::vector<RItem>& items) {
  bool first = true;
  return read_records(layout, items, [&](std::string_view& rec) {
    if (!first) return false;
    first = false;
    rec = record;
    return true;
  });
}

}  // namespace torv
