#include "report.hpp"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "json_number.hpp"
#include "report_levels.hpp"

namespace cli {

using nvpk::Inspection;
using nvpk::JsonKind;
using nvpk::JsonRef;
using nvpk::Manifest;
using nvpk::Status;

nvpk::Status DescriptorSink::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return nvpk::fail(nvpk::systemError("write", name_, errno));
        }
        // A write that takes nothing would be asked again forever; the
        // descriptor is broken in a way errno does not tell.
        if (n == 0) return nvpk::fail(nvpk::systemError("write", name_, EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

// Bytes that a JSON text of the report may not hold as they are: controls,
// the quotation mark and backslash, the HTML-significant < > &, and 0xE2,
// the lead byte of U+2028 and U+2029.
constexpr bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0xE2;
}

constexpr auto escapeTable = [] {
    std::array<bool, 256> t{};
    for (std::size_t c = 0; c < 256; ++c) t[c] = needsEscape(static_cast<unsigned char>(c));
    return t;
}();

}  // namespace

namespace {

// `Out` takes append(std::string_view) and push_back(char): a string, or a
// counter of the bytes that would be written.
template <class Out>
void writeJsonString(Out& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the pending run of plain bytes
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!escapeTable[c]) continue;
        if (c == 0xE2) {
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                out.append(text.substr(run, i - run));
                out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 2;
                run = i + 1;
            }
            continue;
        }
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) { writeJsonString(out, text); }

namespace {

// The first pass: the report's length and depth, without its text.
class ReportMeasurer {
public:
    void append(std::string_view bytes) noexcept { measure_.bytes += bytes.size(); }
    void push_back(char) noexcept { ++measure_.bytes; }
    void spaces(std::size_t count) noexcept { measure_.bytes += count; }
    void text(std::string_view text) { writeJsonString(*this, text); }
    void number(double value) {
        scratch_.clear();
        appendJsonNumber(scratch_, value);
        measure_.bytes += scratch_.size();
    }
    void opened(int level) noexcept { measure_.depth = std::max(measure_.depth, level); }
    void spill() noexcept {}

    ReportMeasure measure() const noexcept { return measure_; }

private:
    ReportMeasure measure_;
    std::string scratch_;
};

// The second pass: the text through a fixed buffer, handed to the sink
// whenever it fills. After a failed write nothing more is written.
class BufferedOutput {
public:
    explicit BufferedOutput(OutputSink& sink) : sink_(sink) { buffer_.reserve(reportBufferSize + 1024); }

    void append(std::string_view bytes) { buffer_.append(bytes); }
    void push_back(char c) { buffer_.push_back(c); }
    void spaces(std::size_t count) { buffer_.append(count, ' '); }
    void text(std::string_view text) { writeJsonString(buffer_, text); }
    void number(double value) { appendJsonNumber(buffer_, value); }
    void opened(int) noexcept {}
    // A single text longer than the buffer goes out as it is.
    void spill() {
        if (buffer_.size() >= reportBufferSize) flush();
    }

    Status finish() {
        flush();
        return status_;
    }

private:
    void flush() {
        if (status_ && !buffer_.empty()) status_ = sink_.write(buffer_);
        buffer_.clear();
    }

    OutputSink& sink_;
    std::string buffer_;
    Status status_;
};

namespace levels = report_levels;

// The report's layout, once for both passes, so that the length measured
// is the length written.
template <class Out>
class ReportLayout {
public:
    explicit ReportLayout(Out& out) : out_(out) {}

    void report(const Inspection& inspection) {
        open('{', levels::report);
        member(levels::report, "manifest", true);
        manifest(inspection.Manifest);
        member(levels::report, "files", false);
        integer(inspection.Files);
        member(levels::report, "bytes", false);
        integer(inspection.Bytes);
        close('}', levels::report);
        out_.push_back('\n');
    }

private:
    void manifest(const Manifest& m) {
        open('{', levels::manifest);
        textMember(levels::manifest, "format", m.Format, true);
        textMember(levels::manifest, "app_id", m.AppID, false);
        textMember(levels::manifest, "name", m.Name, false);
        textMember(levels::manifest, "version", m.Version, false);
        textMember(levels::manifest, "arch", m.Arch, false);
        member(levels::manifest, "entrypoint", false);
        if (!m.Entrypoint) {
            out_.append("null");
        } else if (m.Entrypoint->empty()) {
            empty("[]", levels::manifestValue);
        } else {
            open('[', levels::manifestValue);
            bool first = true;
            for (const auto& element : *m.Entrypoint) {
                item(levels::manifestValue, first);
                first = false;
                out_.text(element);
                out_.spill();
            }
            close(']', levels::manifestValue);
        }
        member(levels::manifest, "runtime", false);
        profile(m.Runtime, levels::manifestValue);
        member(levels::manifest, "sandbox", false);
        profile(m.Sandbox, levels::manifestValue);
        if (m.Permissions && !m.Permissions->empty()) {
            member(levels::manifest, "permissions", false);
            open('[', levels::manifestValue);
            bool first = true;
            for (const auto& permission : *m.Permissions) {
                item(levels::manifestValue, first);
                first = false;
                open('{', levels::permission);
                textMember(levels::permission, "name", permission.Name, true);
                if (permission.Constraints && !permission.Constraints->empty()) {
                    member(levels::permission, "constraints", false);
                    object(*permission.Constraints, levels::constraints);
                }
                close('}', levels::permission);
            }
            close(']', levels::manifestValue);
        }
        close('}', levels::manifest);
    }

