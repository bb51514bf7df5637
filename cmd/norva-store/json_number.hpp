// Numbers of the report: the shortest decimal that reads back as the same
// double, in positional notation for magnitudes in [1e-6, 1e21) and zero,
// otherwise as d[.ddd]e±x.
#pragma once

#include <string>

namespace cli {

void appendJsonNumber(std::string& out, double value);

}  // namespace cli
