// The report: an Inspection as indented JSON. Its depth and length are
// measured, and checked against their limits, before anything is written;
// then the text goes out through a fixed buffer, so a report that fits the
// buffer reaches its stream in one write and a large one never has to be
// held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "manifest/records.hpp"

namespace cli {

inline constexpr std::size_t reportBufferSize = 65536;

// Where the report goes. A write is all or nothing: short writes are the
// sink's to continue.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual nvpk::Status write(std::string_view bytes) = 0;
};

// A file descriptor, written until every byte is taken or a write fails.
class DescriptorSink final : public OutputSink {
public:
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    nvpk::Status write(std::string_view bytes) override;

private:
    int fd_;
    std::string name_;
};

// Appends a JSON string literal with the report's escapes.
void appendJsonString(std::string& out, std::string_view text);

// What the report would be: its length in bytes, the final line feed
// included, and the deepest level it opens, the outer object being level 1.
struct ReportMeasure {
    std::uint64_t bytes = 0;
    int depth = 0;
};
ReportMeasure measureReport(const nvpk::Inspection& inspection);

// A failure when a report of this measure would nest deeper than
// nvpk::maxReportDepth or be longer than nvpk::maxReportSize.
nvpk::Status reportFits(const ReportMeasure& measure);

// Writes the report and its final line feed. Nothing reaches the sink when
// the report would nest deeper than nvpk::maxReportDepth or be longer than
// nvpk::maxReportSize.
nvpk::Status writeReport(const nvpk::Inspection& inspection, OutputSink& sink);

}  // namespace cli
