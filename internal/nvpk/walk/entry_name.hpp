// The entry-name rule.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nvpk {

// The entry path for an acceptable archive name: non-empty elements joined
// by single "/", none "." or "..", no "\" anywhere, at most one trailing
// "/" (dropped). Otherwise "unsafe path %q" with the name as the archive
// gave it.
Result<std::string> safeName(std::string_view name);

}  // namespace nvpk
