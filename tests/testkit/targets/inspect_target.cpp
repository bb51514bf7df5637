// The whole inspection over arbitrary package bytes: it ends in one
// well-formed failure message, or in counts within the limits and a report
// that reads back to the manifest. Read in short pieces of varying size,
// the same bytes give the very same outcome.
#include <algorithm>
#include <string>

#include "base/limits.hpp"
#include "testkit/fuzz_support.hpp"
#include "walk/inspect.hpp"

namespace nvpk::fuzz {

namespace {

// Hands out the package in reads of 1 to 1024 bytes, sizes varying from
// read to read, as a pipe or a slow disk might.
class ShortReads final : public ByteSource {
public:
    explicit ShortReads(Input data) noexcept : data_(data) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t step = 1 + (reads_++ * 7919 + data_.size()) % 1024;
        const std::size_t n = std::min({out.size(), step, data_.size()});
        std::copy_n(data_.begin(), n, out.begin());
        data_ = data_.subspan(n);
        return n;
    }

private:
    Input data_;
    std::size_t reads_ = 0;
};

}  // namespace

void inspectTarget(Input in) {
    MemorySource package(in);
    const auto inspection = inspectSource(package);
    if (!inspection) {
        checkMessage(inspection.error());
    } else {
        require(inspection->Files >= 1 && inspection->Files <= maxEntries, "the entry count is within its limit");
        require(inspection->Bytes >= 0 && inspection->Bytes <= maxExpandedSize,
                "the size total is within its limit");
        checkReport(*inspection);
    }

    ShortReads pieces(in);
    const std::string whole = outcomeText(inspection);
    const std::string inPieces = outcomeText(inspectSource(pieces));
    require(whole == inPieces, "short reads give the same outcome", whole + "\n" + inPieces);
}

}  // namespace nvpk::fuzz
