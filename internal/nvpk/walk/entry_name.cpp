/*
 * Accepts an archive name only if cleaning leaves it unchanged, apart from one trailing slash, so
 * that an irregular name is refused and not repaired.
 */
#include "walk/entry_name.hpp"

#include "base/path.hpp"
#include "walk/messages.hpp"

namespace nvpk {

Result<std::string> safeName(std::string_view name) {
    auto unsafe = [&] { return fail(walk_errors::unsafePath(name)); };
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return unsafe();
    std::string_view trimmed = name;
    // The name "/" was refused above, so trimmed cannot become empty.
    if (trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string cleaned = cleanPath(trimmed);
    if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../") || cleaned != trimmed) return unsafe();
    return cleaned;
}

}  // namespace nvpk
