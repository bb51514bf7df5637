// The report, read back: the writer's layout and escapes must give a JSON
// text that the manifest reader turns into the very manifest it came from.
#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "base/limits.hpp"
#include "json/reader.hpp"
#include "manifest/decode.hpp"
#include "report.hpp"
#include "report_levels.hpp"
#include "testkit/fuzz_support.hpp"

namespace nvpk::fuzz {

namespace {

// The deepest level the report reaches, worked out from the manifest
// rather than from the writer: the runtime and sandbox objects are always
// there, a permission opens one more level and a non-empty constraints
// object one more again.
int reportDepth(const Manifest& manifest) {
    namespace levels = cli::report_levels;
    if (!manifest.Permissions || manifest.Permissions->empty()) return levels::manifestValue;
    int deepest = levels::permission;
    // Values still to visit, each with the level it would open. An explicit stack keeps deeply
    // nested constraints from exhausting the call stack.
    std::vector<std::pair<JsonRef, int>> pending;
    for (const Permission permission : *manifest.Permissions) {
        // Empty constraints are left out of the report and so add no level, unlike an empty list
        // or mapping further inside, which is written and counts.
        if (!permission.Constraints || permission.Constraints->empty()) continue;
        pending.emplace_back(*permission.Constraints, levels::constraints);
    }
    while (!pending.empty()) {
        auto [value, level] = pending.back();
        pending.pop_back();
        // Scalars open no level. For constraints {"a":[1]} the mapping counts as
        // levels::constraints and the list as one more, while the 1 adds nothing.
        if (value.kind() != JsonKind::list && value.kind() != JsonKind::mapping) continue;
        deepest = std::max(deepest, level);
        for (std::size_t i = 0; i < value.size(); ++i) {
            pending.emplace_back(value.kind() == JsonKind::list ? value.element(i) : value.value(i), level + 1);
        }
    }
    return deepest;
}

// The report leaves out empty permissions and constraints: read back, they
// are absent.
template <class T>
bool sameOmittable(const std::optional<T>& a, const std::optional<T>& b, auto&& sameContent) {
    // Absent and empty count as the same, because the report drops both and the read-back manifest
    // cannot tell them apart. The content is compared only when both sides have some.
    const bool aEmpty = !a || a->empty();
    const bool bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty && bEmpty;
    return sameContent(*a, *b);
}

// Order matters: permissions are compared position by position.
bool samePermissions(const PermissionList& a, const PermissionList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].Name != b[i].Name) return false;
        if (!sameOmittable(a[i].Constraints, b[i].Constraints, sameValue)) return false;
    }
    return true;
}

// Only the permissions, and the constraints within them, get the lenient comparison; Entrypoint
// and the texts must be equal as they stand.
bool sameManifest(const Manifest& a, const Manifest& b) {
    return a.Format == b.Format && a.AppID == b.AppID && a.Name == b.Name && a.Version == b.Version &&
           a.Arch == b.Arch && a.Entrypoint == b.Entrypoint && a.Runtime.Profile == b.Runtime.Profile &&
           a.Sandbox.Profile == b.Sandbox.Profile && sameOmittable(a.Permissions, b.Permissions, samePermissions);
}

void checkLayout(std::string_view text) {
    require(isWellFormedUtf8(text), "the report is well-formed UTF-8");
    // The layout itself uses none of these characters, so a hit means that a text was written
    // without its escape.
    require(text.find_first_of("\t\r<>&") == std::string_view::npos, "the report escapes tabs, CRs, < > and &");
    // JSON allows no raw line feed inside a text, so each one here belongs to the layout and
    // content cannot trigger these two checks by itself.
    require(text.find(" \n") == std::string_view::npos, "no report line ends in a space");
    require(text.find("\n\n") == std::string_view::npos, "the report has no empty line");
    require(text.find("\xE2\x80\xA8") == std::string_view::npos && text.find("\xE2\x80\xA9") == std::string_view::npos,
            "the report escapes U+2028 and U+2029");
    auto scanned = json::scan(text);
    // The scan result is taken as the length of the value, so exactly one byte may follow it. That
    // this byte is a line feed follows from the tail check in checkReport.
    require(scanned && *scanned + 1 == text.size(), "the report is one JSON value and a line feed",
            scanned ? std::string_view{} : std::string_view(scanned.error().message()));
}

