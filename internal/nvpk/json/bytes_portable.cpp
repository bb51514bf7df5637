// Processor families without a vector search of their own: a byte at a time.
#include "json/bytes.hpp"

namespace nvpk::json::detail {

template <StringStop Stop>
const char* findStringStop(const char* p, const char* end) noexcept {
    while (p != end && !endsStringRun<Stop>(static_cast<std::uint8_t>(*p))) ++p;
    return p;
}

template const char* findStringStop<StringStop::scan>(const char*, const char*) noexcept;
template const char* findStringStop<StringStop::decode>(const char*, const char*) noexcept;

}  // namespace nvpk::json::detail
