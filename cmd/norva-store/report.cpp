#include "report.hpp"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "json_number.hpp"

namespace cli {

using nvpk::Inspection;
using nvpk::JsonList;
using nvpk::JsonObject;
using nvpk::JsonValue;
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
    for (int c = 0; c < 256; ++c) t[c] = needsEscape(static_cast<unsigned char>(c));
    return t;
}();

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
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
                out.append(text, run, i - run);
                out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 2;
                run = i + 1;
            }
            continue;
        }
        out.append(text, run, i - run);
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
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

namespace {

// The deepest level that any constraint value reaches, counting the
// report's outer object as level 1 (a constraints object is level 5).
int deepestLevel(const Manifest& manifest) {
    constexpr int constraintsLevel = 5;
    int deepest = 1;
    std::vector<std::pair<const JsonValue*, int>> pending;
    if (!manifest.Permissions) return deepest;
    if (!manifest.Permissions->empty()) deepest = 3;
    for (const auto& permission : *manifest.Permissions) {
        deepest = std::max(deepest, 4);
        if (!permission.Constraints || permission.Constraints->empty()) continue;
        deepest = std::max(deepest, constraintsLevel);
        for (const auto& [key, value] : *permission.Constraints) pending.emplace_back(&value, constraintsLevel + 1);
        while (!pending.empty()) {
            auto [value, level] = pending.back();
            pending.pop_back();
            if (const auto* list = std::get_if<JsonList>(&value->v)) {
                deepest = std::max(deepest, level);
                for (const auto& item : *list) pending.emplace_back(&item, level + 1);
            } else if (const auto* object = std::get_if<JsonObject>(&value->v)) {
                deepest = std::max(deepest, level);
                for (const auto& [key, item] : *object) pending.emplace_back(&item, level + 1);
            }
        }
    }
    return deepest;
}

// Composes the report into a fixed buffer, handing it to the sink whenever
// it fills. After a failed write nothing more is written.
class ReportWriter {
public:
    explicit ReportWriter(OutputSink& sink) : sink_(sink) { buffer_.reserve(reportBufferSize + 1024); }

    Status finish() {
        flush();
        return status_;
    }

    void report(const Inspection& inspection) {
        open('{');
        member(1, "manifest", true);
        manifest(inspection.Manifest);
        member(1, "files", false);
        integer(inspection.Files);
        member(1, "bytes", false);
        integer(inspection.Bytes);
        close('}', 1);
        buffer_.push_back('\n');
    }

private:
    void manifest(const Manifest& m) {
        open('{');
        textMember(2, "format", m.Format, true);
        textMember(2, "app_id", m.AppID, false);
        textMember(2, "name", m.Name, false);
        textMember(2, "version", m.Version, false);
        textMember(2, "arch", m.Arch, false);
        member(2, "entrypoint", false);
        if (!m.Entrypoint) {
            buffer_.append("null");
        } else if (m.Entrypoint->empty()) {
            buffer_.append("[]");
        } else {
            open('[');
            bool first = true;
            for (const auto& element : *m.Entrypoint) {
                item(3, first);
                first = false;
                appendJsonString(buffer_, element);
            }
            close(']', 3);
        }
        member(2, "runtime", false);
        profile(m.Runtime, 3);
        member(2, "sandbox", false);
        profile(m.Sandbox, 3);
        if (m.Permissions && !m.Permissions->empty()) {
            member(2, "permissions", false);
            open('[');
            bool first = true;
            for (const auto& permission : *m.Permissions) {
                item(3, first);
                first = false;
                open('{');
                textMember(4, "name", permission.Name, true);
                if (permission.Constraints && !permission.Constraints->empty()) {
                    member(4, "constraints", false);
                    object(*permission.Constraints, 5);
                }
                close('}', 4);
            }
            close(']', 3);
        }
        close('}', 2);
    }

    void profile(const nvpk::Profile& p, int level) {
        open('{');
        textMember(level, "profile", p.Profile, true);
        close('}', level);
    }

