/*
 * Turns an engine kind into a newly made inflate engine, with zlib also serving a value outside
 * the two cases.
 */
#include "inflate_engine.hpp"

#include "inflate_fast.hpp"
#include "inflate_zlib.hpp"

namespace nvpk {

std::unique_ptr<InflateEngine> makeInflateEngine(InflateEngineKind kind) {
    switch (kind) {
        case InflateEngineKind::fast:
            return makeFastInflateEngine();
        case InflateEngineKind::zlib:
            return makeZlibInflateEngine();
    }
    return makeZlibInflateEngine();
}

}  // namespace nvpk
