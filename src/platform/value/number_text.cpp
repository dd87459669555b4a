/*
 * Turns a double into text in two notations. shortest_digits first reduces the value to its
 * shortest round-trip digit string and decimal exponent with std::to_chars. The two public
 * functions then choose between exponent_form and plain_form by that exponent, and both only lay
 * out those same digits.
 */
#include "platform/value/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace value {
namespace {

struct Digits {
  bool negative = false;
  std::string digits;  // significant digits without a point, no leading zeros
  int exponent = 0;    // decimal exponent of the first digit
};

// With scientific format and no precision, to_chars writes the shortest digits that read back to
// d: 1234.5 gives "1.2345e+03", so the digits are "12345" and the exponent is 3.
Digits shortest_digits(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Digits out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') out.digits.push_back(c);
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string exponent_form(const Digits& d, int min_exponent_digits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  std::string exp = std::to_string(std::abs(d.exponent));
  // Pads the exponent to the minimum width: exponent 6 with width 2 gives "e+06", while exponent
  // 21 with width 1 gives "e+21".
  if (static_cast<int>(exp.size()) < min_exponent_digits) exp.insert(0, min_exponent_digits - exp.size(), '0');
  return out + exp;
}

std::string plain_form(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  int point = d.exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(d.digits.size());
  // 0.0001 has exponent -4, so point is -3 and the text is "0.0001". 1500 has digits "15" and
  // point 4, giving "15" plus two zeros. 12.5 splits "125" after two digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= count) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string shortest_general(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  Digits digits = shortest_digits(d);
  if (digits.exponent < -4 || digits.exponent >= 6) return exponent_form(digits, 2);
  return plain_form(digits);
}

std::string script_number(double d) {
  // This also catches -0, which would otherwise keep its sign through shortest_digits.
  if (d == 0) return "0";
  Digits digits = shortest_digits(d);
  if (digits.exponent < -6 || digits.exponent >= 21) return exponent_form(digits, 1);
  return plain_form(digits);
}

}  // namespace value