// Its write never fails, so a failure seen by reportText comes from the report writer and not from
// the output.
class StringSink final : public cli::OutputSink {
public:
    Status write(std::string_view bytes) override {
        text.append(bytes);
        return {};
    }
    std::string text;
};

}  // namespace

// Without recursion: values nest as deep as the manifest chose.
bool sameValue(JsonRef a, JsonRef b) {
    std::vector<std::pair<JsonRef, JsonRef>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // Equal sizes are established before any child is read, so an index valid in x is valid in
        // y too.
        if (x.kind() != y.kind() || x.size() != y.size()) return false;
        switch (x.kind()) {
            case JsonKind::null: break;
            case JsonKind::boolean:
                if (x.boolean() != y.boolean()) return false;
                break;
            case JsonKind::number:
                if (std::bit_cast<std::uint64_t>(x.number()) != std::bit_cast<std::uint64_t>(y.number())) return false;
                break;
            case JsonKind::text:
                if (x.text() != y.text()) return false;
                break;
            case JsonKind::list:
                for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(x.element(i), y.element(i));
                break;
            case JsonKind::mapping:
                for (std::size_t i = 0; i < x.size(); ++i) {
                    // Keys are compared by position, so mappings that hand out the same keys in a
                    // different order count as different.
                    if (x.key(i) != y.key(i)) return false;
                    pending.emplace_back(x.value(i), y.value(i));
                }
                break;
        }
    }
    return true;
}

Result<std::string> reportText(const Inspection& inspection) {
    StringSink sink;
    if (auto written = cli::writeReport(inspection, sink); !written) {
        // A refusal must come before the first byte is written; a writer that noticed a limit
        // halfway would fail here.
        require(sink.text.empty(), "a refused report writes nothing");
        return fail(std::move(written.error()));
    }
    return std::move(sink.text);
}

std::string outcomeText(const Result<Inspection>& inspection) {
    if (!inspection) return "failed: " + inspection.error().message();
    const auto report = reportText(*inspection);
    return report ? "ok: " + *report : "refused: " + report.error().message();
}

void checkReport(const Inspection& inspection) {
    const auto written = reportText(inspection);
    // The depth is worked out independently of the writer, so the checks below hold in both
    // directions: a refusal needs an exceeded limit, and an exceeded limit needs a refusal.
    const bool tooDeep = reportDepth(inspection.Manifest) > nvpk::maxReportDepth;
    const cli::ReportMeasure measure = cli::measureReport(inspection);
    const bool tooLong = measure.bytes > nvpk::asUnsigned(nvpk::maxReportSize);
    if (!written) {
        require(tooDeep || tooLong, "only a report nested too deeply or too long is refused",
                written.error().message());
        // A refused report leaves no text to examine, so only the failure message is checked.
        checkMessage(written.error());
        return;
    }
    require(!tooDeep, "a report nested too deeply is refused");
    require(!tooLong, "a report too long is refused");
    // The measured size and depth must match the real report, since the length verdict above rests
    // on measure.bytes.
    require(measure.bytes == written->size(), "the report is as long as measured");
    require(measure.depth == reportDepth(inspection.Manifest), "the report is as deep as measured");

    const std::string_view text = *written;
    checkLayout(text);
    constexpr std::string_view head = "{\n  \"manifest\": {\n    \"format\": ";
    // Built from the inspection's own counts, so the ends_with check below also proves that both
    // numbers were written correctly.
    const std::string tail = "\n  },\n  \"files\": " + std::to_string(inspection.Files) + ",\n  \"bytes\": " +
                             std::to_string(inspection.Bytes) + "\n}\n";
    require(text.starts_with(head), "the report begins with the manifest's format");
    require(text.ends_with(tail), "the report ends with its counts");

    // From the manifest's "{" to its "}".
    const std::size_t from = head.find(": {") + 2;
    // The opening brace is at offset 16 of head. The first four bytes of tail, a line feed, two
    // spaces and "}", still belong to the manifest object, hence the + 4. The head and tail checks
    // above are what make these fixed offsets valid.
    const std::string_view manifestText = text.substr(from, text.size() - tail.size() + 4 - from);
    Manifest readBack;
    const auto decoded = decodeManifest(manifestText, readBack);
    require(decoded.has_value(), "the report's manifest decodes", decoded ? "" : decoded.error().message());
    // The detail is cut to 4096 bytes so that a huge report does not flood the failure output.
    require(sameManifest(inspection.Manifest, readBack), "the report's manifest decodes to the manifest",
            text.substr(0, 4096));
}

}  // namespace nvpk::fuzz
