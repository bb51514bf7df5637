#include "testkit/zlib_inflate.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <zlib.h>

namespace nvpk {
namespace {

// zlib keeps its own copy of the last 32 KiB of output, so the history at the
// front of the window is not read here. zlib allocates its state, and can
// fail to: the engine it stands in for cannot, so there is no verdict to
// compare and the test ends there.
class ZlibInflateEngine final : public InflateEngine {
public:
    ZlibInflateEngine() noexcept {
        if (::inflateInit2(&z_, -MAX_WBITS) != Z_OK) std::abort();
    }
    ~ZlibInflateEngine() override { ::inflateEnd(&z_); }
    ZlibInflateEngine(const ZlibInflateEngine&) = delete;
    ZlibInflateEngine& operator=(const ZlibInflateEngine&) = delete;

    void reset() override { ::inflateReset(&z_); }

    InflateStep inflate(std::span<const std::uint8_t> in, bool /*inputEnded*/, std::span<std::uint8_t> window,
                        std::size_t pos) override {
        // zlib counts in 32-bit units; a shorter call just returns earlier.
        const auto inSize = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
        const auto outSize = static_cast<uInt>(std::min<std::size_t>(window.size() - pos, UINT_MAX));
        // zlib never writes through next_in; its API just lacks the const.
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = inSize;
        z_.next_out = window.data() + pos;
        z_.avail_out = outSize;

        const int rc = ::inflate(&z_, Z_NO_FLUSH);
        InflateStatus status = InflateStatus::corrupt;  // Z_DATA_ERROR; zlib refuses the data
        switch (rc) {
            case Z_STREAM_END:
                status = InflateStatus::memberEnd;
                break;
            case Z_MEM_ERROR:
                std::abort();
            case Z_OK:
            case Z_BUF_ERROR:
                // zlib stops short of the end only when it has run out of
                // room or of input.
                status = z_.avail_out == 0 ? InflateStatus::outputFull : InflateStatus::needInput;
                break;
        }
        return {inSize - z_.avail_in, outSize - z_.avail_out, status};
    }

private:
    z_stream z_{};
};

}  // namespace

std::unique_ptr<InflateEngine> makeZlibInflateEngine() { return std::make_unique<ZlibInflateEngine>(); }

}  // namespace nvpk
