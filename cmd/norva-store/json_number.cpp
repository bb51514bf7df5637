/*
 * Takes the shortest digits and the exponent from to_chars, then lays them out again by magnitude:
 * 1500 arrives as 1.5e+03, becomes digits 15 with exponent 3, and is written as 1500.
 */
#include "json_number.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace cli {

void appendJsonNumber(std::string& out, double value) {
    // Negative zero also equals 0, so only the sign bit tells them apart.
    if (value == 0) {
        out.append(std::signbit(value) ? "-0" : "0");
        return;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a double
    std::string_view text(buf, end);
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    digits.push_back(text[0]);
    if (e > 1) digits.append(text.substr(2, e - 2));  // skip the point
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);

    const double magnitude = std::fabs(value);
    if (magnitude < 1e21 && magnitude >= 1e-6) {
        const int n = static_cast<int>(digits.size());
        if (exponent >= 0) {
            if (n - 1 <= exponent) {
                out.append(digits).append(static_cast<std::size_t>(exponent - (n - 1)), '0');
            } else {
                // 12.5 has digits 125 and exponent 1: two digits go before the point.
                out.append(digits, 0, static_cast<std::size_t>(exponent + 1)).push_back('.');
                out.append(digits, static_cast<std::size_t>(exponent + 1));
            }
        } else {
            // 0.00015 has exponent -4: three zeros, then 15.
            out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    // to_string drops to_chars' zero padding: e-07 becomes e-7.
    out.append(std::to_string(exponent < 0 ? -exponent : exponent));
}

}  // namespace cli
