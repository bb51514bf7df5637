#include "testkit/zlib_inflate.hpp"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace nvpk {
namespace {

// zlib keeps its own copy of the last 32 KiB of output, so the history at the
// front of the window is not read here.
class ZlibInflateEngine final : public InflateEngine {
public:
    ZlibInflateEngine() noexcept { initResult_ = ::inflateInit2(&z_, -MAX_WBITS); }
    ~ZlibInflateEngine() override {
        if (initResult_ == Z_OK) ::inflateEnd(&z_);
    }
    ZlibInflateEngine(const ZlibInflateEngine&) = delete;
    ZlibInflateEngine& operator=(const ZlibInflateEngine&) = delete;

    void reset() override {
        if (initResult_ == Z_OK) ::inflateReset(&z_);
    }

    InflateStep inflate(std::span<const std::uint8_t> in, bool /*inputEnded*/, std::span<std::uint8_t> window,
                        std::size_t pos) override {
        if (initResult_ != Z_OK) return {0, 0, statusOf(initResult_)};

        // zlib counts in 32-bit units; a shorter call just returns earlier.
        const auto inSize = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
        const auto outSize = static_cast<uInt>(std::min<std::size_t>(window.size() - pos, UINT_MAX));
        // zlib never writes through next_in; its API just lacks the const.
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = inSize;
        z_.next_out = window.data() + pos;
        z_.avail_out = outSize;

        const int rc = ::inflate(&z_, Z_NO_FLUSH);
        InflateStatus status = statusOf(rc);
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
            // zlib stops short of the end only when it has run out of room
            // or of input.
            status = z_.avail_out == 0 ? InflateStatus::outputFull : InflateStatus::needInput;
        }
        return {inSize - z_.avail_in, outSize - z_.avail_out, status};
    }

private:
    static InflateStatus statusOf(int rc) noexcept {
        switch (rc) {
            case Z_STREAM_END:
                return InflateStatus::memberEnd;
            case Z_MEM_ERROR:
                return InflateStatus::outOfMemory;
            default:
                return InflateStatus::corrupt;  // Z_DATA_ERROR; zlib refuses the data
        }
    }

    z_stream z_{};
    int initResult_;
};

}  // namespace

std::unique_ptr<InflateEngine> makeZlibInflateEngine() { return std::make_unique<ZlibInflateEngine>(); }

}  // namespace nvpk