    // A non-empty mapping at `level`, with everything nested in it, without
    // recursion: nesting is as deep as the manifest chose.
    void object(const JsonObject& root, int level) {
        struct Frame {
            const JsonList* list;
            const JsonObject* object;
            std::size_t index;
            JsonObject::const_iterator next;
            int level;
        };
        std::vector<Frame> stack;
        auto enter = [&](const JsonValue& value, int at) {
            if (const auto* list = std::get_if<JsonList>(&value.v)) {
                if (list->empty()) return buffer_.append("[]"), void();
                open('[');
                stack.push_back({list, nullptr, 0, {}, at});
            } else if (const auto* obj = std::get_if<JsonObject>(&value.v)) {
                if (obj->empty()) return buffer_.append("{}"), void();
                open('{');
                stack.push_back({nullptr, obj, 0, obj->begin(), at});
            } else {
                scalar(value);
            }
        };
        open('{');
        stack.push_back({nullptr, &root, 0, root.begin(), level});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const int at = top.level;
            if (top.list != nullptr) {
                if (top.index == top.list->size()) {
                    close(']', at);
                    stack.pop_back();
                    continue;
                }
                item(at, top.index == 0);
                const JsonValue& value = (*top.list)[top.index++];
                enter(value, at + 1);  // may reallocate the stack: `top` is dead
            } else {
                if (top.next == top.object->end()) {
                    close('}', at);
                    stack.pop_back();
                    continue;
                }
                const auto& [key, value] = *top.next;
                member(at, key, top.index++ == 0);
                ++top.next;
                enter(value, at + 1);
            }
        }
    }

    void scalar(const JsonValue& value) {
        if (std::holds_alternative<std::nullptr_t>(value.v)) {
            buffer_.append("null");
        } else if (const bool* b = std::get_if<bool>(&value.v)) {
            buffer_.append(*b ? "true" : "false");
        } else if (const double* d = std::get_if<double>(&value.v)) {
            appendJsonNumber(buffer_, *d);
        } else if (const auto* s = std::get_if<std::string>(&value.v)) {
            appendJsonString(buffer_, *s);
        }
        spill();
    }

    void integer(std::int64_t value) { buffer_.append(std::to_string(value)); }

    // Items of a level-L container start a line indented by 2·L spaces.
    void item(int level, bool first) {
        if (!first) buffer_.push_back(',');
        buffer_.push_back('\n');
        indent(level);
    }

    void member(int level, std::string_view key, bool first) {
        item(level, first);
        appendJsonString(buffer_, key);
        buffer_.append(": ");
        spill();
    }

    void textMember(int level, std::string_view key, std::string_view text, bool first) {
        member(level, key, first);
        appendJsonString(buffer_, text);
        spill();
    }

    void open(char bracket) { buffer_.push_back(bracket); }

    // The closing bracket of a level-L container stands indented as the
    // line that opened it: 2·(L-1) spaces.
    void close(char bracket, int level) {
        buffer_.push_back('\n');
        indent(level - 1);
        buffer_.push_back(bracket);
    }

    void indent(int level) {
        buffer_.append(static_cast<std::size_t>(2 * level), ' ');
        spill();
    }

    // Hands full buffers to the sink; a single text longer than the buffer
    // goes out as it is.
    void spill() {
        if (buffer_.size() >= reportBufferSize) flush();
    }

    void flush() {
        if (status_ && !buffer_.empty()) status_ = sink_.write(buffer_);
        buffer_.clear();
    }

    OutputSink& sink_;
    std::string buffer_;
    Status status_;
};

}  // namespace

Status writeReport(const Inspection& inspection, OutputSink& sink) {
    if (deepestLevel(inspection.Manifest) > nvpk::maxReportDepth) {
        return nvpk::fail("report nests deeper than " + std::to_string(nvpk::maxReportDepth) + " levels");
    }
    ReportWriter writer(sink);
    writer.report(inspection);
    return writer.finish();
}

}  // namespace cli
