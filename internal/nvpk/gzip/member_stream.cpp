#include "gzip/member_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "base/limits.hpp"
#include "gzip/crc32.hpp"
#include "gzip/errors.hpp"
#include "gzip/inflate.hpp"

namespace nvpk {

namespace {

// The window keeps deflate's farthest reach of history in front of the
// output; the output area is large enough that sliding (one 32 KiB move) is
// rare, and small enough that new output is still in cache when its CRC-32
// is taken and when the reader looks at it.
constexpr std::size_t historySize = 32 * 1024;
constexpr std::size_t outputAreaSize = 256 * 1024;
constexpr std::size_t windowSize = historySize + outputAreaSize;

// Holds the largest header part read in one piece (a 65535-byte extra field)
// with room to spare, and reads the file in large pieces.
constexpr std::size_t inputSize = 128 * 1024;
// With fewer unread bytes than this the input is topped up before the engine
// runs, so that it rarely stops for input in the middle of a code.
constexpr std::size_t inputLowWater = 4 * 1024;

constexpr std::size_t fixedHeaderSize = 10;
constexpr std::size_t trailerSize = 8;
// Bytes looked at to tell what a file that is not gzip is: a tar header's
// magic lies at 257.
constexpr std::size_t lookaheadSize = 512;
constexpr std::size_t maxHeaderText = asSize(maxGzipHeaderText);

// FLG bits honoured and FTEXT ignored. A reserved bit fails the header:
// gzip -d refuses such a member, so GNU tar extracts nothing and bsdtar
// only the members before it, both exiting 0.
constexpr std::uint8_t flagReserved = 0xe0;
constexpr std::uint8_t flagHeaderCrc = 0x02;
constexpr std::uint8_t flagExtra = 0x04;
constexpr std::uint8_t flagName = 0x08;
constexpr std::uint8_t flagComment = 0x10;

std::uint32_t loadLittleEndian(std::span<const std::uint8_t> bytes) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// The compressed bytes: a buffer refilled from the source, read strictly
// forward. Bytes are taken from the front; refilling moves what is left
// there to the start and reads behind it.
class Input {
public:
    explicit Input(ByteSource& source)
        : source_(source), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(inputSize)) {}

    std::span<const std::uint8_t> unread() const noexcept { return {buffer_.get() + begin_, end_ - begin_}; }
    // The file offset of unread()[0].
    std::uint64_t offset() const noexcept { return offset_; }
    // True once the source has reported the end of its data.
    bool ended() const noexcept { return ended_; }

    void skip(std::size_t n) noexcept {
        begin_ += n;
        offset_ += n;
    }

    // Reads once from the source into the free space behind the unread bytes.
    Status fill() {
        if (ended_) return {};
        if (begin_ != 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == inputSize) return {};  // full: a read of nothing would look like the end
        auto n = source_.read({buffer_.get() + end_, inputSize - end_});
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) ended_ = true;
        end_ += *n;
        return {};
    }

    // Fills until at least n bytes (n <= inputSize) are unread or the source
    // has ended.
    Status ensure(std::size_t n) {
        while (end_ - begin_ < n && !ended_) {
            if (auto s = fill(); !s) return s;
        }
        return {};
    }

private:
    ByteSource& source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
    bool ended_ = false;
};

// Takes the bytes of one member header, keeping the CRC-32 of all of them
// for the optional header CRC.
class HeaderReader {
public:
    explicit HeaderReader(Input& input) noexcept : input_(input) {}

    std::uint32_t crc() const noexcept { return crc_; }

    // The next n bytes, taken; valid until the input is next filled.
    Result<std::span<const std::uint8_t>> take(std::size_t n) {
        if (auto s = input_.ensure(n); !s) return fail(std::move(s.error()));
        if (input_.unread().size() < n) return fail(unexpectedEndError());
        const auto bytes = input_.unread().first(n);
        crc_ = crc32Update(crc_, bytes);
        input_.skip(n);
        return bytes;
    }

