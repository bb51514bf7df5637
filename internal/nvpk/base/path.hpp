// Lexical cleaning of slash-separated paths.
#pragma once

#include <string>
#include <string_view>

namespace nvpk {

// Lexical cleaning of a slash-separated path; never fails, touches nothing.
std::string cleanPath(std::string_view path);

}  // namespace nvpk
