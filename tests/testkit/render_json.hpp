// Compact text of decoded values for test expectations: texts quoted,
// mappings in key order, numbers in their shortest round-trip form (with
// "-0"), absent lists and mappings left out, empty ones shown.
#pragma once

#include <charconv>
#include <string>

#include "base/quote.hpp"
#include "json/value.hpp"
#include "manifest/records.hpp"

namespace nvpk::testing {

// Appends to one string throughout, so nested values need no temporary texts. Each nesting level
// costs a stack frame, which suits the small values of test expectations.
inline void renderJson(std::string& out, JsonRef value) {
    switch (value.kind()) {
        case JsonKind::null: out += "null"; return;
        case JsonKind::boolean: out += value.boolean() ? "true" : "false"; return;
        case JsonKind::number: {
            char buffer[32];
            // The shortest round-trip form of a double takes at most 24 characters, as in
            // -1.7976931348623157e+308, so the buffer suffices and the error code needs no check.
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value.number()).ptr);
            return;
        }
        case JsonKind::text: appendQuoted(out, value.text()); return;
        case JsonKind::list:
            out += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out += ',';
                renderJson(out, value.element(i));
            }
            out += ']';
            return;
        case JsonKind::mapping:
            out += '{';
            // Entries appear in the order the value hands them out; nothing is sorted here.
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out += ',';
                appendQuoted(out, value.key(i));
                out += ':';
                renderJson(out, value.value(i));
            }
            out += '}';
            return;
    }
}

inline std::string renderJson(JsonRef value) {
    std::string out;
    renderJson(out, value);
    return out;
}

inline std::string renderJson(const JsonValue& value) { return renderJson(value.ref()); }

// `format="f" entrypoint=["/app/x"] runtime="p" permissions=[{name="n" constraints={}}]`
// with only the non-empty texts and the present lists and mappings.
inline std::string renderManifest(const Manifest& m) {
    std::string out;
    // Writes the separator and "name=" and returns out itself, so the caller appends the value
    // straight behind it. The space is skipped while out is empty, which keeps the first field
    // free of a leading one.
    const auto field = [&out](std::string_view name) -> std::string& {
        if (!out.empty()) out += ' ';
        return out.append(name).append("=");
    };
    const auto text = [&](std::string_view name, const std::string& value) {
        if (!value.empty()) appendQuoted(field(name), value);
    };
    text("format", m.Format);
    text("app_id", m.AppID);
    text("name", m.Name);
    text("version", m.Version);
    text("arch", m.Arch);
    if (m.Entrypoint) {
        // The reference is to out, since += returns its left side; the elements therefore land
        // directly in the result. A present but empty list gives entrypoint=[].
        std::string& list = field("entrypoint") += '[';
        for (std::size_t i = 0; i < m.Entrypoint->size(); ++i) {
            if (i > 0) list += ',';
            appendQuoted(list, (*m.Entrypoint)[i]);
        }
        list += ']';
    }
    text("runtime", m.Runtime.Profile);
    text("sandbox", m.Sandbox.Profile);
    if (m.Permissions) {
        std::string& list = field("permissions") += '[';
        for (std::size_t i = 0; i < m.Permissions->size(); ++i) {
            const Permission p = (*m.Permissions)[i];
            if (i > 0) list += ',';
            // A permission without constraints gives {name="n"}, while present but empty
            // constraints give {name="n" constraints={}}, so expectations can tell the two apart.
            appendQuoted(list += "{name=", p.Name);
            if (p.Constraints) renderJson(list += " constraints=", *p.Constraints);
            list += '}';
        }
        list += ']';
    }
    return out;
}

}  // namespace nvpk::testing
