// Fixed-length character values as the suite's records and dialogue use them.
//
// A text is a std::string whose size is its declared length: assigning into it
// pads with blanks or cuts, comparisons pad the shorter side with blanks, and
// column ranges are counted from 1, inclusive, as in the record layouts.
#pragma once

#include <string>
#include <string_view>

namespace torv {

// A blank text of LEN characters.
inline std::string blank_text(std::size_t len) { return std::string(len, ' '); }

// A text of exactly LEN characters holding VALUE, blank-padded or cut.
std::string fixed_text(std::string_view value, std::size_t len);

// DST keeps its length and receives VALUE, blank-padded or cut.
void assign(std::string& dst, std::string_view value);

// Columns FIRST..LAST (1-based, inclusive) of S; columns past the end of S read
// as blanks, so a short line gives a blank-padded field.
std::string cols(std::string_view s, std::size_t first, std::size_t last);

// Writes VALUE into columns FIRST..LAST of DST (blank-padded or cut to the
// range); DST grows with blanks when it is shorter than LAST.
void set_cols(std::string& dst, std::size_t first, std::size_t last, std::string_view value);

// Length without trailing blanks (Fortran LEN_TRIM); 0 for an all-blank text.
std::size_t len_trim(std::string_view s);

// S without trailing blanks.
std::string_view trimmed(std::string_view s);

// True when S holds only blanks (or is empty).
bool is_blank(std::string_view s);

// Blank-padded comparison, byte by byte in the machine character code:
// negative, zero or positive like strcmp.
int compare_text(std::string_view a, std::string_view b);
inline bool text_eq(std::string_view a, std::string_view b) { return compare_text(a, b) == 0; }

// Position (1-based) of the first occurrence of NEEDLE in S, 0 when absent
// (Fortran INDEX).
std::size_t index_of(std::string_view s, std::string_view needle);

// Upper-case copy (ASCII letters only).
std::string upper(std::string_view s);

// True for a control character: the C0 controls (codes 0-31) and DEL (127).
// Bytes from 128 on (Latin-1 letters, UTF-8 sequences) are not controls.
inline bool is_control_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127;
}

// Length of the valid UTF-8 sequence of two to four bytes at the start of
// TEXT, with its code point in CP; 0 when there is none (a single byte, an
// invalid, overlong or cut sequence).
std::size_t utf8_sequence(std::string_view text, char32_t& cp);

// S with each control character replaced by a blank, so that the text keeps
// its length and columns but cannot end a line, start a record of its own or
// act on a terminal when it is written out: the C0 controls and DEL, and the
// C1 controls, as Latin-1 bytes (128-159 outside a UTF-8 sequence) or as
// UTF-8 characters (each of their bytes).  Other Latin-1 and UTF-8 text is
// kept.
void blank_controls(std::string& s);

// A copy of TEXT with its control characters blanked, as blank_controls does:
// how text from a file or an answer is shown on the terminal.
std::string controls_blanked(std::string_view text);

}  // namespace torv