    // Skips a zero-terminated text (a name or comment) of bounded length.
    Status skipText(std::string_view what) {
        if (auto s = input_.ensure(maxHeaderText + 1); !s) return s;
        const auto candidates = input_.unread().first(std::min(input_.unread().size(), maxHeaderText + 1));
        const auto zero = std::ranges::find(candidates, std::uint8_t{0});
        if (zero != candidates.end()) {
            const auto text = take(static_cast<std::size_t>(zero - candidates.begin()) + 1);
            return text ? Status{} : fail(text.error());
        }
        if (candidates.size() <= maxHeaderText) return fail(unexpectedEndError());
        return fail(headerTextTooLongError(what));
    }

private:
    Input& input_;
    std::uint32_t crc_ = 0;
};

// The bad-magic failure, told with what the start of the file looks like.
// Only the first member's header can be another format's start; a later
// one is just named bad (whatever the bytes, they are no file's start). The look ahead
// is best effort: a read failure here leaves what was read.
Error badMagic(Input& input, std::span<const std::uint8_t> fixed) {
    if (input.offset() != fixedHeaderSize) return badMagicError({});
    std::array<std::uint8_t, lookaheadSize> head{};
    std::copy(fixed.begin(), fixed.end(), head.begin());  // filling the input moves its bytes
    (void)input.ensure(lookaheadSize - fixedHeaderSize);
    const auto more = input.unread().first(std::min(input.unread().size(), lookaheadSize - fixedHeaderSize));
    std::copy(more.begin(), more.end(), head.begin() + fixedHeaderSize);
    return badMagicError(std::span(head).first(fixedHeaderSize + more.size()));
}

// Reads and checks one member header. endOfInput when the input has no byte
// left at all, so that the end of the file after a trailer is a clean end.
Status readMemberHeader(Input& input) {
    if (auto s = input.ensure(fixedHeaderSize); !s) return s;
    if (input.unread().empty()) return fail(endOfInputError());

    HeaderReader header(input);
    const auto fixed = header.take(fixedHeaderSize);
    if (!fixed) return fail(fixed.error());
    if ((*fixed)[0] != 0x1f || (*fixed)[1] != 0x8b) return fail(badMagic(input, *fixed));
    if ((*fixed)[2] != 8) return fail(unknownMethodError((*fixed)[2]));
    const std::uint8_t flags = (*fixed)[3];
    if (flags & flagReserved) return fail(reservedFlagsError(flags & flagReserved));

    if (flags & flagExtra) {
        const auto length = header.take(2);
        if (!length) return fail(length.error());
        if (auto extra = header.take(loadLittleEndian(*length)); !extra) return fail(extra.error());
    }
    if (flags & flagName) {
        if (auto s = header.skipText("file name"); !s) return s;
    }
    if (flags & flagComment) {
        if (auto s = header.skipText("comment"); !s) return s;
    }
    if (flags & flagHeaderCrc) {
        const std::uint32_t expected = header.crc() & 0xffff;
        const auto stored = header.take(2);
        if (!stored) return fail(stored.error());
        if (loadLittleEndian(*stored) != expected) return fail(headerCrcError());
    }
    return {};
}

// Reads and checks a member trailer: the CRC-32 and the length modulo 2^32
// of the member's output.
Status readTrailer(Input& input, std::uint32_t crc, std::uint32_t length) {
    if (auto s = input.ensure(trailerSize); !s) return s;
    if (input.unread().size() < trailerSize) return fail(unexpectedEndError());
    const auto trailer = input.unread().first(trailerSize);
    if (loadLittleEndian(trailer.first(4)) != crc) return fail(trailerCrcError());
    if (loadLittleEndian(trailer.last(4)) != length) return fail(trailerLengthError());
    input.skip(trailerSize);
    return {};
}

// Zero bytes after a member's trailer: padding (bsdtar fills its output to
// a 10240-byte block), which must run to the end of the file. Python's
// gzip skips zeros and reads on into a member after them, gzip(1) stops:
// so nothing but the end may follow. endOfInput when the padding ends the
// file; nothing is taken when the next byte is not zero.
Status skipZeroPadding(Input& input) {
    if (auto s = input.ensure(1); !s) return s;
    if (input.unread().empty() || input.unread()[0] != 0) return {};
    std::uint64_t zeros = 0;
    for (;;) {
        const auto bytes = input.unread();
        if (bytes.empty()) return fail(endOfInputError());
        if (std::ranges::any_of(bytes, [](std::uint8_t b) { return b != 0; })) return fail(dataAfterPaddingError());
        zeros += bytes.size();
        if (zeros > asUnsigned(maxTrailingZeros)) return fail(paddingTooLongError());
        input.skip(bytes.size());
        if (auto s = input.fill(); !s) return s;
    }
}

}  // namespace

