#include "runtime/text.h"

#include <algorithm>

namespace torv {

std::string fixed_text(std::string_view value, std::size_t len) {
  std::string out(len, ' ');
  std::copy_n(value.begin(), std::min(len, value.size()), out.begin());
  return out;
}

void assign(std::string& dst, std::string_view value) {
  const std::size_t len = dst.size();
  // VALUE may alias DST: copy it before writing.
  std::string tmp(value.substr(0, std::min(len, value.size())));
  std::fill(dst.begin(), dst.end(), ' ');
  std::copy(tmp.begin(), tmp.end(), dst.begin());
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

void blank_controls(std::string& s) {
  for (char& c : s)
    if (is_control_char(c)) c = ' ';
}

}  // namespace torv
