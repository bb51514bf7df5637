#include "base/path.hpp"

namespace nvpk {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::string out;
    out.reserve(path.size());
    if (rooted) out.push_back('/');
    // Elements of `out` at or before this offset are not removable by "..":
    // the root, or leading ".." elements of a relative path.
    std::size_t floor = out.size();

    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view elem = path.substr(i, end - i);
        i = end;

        if (elem == ".") continue;
        if (elem == "..") {
            if (out.size() > floor) {
                // Remove the last element and the "/" that joined it.
                std::size_t cut = out.size();
                while (cut > floor && out[cut - 1] != '/') --cut;
                if (cut > floor) --cut;  // the joining slash
                out.resize(cut);
            } else if (!rooted) {
                if (!out.empty()) out.push_back('/');
                out.append("..");
                floor = out.size();
            }
            continue;
        }
        if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
        out.append(elem);
    }
    if (out.empty()) return ".";
    return out;
}

}  // namespace nvpk
