#include "qzhelper/pyformat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "qzhelper/strings.h"

namespace qz {

namespace {

using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// Errors always name the format text, so a broken message text is easy to find.

[[noreturn]] void fail(std::string_view what, std::string_view fmt) {
  std::string msg(what);
  msg += " in format text \"";
  msg += fmt;
  msg += "\"";
  throw FormatError(msg);
}

// ---------------------------------------------------------------------------
// UTF-8 helpers: widths and precisions count characters, not bytes.

std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;  // stray continuation or invalid byte: count it as one character
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_len(static_cast<unsigned char>(s[i]))) ++n;
  return n;
}

// The first `n` characters of s.
std::string_view char_prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    i += utf8_len(static_cast<unsigned char>(s[i]));
    --n;
  }
  return s.substr(0, std::min(i, s.size()));
}

// ---------------------------------------------------------------------------
// The format spec: [[fill]align][sign][z][#][0][width][grouping][.precision][type]

struct Spec {
  std::string fill = " ";
  char align = '\0';  // '<', '>', '^', '=' or none
  bool fill_given = false;
  char sign = '\0';  // '+', '-', ' ' or not given
  bool no_neg_zero = false;
  bool alternate = false;
  bool zero = false;
  long width = -1;
  char grouping = '\0';  // ',' or '_'
  long precision = -1;
  char type = '\0';
  bool empty = true;
};

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// Reads a run of digits; returns false when there is none.
bool read_number(std::string_view s, std::size_t& pos, long& out, std::string_view fmt) {
  std::size_t start = pos;
  long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (v > (std::numeric_limits<int>::max() - 9) / 10) fail("Too many decimal digits in format string", fmt);
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  out = v;
  return true;
}

Spec parse_spec(std::string_view s, std::string_view fmt) {
  Spec spec;
  spec.empty = s.empty();
  std::size_t pos = 0;
  // A fill character may be any character, so it can be several bytes long.
  std::size_t first = s.empty() ? 0 : utf8_len(static_cast<unsigned char>(s[0]));
  if (first < s.size() && is_align(s[first])) {
    spec.fill = std::string(s.substr(0, first));
    spec.fill_given = true;
    spec.align = s[first];
    pos = first + 1;
  } else if (!s.empty() && is_align(s[0])) {
    spec.align = s[0];
    pos = 1;
  }
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == ' ')) spec.sign = s[pos++];
  if (pos < s.size() && s[pos] == 'z') {
    spec.no_neg_zero = true;
    ++pos;
  }
  if (pos < s.size() && s[pos] == '#') {
    spec.alternate = true;
    ++pos;
  }
  if (pos < s.size() && s[pos] == '0') {
    spec.zero = true;  // applied per type below: it depends on the default alignment
    ++pos;
  }
  long w = -1;
  if (read_number(s, pos, w, fmt)) spec.width = w;
  if (pos < s.size() && s[pos] == ',') {
    spec.grouping = ',';
    ++pos;
  }
  if (pos < s.size() && s[pos] == '_') {
    if (spec.grouping) fail("Cannot specify both ',' and '_'", fmt);
    spec.grouping = '_';
    ++pos;
  }
  if (pos < s.size() && s[pos] == ',' && spec.grouping == '_') fail("Cannot specify both ',' and '_'", fmt);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    long p = -1;
    if (!read_number(s, pos, p, fmt)) fail("Format specifier missing precision", fmt);
    spec.precision = p;
  }
  if (s.size() - pos > 1) fail("Invalid format specifier '" + std::string(s) + "'", fmt);
  if (pos < s.size()) spec.type = s[pos];
  if (spec.grouping) {
    switch (spec.type) {
      case 'd':
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G':
      case '%':
      case 'F':
      case '\0':
        break;
      case 'b':
      case 'o':
      case 'x':
      case 'X':
        if (spec.grouping == '_') break;
        [[fallthrough]];
      default:
        fail(std::string("Cannot specify '") + spec.grouping + "' with '" + spec.type + "'.", fmt);
    }
  }
  return spec;
}

