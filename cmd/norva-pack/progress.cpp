#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "base/quote.hpp"

namespace pack {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto redrawEvery = std::chrono::milliseconds(200);
// Back to the start of the line, and the rest of it cleared.
constexpr std::string_view restartLine = "\r\x1b[K";

// Progress is a courtesy: a line that cannot be written is left out.
void writeOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string duration(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%lld:%02lld", whole / 60, whole % 60);
    return text.data();
}

}  // namespace

std::string binarySize(std::uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    auto value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text.data();
}

// The first advance draws at once, so that even a small package shows
// that it was packed.
Progress::Progress(bool shown, std::uint64_t total)
    : shown_(shown),
      total_(std::max<std::uint64_t>(total, 1)),
      start_(Clock::now()),
      lastDrawn_(start_ - redrawEvery) {}

void Progress::advance(std::uint64_t bytes) {
    done_ += bytes;
    if (!shown_) return;
    const auto now = Clock::now();
    if (now - lastDrawn_ < redrawEvery) return;
    lastDrawn_ = now;
    draw();
}

void Progress::draw() {
    // The estimate of the total leaves out tar's last padding; never show
    // more done than there is.
    const std::uint64_t done = std::min(done_, total_);
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = std::string(restartLine) + "packing: " + binarySize(done) + " of " + binarySize(total_);
    if (rate > 0) {
        line += ", " + binarySize(static_cast<std::uint64_t>(rate)) + "/s, " +
                duration(static_cast<double>(total_ - done) / rate) + " left";
    }
    writeOut(line);
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) writeOut(restartLine);
    drawn_ = false;
}

void Progress::finish(const std::string& package, std::uint64_t packageBytes, const nvpk::Inspection& inspection) {
    if (!shown_) return;
    clear();
    writeOut("packed " + nvpk::quote(package) + ": " + binarySize(packageBytes) + ", " +
             std::to_string(inspection.Files) + " files of " +
             binarySize(static_cast<std::uint64_t>(inspection.Bytes)) + "; norva-store inspect accepts it\n");
}

}  // namespace pack
