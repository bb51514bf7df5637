// The repacker: the walk's sink that keeps each passed entry's data in a
// spool, in archive order, with a small index in memory; and, once the
// walk and the manifest have passed, the canonical package written from
// them: manifest.json first, then every other entry in byte order of its
// path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_sink.hpp"
#include "walk/entry_sink.hpp"

namespace repack {

class Repacker final : public nvpk::EntrySink {
public:
    explicit Repacker(Spool& spool);

    nvpk::Status entry(const nvpk::PassedEntry& entry, nvpk::EntryData& data) override;

    // The canonical package of every entry handed in, gzip-compressed.
    nvpk::Status write(ByteSink& out);

private:
    struct Kept {
        std::string path;
        bool directory;
        std::uint32_t permissions;
        std::uint64_t size;
        std::uint64_t offset;  // of its data in the spool
    };

    Spool& spool_;
    std::vector<Kept> index_;
    std::uint64_t spooled_ = 0;
    std::vector<std::uint8_t> chunk_;  // data on its way in and out
};

}  // namespace repack