// The "0" flag: zero fill unless a fill was given; for numbers (right-aligned
// by default) it also moves the padding between sign and digits.
void apply_zero_flag(Spec& spec, char default_align) {
  if (spec.zero && !spec.fill_given) {
    spec.fill = "0";
    if (spec.align == '\0' && default_align == '>') spec.align = '=';
  }
  if (spec.align == '\0') spec.align = default_align;
}

std::string repeat(const std::string& fill, long n) {
  std::string out;
  for (long i = 0; i < n; ++i) out += fill;
  return out;
}

// Pads `body` (already laid out) to the width; `lead` is what '=' keeps to the
// left of the padding (sign and base prefix).
std::string pad(const Spec& spec, const std::string& lead, const std::string& body) {
  long len = static_cast<long>(char_count(lead) + char_count(body));
  long n = spec.width > len ? spec.width - len : 0;
  switch (spec.align) {
    case '<':
      return lead + body + repeat(spec.fill, n);
    case '^':
      return repeat(spec.fill, n / 2) + lead + body + repeat(spec.fill, n - n / 2);
    case '=':
      return lead + repeat(spec.fill, n) + body;
    default:
      return repeat(spec.fill, n) + lead + body;
  }
}

// Inserts separators into a run of digits, every `every` digits from the right.
// When the padding is made of zeros it belongs to the number and is grouped
// too: as many zeros go in front as the grouped text needs to reach
// `min_width` (the text never starts with a separator).
std::string group_digits(const std::string& digits, char sep, int every, long min_width) {
  const auto e = static_cast<std::size_t>(every);
  const auto grouped_len = [e](std::size_t n) { return n + (n - 1) / e; };
  std::size_t n = digits.size();
  if (min_width > 0) {
    const auto w = static_cast<std::size_t>(min_width);
    // n * (e + 1) / e never falls short of the grouped length: start just below the answer.
    n = std::max(n, w * e / (e + 1));
    while (grouped_len(n) < w) ++n;
  }
  std::string out;
  out.reserve(grouped_len(n));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % e == 0) out += sep;
    const std::size_t zeros = n - digits.size();
    out += i < zeros ? '0' : digits[i - zeros];
  }
  return out;
}

// Lays out a number: sign, base prefix, digits (possibly grouped) and the rest
// (fraction, exponent, "%").
std::string finish_number(const Spec& spec, bool negative, const std::string& prefix, std::string int_digits,
                          const std::string& rest) {
  std::string lead;
  if (negative)
    lead = "-";
  else if (spec.sign == '+')
    lead = "+";
  else if (spec.sign == ' ')
    lead = " ";
  lead += prefix;
  // "nan" and "inf" have no digits to group; zero padding stays plain.
  if (spec.grouping && !int_digits.empty()) {
    int every = (spec.type == 'b' || spec.type == 'o' || spec.type == 'x' || spec.type == 'X') ? 4 : 3;
    long min_width = 0;
    if (spec.fill == "0" && spec.align == '=')
      min_width = spec.width - static_cast<long>(lead.size() + char_count(rest));
    int_digits = group_digits(int_digits, spec.grouping, every, min_width);
  }
  return pad(spec, lead, int_digits + rest);
}

// ---------------------------------------------------------------------------
// Floats. Digits come from std::to_chars (shortest round trip, or correctly
// rounded to a precision); only the layout rules are written here.

struct Digits {
  std::string digits;  // no leading zeros, at least one digit
  int decpt;           // value = 0.digits * 10^decpt
};

// Splits to_chars' scientific output ("d.ddde+XX") of a finite, non-negative value.
Digits scientific_digits(double v, std::optional<int> precision) {
  std::string buf(static_cast<std::size_t>(precision.value_or(0)) + 40, '\0');
  char* first = buf.data();
  char* last = first + buf.size();
  std::to_chars_result r = precision
                               ? std::to_chars(first, last, v, std::chars_format::scientific, *precision)
                               : std::to_chars(first, last, v, std::chars_format::scientific);
  std::string_view s(first, static_cast<std::size_t>(r.ptr - first));
  std::size_t e = s.find('e');
  Digits d;
  for (char c : s.substr(0, e))
    if (c != '.') d.digits += c;
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  d.decpt = exp + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits == "0") d.decpt = 1;
  return d;
}

