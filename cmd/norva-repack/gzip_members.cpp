#include "gzip_members.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <new>

#include "output_errors.hpp"

namespace repack {

namespace {

// ID1 ID2, deflate, no flags, time 0, no extra flags, "Unix" as gzip -n
// writes it: no name, comment or time of the upload reaches the package.
constexpr std::array<std::uint8_t, 10> memberHeader = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

void putLittleEndian(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

GzipMembers::GzipMembers(ByteSink& out)
    : out_(out), compressor_(libdeflate_alloc_compressor(compressionLevel), libdeflate_free_compressor) {
    // libdeflate fails only when its allocation does: memory ran out, as
    // for any other allocation of the run.
    if (!compressor_) throw std::bad_alloc();
    input_.reserve(memberInput);
    output_.resize(memberHeader.size() + libdeflate_deflate_compress_bound(compressor_.get(), memberInput) + 8);
}

GzipMembers::~GzipMembers() = default;

nvpk::Status GzipMembers::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), memberInput - input_.size());
        input_.insert(input_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (input_.size() == memberInput) {
            if (auto ok = compressMember(); !ok) return ok;
        }
    }
    return {};
}

nvpk::Status GzipMembers::finish() { return input_.empty() ? nvpk::Status{} : compressMember(); }

nvpk::Status GzipMembers::compressMember() {
    std::copy(memberHeader.begin(), memberHeader.end(), output_.begin());
    std::uint8_t* body = output_.data() + memberHeader.size();
    const std::size_t room = output_.size() - memberHeader.size() - 8;
    // The bound holds for any input: compression never fails here.
    const std::size_t compressed =
        libdeflate_deflate_compress(compressor_.get(), input_.data(), input_.size(), body, room);
    if (compressed == 0) return nvpk::fail(outputError("compress: libdeflate found no room within its own bound"));
    putLittleEndian(body + compressed, libdeflate_crc32(0, input_.data(), input_.size()));
    putLittleEndian(body + compressed + 4, static_cast<std::uint32_t>(input_.size()));
    input_.clear();
    return out_.write(std::span(output_.data(), memberHeader.size() + compressed + 8));
}

}  // namespace repack