    void profile(const nvpk::Profile& p, int level) {
        open('{', level);
        textMember(level, "profile", p.Profile, true);
        close('}', level);
    }

    // A non-empty mapping at `level`, with everything nested in it, without
    // recursion: nesting is as deep as the manifest chose.
    void object(JsonRef root, int level) {
        struct Frame {
            JsonRef container;
            std::size_t index;
            int level;
        };
        std::vector<Frame> stack;
        auto enter = [&](JsonRef value, int at) {
            switch (value.kind()) {
                case JsonKind::list:
                case JsonKind::mapping: {
                    const bool isList = value.kind() == JsonKind::list;
                    if (value.empty()) return empty(isList ? "[]" : "{}", at);
                    open(isList ? '[' : '{', at);
                    stack.push_back({value, 0, at});
                    return;
                }
                case JsonKind::null: out_.append("null"); break;
                case JsonKind::boolean: out_.append(value.boolean() ? "true" : "false"); break;
                case JsonKind::number: out_.number(value.number()); break;
                case JsonKind::text: out_.text(value.text()); break;
            }
            out_.spill();
        };
        open('{', level);
        stack.push_back({root, 0, level});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const int at = top.level;
            const JsonRef container = top.container;
            const bool isList = container.kind() == JsonKind::list;
            if (top.index == container.size()) {
                close(isList ? ']' : '}', at);
                stack.pop_back();
                continue;
            }
            const std::size_t i = top.index++;
            if (isList) {
                item(at, i == 0);
                enter(container.element(i), at + 1);  // may reallocate the stack: `top` is dead
            } else {
                member(at, container.key(i), i == 0);
                enter(container.value(i), at + 1);
            }
        }
    }

    void integer(std::int64_t value) { out_.append(std::to_string(value)); }

    // Items of a level-L container start a line indented by 2·L spaces.
    void item(int level, bool first) {
        if (!first) out_.push_back(',');
        out_.push_back('\n');
        indent(level);
    }

    void member(int level, std::string_view key, bool first) {
        item(level, first);
        out_.text(key);
        out_.append(": ");
        out_.spill();
    }

    void textMember(int level, std::string_view key, std::string_view text, bool first) {
        member(level, key, first);
        out_.text(text);
        out_.spill();
    }

    // A container at `level`, counted from the report's outer object.
    void open(char bracket, int level) {
        out_.opened(level);
        out_.push_back(bracket);
    }

    // A container with no items, on the line where it begins; it counts
    // as a level all the same.
    void empty(std::string_view brackets, int level) {
        out_.opened(level);
        out_.append(brackets);
    }

    // The closing bracket of a level-L container stands indented as the
    // line that opened it: 2·(L-1) spaces.
    void close(char bracket, int level) {
        out_.push_back('\n');
        indent(level - 1);
        out_.push_back(bracket);
    }

    void indent(int level) {
        out_.spaces(static_cast<std::size_t>(2 * level));
        out_.spill();
    }

    Out& out_;
};

}  // namespace

ReportMeasure measureReport(const Inspection& inspection) {
    ReportMeasurer measurer;
    ReportLayout(measurer).report(inspection);
    return measurer.measure();
}

Status reportFits(const ReportMeasure& measure) {
    if (measure.depth > nvpk::maxReportDepth) {
        return nvpk::fail("report nests deeper than " + std::to_string(nvpk::maxReportDepth) + " levels");
    }
    if (measure.bytes > nvpk::asUnsigned(nvpk::maxReportSize)) {
        return nvpk::fail("report longer than " + std::to_string(nvpk::maxReportSize) + " bytes");
    }
    return {};
}

// Both limits are checked on the measure, before a byte is written.
Status writeReport(const Inspection& inspection, OutputSink& sink) {
    if (auto fits = reportFits(measureReport(inspection)); !fits) return fits;
    BufferedOutput out(sink);
    ReportLayout(out).report(inspection);
    return out.finish();
}

}  // namespace cli
