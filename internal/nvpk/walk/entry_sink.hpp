// What the walk hands on of each entry that passed every entry rule, for a
// caller that writes the package again (norva-repack): the entry as the
// rules judged it, and its data through the tar reader. The walk calls it
// in archive order, between the rules and the next header, so that the
// caller sees exactly what an inspection accepts, in the same pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace nvpk {

struct PassedEntry {
    std::string_view path;          // the cleaned entry path; a directory's without its trailing "/"
    bool directory = false;         // else a regular file
    std::uint32_t permissions = 0;  // the mode's permission bits (07777; set-ID bits never pass)
    std::int64_t size = 0;          // the declared size, a sparse file's expanded one; 0 for a directory
};

// The entry's data: exactly its declared size, a sparse file's holes as
// zeros. A failure of the reader comes back as the walk reports it
// ("read archive: ..."), and the walk ends with it.
class EntryData {
public:
    virtual ~EntryData() = default;
    // Up to out.size() bytes; 0 once every byte of the entry was read.
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class EntrySink {
public:
    virtual ~EntrySink() = default;
    // A failure ends the walk and is its outcome; data left unread is
    // passed over as without a sink.
    virtual Status entry(const PassedEntry& entry, EntryData& data) = 0;
};

}  // namespace nvpk