// Python's layout of shortest ('r') and general ('g') digits.
//   mode 'r': exponent form when decpt <= -4 or decpt > 16
//   mode 'g': exponent form when decpt <= -4 or decpt > precision
//             (precision - 1 when ".0" is added to integers)
std::string layout_general(const Digits& dg, char mode, int precision, bool add_dot_0, bool alt, bool upper) {
  const std::string& digits = dg.digits;
  long digits_len = static_cast<long>(digits.size());
  long decpt = dg.decpt;
  long vdigits_end = digits_len;
  bool use_exp = false;
  if (mode == 'g') {
    if (decpt <= -4 || decpt > (add_dot_0 ? precision - 1 : precision)) use_exp = true;
    if (alt) vdigits_end = precision;
  } else {
    if (decpt <= -4 || decpt > 16) use_exp = true;
  }
  long exp = 0;
  if (use_exp) {
    exp = decpt - 1;
    decpt = 1;
  }
  long vdigits_start = decpt <= 0 ? decpt - 1 : 0;
  if (!use_exp && add_dot_0)
    vdigits_end = std::max(vdigits_end, decpt + 1);
  else
    vdigits_end = std::max(vdigits_end, decpt);

  std::string out;
  if (decpt <= 0) {
    out.append(static_cast<std::size_t>(decpt - vdigits_start), '0');
    out += '.';
    out.append(static_cast<std::size_t>(-decpt), '0');
  } else {
    out.append(static_cast<std::size_t>(-vdigits_start), '0');
  }
  if (0 < decpt && decpt <= digits_len) {
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out += '.';
    out.append(digits, static_cast<std::size_t>(decpt));
  } else {
    out += digits;
  }
  if (digits_len < decpt) {
    out.append(static_cast<std::size_t>(decpt - digits_len), '0');
    out += '.';
    out.append(static_cast<std::size_t>(vdigits_end - decpt), '0');
  } else {
    out.append(static_cast<std::size_t>(vdigits_end - digits_len), '0');
  }
  if (out.back() == '.' && !alt) out.pop_back();
  if (use_exp) {
    out += upper ? 'E' : 'e';
    out += exp < 0 ? '-' : '+';
    long a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
  return out;
}

std::string fixed_text(double v, int precision, bool alt) {
  std::string buf(static_cast<std::size_t>(precision) + 400, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, precision);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  if (alt && precision == 0) buf += '.';
  return buf;
}

std::string exp_text(double v, int precision, bool alt, bool upper) {
  std::string buf(static_cast<std::size_t>(precision) + 40, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, precision);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  if (alt && precision == 0) buf.insert(1, ".");
  if (upper)
    for (char& c : buf)
      if (c == 'e') c = 'E';
  return buf;
}

// Text of a finite, non-negative float for a float presentation type.
std::string float_body(double a, char type, long precision, bool alt) {
  bool upper = type == 'E' || type == 'F' || type == 'G';
  int p = static_cast<int>(precision);
  switch (type) {
    case '\0':  // no type letter: shortest repr, or 'g' that keeps ".0"
      if (precision < 0) return layout_general(scientific_digits(a, std::nullopt), 'r', 0, true, alt, false);
      if (p == 0) p = 1;
      return layout_general(scientific_digits(a, p - 1), 'g', p, true, alt, false);
    case 'f':
    case 'F':
    case '%':
      return fixed_text(a, precision < 0 ? 6 : p, alt);
    case 'e':
    case 'E':
      return exp_text(a, precision < 0 ? 6 : p, alt, upper);
    default:  // 'g', 'G', 'n'
      if (precision < 0) p = 6;
      if (p == 0) p = 1;
      return layout_general(scientific_digits(a, p - 1), 'g', p, false, alt, upper);
  }
}

bool all_zero_digits(const std::string& s) {
  for (char c : s) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// The presentation types each kind of value takes ('\0': no type letter).
constexpr std::string_view kFloatTypes = "\0eEfFgGn%"sv;
constexpr std::string_view kIntTypes = "\0dnboxXc"sv;
constexpr std::string_view kTextTypes = "\0s"sv;
// Float types that Python's str.format applies to an integer by turning it into a float.
constexpr std::string_view kIntAsFloatTypes = "eEfFgG%"sv;

void require_type(const Spec& spec, std::string_view types, std::string_view type_name,
                  std::string_view fmt) {
  if (types.find(spec.type) == std::string_view::npos)
    fail(std::string("Unknown format code '") + spec.type + "' for object of type '" +
             std::string(type_name) + "'",
         fmt);
}

std::string format_float(double v, Spec spec, std::string_view fmt, const char* type_name) {
  require_type(spec, kFloatTypes, type_name, fmt);
  apply_zero_flag(spec, '>');
  bool upper = spec.type == 'E' || spec.type == 'F' || spec.type == 'G';
  if (std::isnan(v)) {
    // A nan never shows a minus sign.
    std::string body = upper ? "NAN" : "nan";
    if (spec.type == '%') body += '%';
    return finish_number(spec, false, "", "", body);
  }
  bool negative = std::signbit(v);
  double a = std::fabs(v);
  if (spec.type == '%') a *= 100.0;
  std::string body;
  if (std::isinf(a)) {
    body = upper ? "INF" : "inf";
  } else {
    body = float_body(a, spec.type, spec.precision, spec.alternate);
    if (negative && spec.no_neg_zero && all_zero_digits(body)) negative = false;
  }
  if (spec.type == '%') body += '%';
  // Only the integer part is grouped.
  std::size_t int_end = 0;
  while (int_end < body.size() && body[int_end] >= '0' && body[int_end] <= '9') ++int_end;
  return finish_number(spec, negative, "", body.substr(0, int_end), body.substr(int_end));
}

std::string to_base(std::uint64_t mag, int base, bool upper) {
  if (mag == 0) return "0";
  const char* digs = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (mag) {
    out.insert(out.begin(), digs[mag % static_cast<unsigned>(base)]);
    mag /= static_cast<unsigned>(base);
  }
  return out;
}

std::string format_int(std::int64_t v, Spec spec, std::string_view fmt, const char* type_name) {
  if (kIntAsFloatTypes.find(spec.type) != std::string_view::npos)
    return format_float(static_cast<double>(v), spec, fmt, type_name);
  require_type(spec, kIntTypes, type_name, fmt);
  if (spec.precision >= 0) fail("Precision not allowed in integer format specifier", fmt);
  if (spec.no_neg_zero) fail("Negative zero coercion (z) not allowed in integer format specifier", fmt);
  apply_zero_flag(spec, '>');
  if (spec.type == 'c') {
    if (spec.sign) fail("Sign not allowed with integer format specifier 'c'", fmt);
    if (spec.alternate) fail("Alternate form (#) not allowed with integer format specifier 'c'", fmt);
    if (v < 0 || v > 0x10FFFF) fail("%c arg not in range(0x110000)", fmt);
    std::string ch;
    append_utf8(ch, static_cast<std::uint32_t>(v));
    return finish_number(spec, false, "", "", ch);
  }
  bool negative = v < 0;
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  int base = 10;
  std::string prefix;
  switch (spec.type) {
    case 'b':
      base = 2;
      prefix = "0b";
      break;
    case 'o':
      base = 8;
      prefix = "0o";
      break;
    case 'x':
      base = 16;
      prefix = "0x";
      break;
    case 'X':
      base = 16;
      prefix = "0X";
      break;
    default:
      break;
  }
  if (!spec.alternate) prefix.clear();
  return finish_number(spec, negative, prefix, to_base(mag, base, spec.type == 'X'), "");
}

std::string format_text(const std::string& s, Spec spec, std::string_view fmt) {
  require_type(spec, kTextTypes, "str", fmt);
  if (spec.sign) fail("Sign not allowed in string format specifier", fmt);
  if (spec.no_neg_zero) fail("Negative zero coercion (z) not allowed in format specifier", fmt);
  if (spec.alternate) fail("Alternate form (#) not allowed in string format specifier", fmt);
  if (spec.align == '=') fail("'=' alignment not allowed in string format specifier", fmt);
  if (spec.grouping) fail(std::string("Cannot specify '") + spec.grouping + "' with 's'.", fmt);
  apply_zero_flag(spec, '<');
  std::string_view body = s;
  if (spec.precision >= 0) body = char_prefix(body, static_cast<std::size_t>(spec.precision));
  return pad(spec, "", std::string(body));
}

std::string format_value(const Value& v, std::string_view spec_text, std::string_view fmt) {
  if (spec_text.empty()) return py_str(v);
  if (v.is_none()) fail("unsupported format string passed to NoneType.__format__", fmt);
  Spec spec = parse_spec(spec_text, fmt);
  if (v.is_text()) return format_text(v.as_text(), spec, fmt);
  if (v.is_bool()) return format_int(v.as_bool() ? 1 : 0, spec, fmt, "bool");
  if (v.is_int()) return format_int(v.as_int(), spec, fmt, "int");
  return format_float(v.as_float(), spec, fmt, "float");
}

// ---------------------------------------------------------------------------
// repr() and ascii() of a text.

// The next character of s at i as a code point, or nullopt (and one byte)
// where s holds no valid UTF-8.
std::optional<std::uint32_t> next_code_point(std::string_view s, std::size_t& i) {
  const auto u = static_cast<unsigned char>(s[i]);
  const std::size_t len = utf8_len(u);
  if (len == 1 || i + len > s.size()) {
    ++i;
    if (u < 0x80) return u;
    return std::nullopt;
  }
  std::uint32_t cp = u & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

// The characters repr() escapes beyond ASCII: C1 controls, spaces other than
// " ", format characters (bidirectional overrides, zero-width characters),
// line and paragraph separators, private use.
bool is_printable(std::uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
  static constexpr std::uint32_t kHidden[][2] = {
      {0x80, 0xA0},     {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
      {0x70F, 0x70F},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F}, {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF}, {0x110BD, 0x110BD}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const auto& r : kHidden)
    if (cp >= r[0] && cp <= r[1]) return false;
  return true;
}

void append_escape(std::string& out, std::uint32_t cp) {
  static constexpr char hex[] = "0123456789abcdef";
  int digits = 2;
  if (cp > 0xFFFF) {
    out += "\\U";
    digits = 8;
  } else if (cp > 0xFF) {
    out += "\\u";
    digits = 4;
  } else {
    out += "\\x";
  }
  for (int k = digits - 1; k >= 0; --k) out += hex[(cp >> (4 * k)) & 0xF];
}

// ---------------------------------------------------------------------------
// The format text: literal text, "{{", "}}", and fields
//   "{" [index] ["!" conversion] [":" spec] "}"
// where the format spec may itself hold fields ("{0:{1}}").

class Formatter {
 public:
  Formatter(std::string_view fmt, const std::vector<Value>& args) : fmt_(fmt), args_(args) {}

  std::string run() { return render(fmt_, 2); }

 private:
  std::string render(std::string_view text, int depth) {
    if (depth <= 0) fail("Max string recursion exceeded", fmt_);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '}') {
        if (i + 1 < text.size() && text[i + 1] == '}') {
          out += '}';
          i += 2;
          continue;
        }
        fail("Single '}' encountered", fmt_);
      }
      if (c != '{') {
        out += c;
        ++i;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '{') {
        out += '{';
        i += 2;
        continue;
      }
      // Find the closing brace, allowing nested fields in the format spec.
      std::size_t j = i + 1;
      int level = 1;
      while (j < text.size()) {
        if (text[j] == '{') ++level;
        if (text[j] == '}' && --level == 0) break;
        ++j;
      }
      if (j >= text.size()) {
        if (i + 1 >= text.size()) fail("Single '{' encountered", fmt_);
        fail("expected '}' before end of string", fmt_);
      }
      out += field(text.substr(i + 1, j - i - 1), depth);
      i = j + 1;
    }
    return out;
  }

  std::string field(std::string_view body, int depth) {
    std::size_t colon = body.find(':');
    std::size_t bang = body.find('!');
    std::size_t name_end = std::min(colon, bang);
    std::string_view name = body.substr(0, std::min(name_end, body.size()));
    char conversion = '\0';
    std::string_view spec;
    if (bang < colon) {
      std::string_view after = body.substr(bang + 1);
      if (after.empty()) fail("end of string while looking for conversion specifier", fmt_);
      conversion = after[0];
      if (after.size() > 1 && after[1] != ':') fail("expected ':' after conversion specifier", fmt_);
      if (after.size() > 1) spec = after.substr(2);
    } else if (colon != std::string_view::npos) {
      spec = body.substr(colon + 1);
    }
    const Value& v = args_.at(index(name));
    std::string formatted_spec;
    if (spec.find('{') != std::string_view::npos) {
      formatted_spec = render(spec, depth - 1);
      spec = formatted_spec;
    }
    switch (conversion) {
      case '\0':
        return format_value(v, spec, fmt_);
      case 's':
        return format_value(Value(py_str(v)), spec, fmt_);
      case 'r':
      case 'a':
        return format_value(Value(v.is_text() ? py_repr(v.as_text(), conversion == 'a') : py_str(v)), spec,
                            fmt_);
      default:
        fail(std::string("Unknown conversion specifier ") + conversion, fmt_);
    }
  }

  std::size_t index(std::string_view name) {
    std::size_t idx = 0;
    if (name.empty()) {
      if (manual_) fail("cannot switch from numbered fields to automatic field numbering", fmt_);
      automatic_ = true;
      idx = next_++;
    } else {
      for (char c : name)
        if (c < '0' || c > '9') fail("Unknown field name '" + std::string(name) + "'", fmt_);
      if (automatic_) fail("cannot switch from automatic field numbering to numbered fields", fmt_);
      manual_ = true;
      auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), idx);
      if (ec != std::errc()) fail("Too many decimal digits in format string", fmt_);
    }
    if (idx >= args_.size())
      fail("Replacement index " + std::to_string(idx) + " out of range for " + std::to_string(args_.size()) +
               " argument(s)",
           fmt_);
    return idx;
  }

  std::string_view fmt_;
  const std::vector<Value>& args_;
  bool automatic_ = false;
  bool manual_ = false;
  std::size_t next_ = 0;
};

}  // namespace

