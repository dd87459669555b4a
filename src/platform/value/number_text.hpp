#pragma once
// Texts of floating-point numbers. Both start from the shortest digits that read back to the same double.
#include <string>

namespace value {

// The shortest general notation: exponent form when the decimal exponent is below -4 or at least 6,
// with a sign and at least two exponent digits (1e+06, 1.234567e+06, 1e-05, 0.0001, 8443).
std::string shortest_general(double d);

// The way a browser prints a number: plain digits from 1e-6 up to below 1e21, exponent form outside
// (1e+21, 1e-7); whole numbers without a fraction; -0 as 0. Not for NaN or infinity.
std::string script_number(double d);

}  // namespace value
