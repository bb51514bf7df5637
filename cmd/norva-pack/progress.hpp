// What the packer shows on a terminal: while the archive is written, one
// line of standard error, rewritten at most a few times a second, with how
// much of the archive is packed of its total, the rate and the time left;
// once the package has its name, one closing line with the package, its
// size, its entries and the inspection's verdict. Nothing at all when
// standard error is not a terminal (a log, a pipe) or with --quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "manifest/records.hpp"

namespace pack {

class Progress {
public:
    // `shown`: whether anything is written. `total`: the archive's bytes.
    Progress(bool shown, std::uint64_t total);

    // `bytes` more of the archive have been packed.
    void advance(std::uint64_t bytes);

    // Takes the progress line off the terminal, before another line.
    void clear();

    // The closing line, in place of the progress line.
    void finish(const std::string& package, std::uint64_t packageBytes, const nvpk::Inspection& inspection);

private:
    void draw();

    bool shown_;
    bool drawn_ = false;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};

// "1.5 MiB", "555.1 MiB", "12 KiB", "300 B".
std::string binarySize(std::uint64_t bytes);

}  // namespace pack
