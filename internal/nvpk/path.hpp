// Entry paths: lexical cleaning and the entry-name rule.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace nvpk {

// Lexical cleaning of a slash-separated path; never fails, touches nothing.
std::string cleanPath(std::string_view path);

// The entry-name rule: the entry path for an acceptable archive name, or
// "unsafe path %q" with the name as the archive gave it.
Result<std::string> safeName(std::string_view name);

}  // namespace nvpk
