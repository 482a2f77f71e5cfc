#include "runtime/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace torv {

std::string fixed_text(std::string_view value, std::size_t len) {
  std::string out(len, ' ');
  std::copy_n(value.begin(), std::min(len, value.size()), out.begin());
  return out;
}

void assign(std::string& dst, std::string_view value) {
  const std::size_t n = std::min(dst.size(), value.size());
  // VALUE may lie within DST: a moving copy, then blanks after it.
  if (n > 0) std::memmove(dst.data(), value.data(), n);
  std::fill(dst.begin() + static_cast<std::ptrdiff_t>(n), dst.end(), ' ');
}

std::string cols(std::string_view s, std::size_t first, std::size_t last) {
  if (first < 1 || last < first) return {};
  std::string out(last - first + 1, ' ');
  for (std::size_t c = first; c <= last && c <= s.size(); ++c) out[c - first] = s[c - 1];
  return out;
}

void set_cols(std::string& dst, std::size_t first, std::size_t last, std::string_view value) {
  if (first < 1 || last < first) return;
  if (dst.size() < last) dst.resize(last, ' ');
  for (std::size_t c = first; c <= last; ++c) {
    const std::size_t k = c - first;
    dst[c - 1] = k < value.size() ? value[k] : ' ';
  }
}

std::size_t len_trim(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

std::string_view trimmed(std::string_view s) { return s.substr(0, len_trim(s)); }

bool is_blank(std::string_view s) { return len_trim(s) == 0; }

int compare_text(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

std::size_t index_of(std::string_view s, std::string_view needle) {
  const auto p = s.find(needle);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::size_t utf8_sequence(std::string_view text, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t n = 0;
  char32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1Fu, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0Fu, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07u, lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  if (cp < lowest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

void blank_controls(std::string& s) {
  // Most texts are plain printable ASCII: one pass finds the first byte that
  // may need looking at.
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  std::size_t first = 0;
  // Eight bytes at a time: a byte below 0x20 sets its top bit in LOW, one
  // from 0x7F on in HIGH (a carry into the next byte comes only from a byte
  // that already has it).
  constexpr std::uint64_t ones = 0x0101010101010101ULL, tops = 0x8080808080808080ULL;
  for (; first + 8 <= size; first += 8) {
    std::uint64_t x;
    std::memcpy(&x, bytes + first, 8);
    const std::uint64_t low = (x - 0x20 * ones) & ~x & tops;
    const std::uint64_t high = ((x + ones) | x) & tops;
    if ((low | high) != 0) break;
  }
  while (first < size && bytes[first] - 0x20u < 0x5Fu) ++first;
  for (std::size_t i = first; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x80) {
      if (is_control_char(s[i])) s[i] = ' ';
      ++i;
      continue;
    }
    // Bytes from 128 on: a UTF-8 character stays as it is, unless it is one
    // of the C1 controls (U+0080 to U+009F, which a terminal may obey); a
    // byte outside a UTF-8 sequence is Latin-1, where 128 to 159 are the C1
    // controls themselves.
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(std::string_view(s).substr(i), cp);
    if (n == 0) {
      if (u < 0xA0) s[i] = ' ';
      ++i;
    } else {
      if (cp < 0xA0) s.replace(i, n, n, ' ');
      i += n;
    }
  }
}

std::string controls_blanked(std::string_view text) {
  std::string s(text);
  blank_controls(s);
  return s;
}

}  // namespace torv
