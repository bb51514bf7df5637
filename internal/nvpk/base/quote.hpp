// Quoting of text that comes from a package, so that no raw control byte or
// malformed UTF-8 ever reaches a terminal: a double-quoted literal with
// escapes.
#pragma once

#include <string>
#include <string_view>

namespace nvpk {

std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

// An overlong text cut to what recognises it: its first 64 bytes quoted,
// then "..." when there was more. The rest would only flood the line.
std::string quoteStart(std::string_view text);

}  // namespace nvpk
