// SHA-256 (FIPS 180-4), small and unhurried: the differential test hashes
// entry data with it to compare what the tar reader reads with what
// extractors write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nvpk::testkit {

class Sha256 {
public:
    Sha256() noexcept;
    void update(std::span<const std::uint8_t> bytes) noexcept;
    void update(std::string_view bytes) noexcept;
    // The digest; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish() noexcept;
    // The digest in lower-case hexadecimal.
    std::string finishHex();

private:
    void compress(const std::uint8_t* block) noexcept;

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes hashed so far
};

std::string sha256Hex(std::string_view bytes);

}  // namespace nvpk::testkit
