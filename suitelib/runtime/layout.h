// The layout engine: Fortran-style edit descriptors for writing and reading
// fixed-column lines.  Layouts are used exactly as the record and message
// layouts give them, e.g. "(I5,5X,A)", "(2X,A8,4F10.0,A8,F4.0,1X,3A1)",
// "(A,2(A,I3))", "(' Map scaling factor ',1P,G7.0,0P)", "( 4X,A)".
//
// Supported: Iw Iw.m Fw.d Ew.d Ew.dEe Gw.d Dw.d Aw A Lw nX Tn TLn TRn 'text'
// "text" nHtext kP S SP SS BN BZ / : $ and repeat counts on fields and on
// parenthesised groups.  When the items run out the layout is left at the next
// data field (or at ':'); when fields run out with items left the layout
// restarts at its last top-level group (or its start) on a new line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

// One value of an output list.
struct WItem {
  enum class Kind { Int, Real, Text, Logical };
  Kind kind;
  long long i = 0;
  double r = 0;        // a float is widened exactly; digits come from its own value
  bool single = true;  // true: the value was a float (single precision)
  std::string_view s;
  bool l = false;

  WItem(int v) : kind(Kind::Int), i(v) {}
  WItem(long v) : kind(Kind::Int), i(v) {}
  WItem(long long v) : kind(Kind::Int), i(v) {}
  WItem(unsigned v) : kind(Kind::Int), i(v) {}
  WItem(unsigned long v) : kind(Kind::Int), i(static_cast<long long>(v)) {}
  WItem(float v) : kind(Kind::Real), r(v), single(true) {}
  WItem(double v) : kind(Kind::Real), r(v), single(false) {}
  WItem(bool v) : kind(Kind::Logical), l(v) {}
  WItem(std::string_view v) : kind(Kind::Text), s(v) {}
  WItem(const std::string& v) : kind(Kind::Text), s(v) {}
  WItem(const char* v) : kind(Kind::Text), s(v) {}
};

// One variable of an input list.  A text variable is read with its own length
// as the field width of a bare A.
struct RItem {
  enum class Kind { Int, Real, Double, Text, Logical };
  Kind kind;
  void* p;
  RItem(int& v) : kind(Kind::Int), p(&v) {}
  RItem(float& v) : kind(Kind::Real), p(&v) {}
  RItem(double& v) : kind(Kind::Double), p(&v) {}
  RItem(std::string& v) : kind(Kind::Text), p(&v) {}
  RItem(bool& v) : kind(Kind::Logical), p(&v) {}
};

// A layout that cannot be parsed, an item that does not fit its descriptor
// (an integer under F, a text under I), or a field that does not read as a
// number.  The unit layer turns it into the input/output diagnostic.
struct LayoutError : std::runtime_error {
  int code;
  LayoutError(int code_, const std::string& what) : std::runtime_error(what), code(code_) {}
};

// Error numbers of the layout engine (positive iostat values).
inline constexpr int IOERR_BAD_LAYOUT = 5000;
inline constexpr int IOERR_BAD_VALUE = 5010;
inline constexpr int IOERR_ITEM_KIND = 5006;

// The records a formatted write produces.  ADVANCE is false when the layout
// ended with '$' (the last line is left open, as for a prompt).
struct Written {
  std::vector<std::string> lines;
  bool advance = true;
};

Written layout_write(std::string_view layout, const std::vector<WItem>& items);

// The first record of a formatted write: for internal writes into a text.
std::string layout_format(std::string_view layout, const std::vector<WItem>& items);

// Single fields, appended to OUT exactly as a layout writes them, for lines
// written often enough that parsing a layout for each would cost more than
// the line: V in Iw (asterisks when it does not fit), and V in Fw.d (SINGLE:
// the value was a float; a value that is not finite as a layout writes it).
void append_int_field(std::string& out, long long v, int w);
void append_fixed_field(std::string& out, double v, bool single, int w, int d);

// Single fields read exactly as a layout reads them (blanks ignored, no
// scale factor), for records read often enough that the layout would cost
// more than the record: FIELD under Iw, under Fw.d into a float, and under an
// A field as wide as FIELD into TEXT (of the length TEXT has: the field's
// last characters, or the field blank-padded).  A number that does not read
// throws LayoutError, as the layout would.
int read_int_field(std::string_view field);
float read_fixed_field(std::string_view field, int d);
void read_text_field(std::string_view field, std::string& text);

// Formatted read.  NEXT_RECORD is asked for each record the layout consumes
// (the first one included); it returns false at the end of the input, which is
// reported as -1 (end of file).  Returns 0, -1 at end of input, or throws
// LayoutError for a field that does not read.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual bool next(std::string& record) = 0;
};
int layout_read(std::string_view layout, RecordSource& source, const std::vector<RItem>& items);

// Reads from one record held in memory (internal read).  Columns past the end
// of RECORD read as blanks.  Returns 0 or -1 (a '/' asked for a second record);
// throws LayoutError as above.
int layout_read_text(std::string_view layout, std::string_view record, const std::vector<RItem>& items);

}  // namespace torv
