// The tar reader: entry headers in archive order over a decompressed
// stream, for the ustar, pax, GNU and old header layouts. Unread data and
// padding are skipped by reading through; nothing is read after a complete
// end-of-archive marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/chunk_stream.hpp"
#include "base/error.hpp"
#include "tar/errors.hpp"
#include "tar/header.hpp"

namespace nvpk {

struct TarHeader {
    std::uint8_t kind = 0;  // the kind byte, after the metadata and old-kind rules
    std::string name;       // the final name: prefix, pax "path", GNU long name
    std::int64_t size = 0;  // the declared size (a sparse file's expanded size)
    std::int64_t mode = 0;  // the mode field, whole
    // The entry's pax records give it a file capability: a non-empty
    // security.capability attribute in either spelling.
    bool fileCapability = false;
    // The entry's pax records carry an extended attribute, an ACL or file
    // flags, which extractors restore (any value, an empty one included).
    bool extendedAttributes = false;
};

class TarReader {
public:
    explicit TarReader(ChunkStream& in);
    ~TarReader();
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // The next entry header. The end of the archive is an error of kind
    // endOfInput; any other failure sticks.
    Result<TarHeader> next();

    // Reads the current entry's data (a sparse file reads expanded);
    // 0 at the end of the data, and after the end of the archive. The
    // stream's failures come back unchanged, and stick as next()'s do.
    Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nvpk