struct GzipStream::State {
    State(ByteSource& source, std::unique_ptr<InflateEngine> inflateEngine)
        : input(source),
          engine(std::move(inflateEngine)),
          window(std::make_unique_for_overwrite<std::uint8_t[]>(windowSize)) {}

    Input input;
    std::unique_ptr<InflateEngine> engine;
    std::unique_ptr<std::uint8_t[]> window;
    std::size_t out = 0;  // window[out, pos) is decoded and not yet taken
    std::size_t pos = 0;
    std::uint32_t memberCrc = 0;
    std::uint32_t memberLength = 0;
    // Set once the stream has ended, cleanly or not; it surfaces when every
    // byte decoded before it has been taken.
    std::optional<Error> outcome;

    void startMember() {
        engine->reset();
        memberCrc = 0;
        memberLength = 0;
    }

    // A member's deflate data has ended: its trailer, then what follows it,
    // are checked now; a failure waits behind the bytes already decoded.
    void endMember() {
        if (auto s = readTrailer(input, memberCrc, memberLength); !s) {
            outcome = std::move(s.error());
        } else if (auto p = skipZeroPadding(input); !p) {
            outcome = std::move(p.error());  // endOfInput after padding to the end
        } else if (auto h = readMemberHeader(input); !h) {
            outcome = std::move(h.error());  // endOfInput at the end of the file
        } else {
            startMember();
        }
    }

    // Keeps the last 32 KiB of output at the front as the engine's history.
    void slide() noexcept {
        std::memmove(window.get(), window.get() + pos - historySize, historySize);
        pos = out = historySize;
    }

    // Decodes until some bytes are ready to be taken or the outcome is known.
    void decode() {
        while (out == pos && !outcome) {
            if (pos == windowSize) slide();
            if (input.unread().size() < inputLowWater) {
                if (auto s = input.fill(); !s) {
                    outcome = std::move(s.error());
                    return;
                }
            }
            const auto in = input.unread();
            const std::uint64_t inOffset = input.offset();
            const bool inputEnded = input.ended();
            const InflateStep step = engine->inflate(in, inputEnded, {window.get(), windowSize}, pos);

            memberCrc = crc32Update(memberCrc, {window.get() + pos, step.produced});
            memberLength += static_cast<std::uint32_t>(step.produced);
            pos += step.produced;
            input.skip(step.consumed);

            switch (step.status) {
                case InflateStatus::outputFull:
                    break;
                case InflateStatus::needInput:
                    if (inputEnded) outcome = unexpectedEndError();
                    break;
                case InflateStatus::memberEnd:
                    endMember();
                    break;
                case InflateStatus::corrupt:
                    outcome = corruptDeflateError(inOffset + step.consumed);
                    break;
            }
        }
    }
};

GzipStream::GzipStream(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
GzipStream::~GzipStream() = default;

Result<std::unique_ptr<GzipStream>> GzipStream::open(ByteSource& source) {
    return open(source, makeFastInflateEngine());
}

Result<std::unique_ptr<GzipStream>> GzipStream::open(ByteSource& source, std::unique_ptr<InflateEngine> engine) {
    auto state = std::make_unique<State>(source, std::move(engine));
    if (auto s = readMemberHeader(state->input); !s) return fail(std::move(s.error()));
    state->startMember();
    return std::unique_ptr<GzipStream>(new GzipStream(std::move(state)));
}

Result<std::span<const std::uint8_t>> GzipStream::next() {
    State& s = *state_;
    s.decode();
    if (s.out < s.pos) return std::span<const std::uint8_t>(s.window.get() + s.out, s.pos - s.out);
    return fail(*s.outcome);
}

void GzipStream::consume(std::size_t n) noexcept {
    State& s = *state_;
    s.out += std::min(n, s.pos - s.out);
}

}  // namespace nvpk
