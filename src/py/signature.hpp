// Parameter records read from text signatures. Every entry point is declared
// with the text signature interpreters show for it (`__text_signature__`,
// entry_points.hpp); its `Params` (Python name, parameter names, required
// count, defaults) is read from that text at compile time, so the two cannot
// disagree. A signature this reader does not understand stops the compilation
// (the call of `malformed_signature` is not a constant expression).
//
// The grammar: `name(p, ...)` where a parameter is `$self` (first; methods),
// `*args` (surplus positional arguments; after it at most one keyword-only
// parameter), `name` (required) or `name=default`. A default is None, `...`
// (the entry point chooses the value), True, False, a decimal number or a
// quoted text without escapes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trevask {

// A parameter's default as its text signature states it.
struct Default {
  enum class Kind : std::uint8_t {
    required,  // none (a required parameter)
    unstated,  // `...`
    none,      // None
    number,    // `integer` when written without a point or an exponent
    truth,     // True (number 1) or False (number 0)
    text,
  };
  Kind kind = Kind::required;
  bool integer = false;
  double number = 0.0;
  std::string_view text;
};

struct Params {
  static constexpr int kMax = 8;
  const char* fname = nullptr;            // function or method name ("__new__" for a constructor)
  std::array<const char*, kMax> names{};  // the positional parameters, then the keyword-only one
  std::array<Default, kMax> defaults{};   // by the same index
  std::uint8_t npos = 0;   // positional parameters (every one may also be given by keyword)
  std::uint8_t nreq = 0;   // the first nreq are required
  const char* cls = nullptr;     // class name for methods and constructors
  bool varargs = false;          // collects surplus positional arguments (*args)
  const char* kwonly = nullptr;  // one keyword-only parameter (index npos), never required

  std::string full_name() const;
};

// Not constexpr: reached only for a signature that cannot be read.
void malformed_signature(const char* why);

namespace signature {

constexpr bool name_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool is_name(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!name_char(c)) return false;
  return true;
}

// The signature's characters with a NUL in place of every '(', ',', '=' and
// ')' outside quotes: each name in it ends there, a C string.
template <std::size_t N>
consteval std::array<char, N> name_text(const char (&sig)[N]) {
  std::array<char, N> t{};
  bool quoted = false;
  for (std::size_t i = 0; i < N; ++i) {
    const char c = sig[i];
    if (c == '"') quoted = !quoted;
    const bool cut = !quoted && (c == '(' || c == ',' || c == '=' || c == ')');
    t[i] = cut ? '\0' : c;
  }
  return t;
}

// A decimal literal read exactly: at most 15 significant digits and a power
// of ten within ±22, so both factors are exact doubles and the one product
// or quotient is correctly rounded (the interpreter's float() of the text).
consteval double decimal(std::string_view s, bool& integer) {
  std::size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  int count = 0, exponent = 0;
  integer = true;
  auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  for (; digit(i); ++i, ++count) digits = digits * 10 + static_cast<std::uint64_t>(s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    integer = false;
    for (++i; digit(i); ++i, ++count, --exponent) digits = digits * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  if (count == 0 || count > 15) malformed_signature("a default that is not a number this reader takes");
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integer = false;
    ++i;
    const bool down = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digit(i)) malformed_signature("an exponent without digits");
    int e = 0;
    for (; digit(i) && e < 100; ++i) e = e * 10 + (s[i] - '0');
    exponent += down ? -e : e;
  }
  if (i != s.size() || exponent < -22 || exponent > 22)
    malformed_signature("a default that is not a number this reader takes");
  double power = 1.0;
  for (int k = 0; k < (exponent < 0 ? -exponent : exponent); ++k) power *= 10.0;
  const double v = exponent < 0 ? static_cast<double>(digits) / power : static_cast<double>(digits) * power;
  return negative ? -v : v;
}

consteval Default default_of(std::string_view v) {
  Default d;
  if (v == "None") {
    d.kind = Default::Kind::none;
  } else if (v == "...") {
    d.kind = Default::Kind::unstated;
  } else if (v == "True" || v == "False") {
    d.kind = Default::Kind::truth;
    d.number = v == "True" ? 1.0 : 0.0;
  } else if (!v.empty() && v[0] == '"') {
    if (v.size() < 2 || v.back() != '"') malformed_signature("an unterminated text");
    d.kind = Default::Kind::text;
    d.text = v.substr(1, v.size() - 2);
    for (char c : d.text)
      if (c == '"' || c == '\\') malformed_signature("a text with a quote or an escape");
  } else {
    d.kind = Default::Kind::number;
    d.number = decimal(v, d.integer);
  }
  return d;
}

// The record of `sig`, its names pointing into `text` (name_text(sig)). A
// method's record names its class `cls`; a constructor's signature is its
// class's (`ndarray(data)`), the record that of `<class>.__new__`.
consteval Params read(std::string_view sig, const char* text, const char* cls, bool constructor = false) {
  Params p;
  const std::size_t open = sig.find('(');
  if (open == std::string_view::npos || !is_name(sig.substr(0, open)) || sig.back() != ')')
    malformed_signature("not of the form name(...)");
  p.fname = constructor ? "__new__" : text;
  p.cls = constructor ? text : cls;
  const std::size_t end = sig.size() - 1;
  std::size_t at = open + 1;
  bool first = true;
  while (at < end) {
    if (!first) {
      if (sig.substr(at, 2) != ", ") malformed_signature("parameters not separated by \", \"");
      at += 2;
    }
    std::size_t stop = at;
    for (bool quoted = false; stop < end && (quoted || sig[stop] != ','); ++stop)
      if (sig[stop] == '"') quoted = !quoted;
    const std::string_view item = sig.substr(at, stop - at);
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const Default d = eq == std::string_view::npos ? Default{} : default_of(item.substr(eq + 1));
    if (item.empty()) {
      malformed_signature("an empty parameter");
    } else if (item == "$self") {
      if (!first || cls == nullptr) malformed_signature("$self not first, or outside a class");
    } else if (item[0] == '*') {
      if (p.varargs || !is_name(item.substr(1))) malformed_signature("a second or misnamed *args");
      p.varargs = true;
    } else if (!is_name(name)) {
      malformed_signature("a parameter name that is not a name");
    } else if (p.npos + 1 >= Params::kMax) {
      malformed_signature("more parameters than Params holds");
    } else if (p.varargs) {
      if (p.kwonly || d.kind == Default::Kind::required)
        malformed_signature("a second or required keyword-only parameter");
      p.kwonly = text + at;
      p.names[p.npos] = p.kwonly;
      p.defaults[p.npos] = d;
    } else {
      if (d.kind == Default::Kind::required && p.nreq++ != p.npos)
        malformed_signature("a required parameter after an optional one");
      p.names[p.npos] = text + at;
      p.defaults[p.npos] = d;
      ++p.npos;
    }
    first = false;
    at = stop;
  }
  if (cls != nullptr && !constructor && (first || sig.substr(open + 1, 5) != "$self"))
    malformed_signature("a method without $self");
  return p;
}

// Whether the entry point of `sig` takes arguments (besides self): the form
// of its C++ declaration and of its registration.
consteval bool takes_arguments(std::string_view sig) {
  std::string_view inner = sig.substr(sig.find('(') + 1);
  inner.remove_suffix(1);
  if (inner.starts_with("$self")) inner.remove_prefix(5);
  if (inner.starts_with(", ")) inner.remove_prefix(2);
  return !inner.empty();
}

}  // namespace signature
}  // namespace trevask