std::string pyformat(std::string_view fmt, const std::vector<Value>& args) {
  return Formatter(fmt, args).run();
}

std::string py_float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string body =
      layout_general(scientific_digits(std::fabs(d), std::nullopt), 'r', 0, true, false, false);
  return std::signbit(d) ? "-" + body : body;
}

std::string py_repr(std::string_view s, bool ascii_only) {
  const char quote =
      (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const std::optional<std::uint32_t> cp = next_code_point(s, i);
    if (!cp) {
      // No character at all: the byte is shown as it is.
      append_escape(out, static_cast<unsigned char>(s[start]));
    } else if (*cp == static_cast<unsigned char>(quote) || *cp == '\\') {
      out += '\\';
      out += static_cast<char>(*cp);
    } else if (*cp == '\n') {
      out += "\\n";
    } else if (*cp == '\r') {
      out += "\\r";
    } else if (*cp == '\t') {
      out += "\\t";
    } else if (!is_printable(*cp) || (ascii_only && *cp >= 0x80)) {
      append_escape(out, *cp);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += quote;
  return out;
}

std::string py_str(const Value& v) {
  if (v.is_none()) return "None";
  if (v.is_bool()) return v.as_bool() ? "True" : "False";
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_float()) return py_float_repr(v.as_float());
  return v.as_text();
}

}  // namespace qz
