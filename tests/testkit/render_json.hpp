// Compact text of decoded values for test expectations: texts quoted,
// mappings in key order, numbers in their shortest round-trip form (with
// "-0"), absent lists and mappings left out, empty ones shown.
#pragma once

#include <charconv>
#include <string>
#include <variant>

#include "base/quote.hpp"
#include "json/value.hpp"
#include "manifest/records.hpp"

namespace nvpk::testing {

inline void renderMapping(std::string& out, const JsonObject& object);

inline void renderJson(std::string& out, const JsonValue& value) {
    if (std::holds_alternative<std::nullptr_t>(value.v)) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&value.v)) {
        out += *b ? "true" : "false";
    } else if (const double* d = std::get_if<double>(&value.v)) {
        char buffer[32];
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *d).ptr);
    } else if (const std::string* s = std::get_if<std::string>(&value.v)) {
        appendQuoted(out, *s);
    } else if (const JsonList* list = std::get_if<JsonList>(&value.v)) {
        out += '[';
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (i > 0) out += ',';
            renderJson(out, (*list)[i]);
        }
        out += ']';
    } else if (const JsonObject* object = std::get_if<JsonObject>(&value.v)) {
        renderMapping(out, *object);
    }
}

inline void renderMapping(std::string& out, const JsonObject& object) {
    out += '{';
    bool first = true;
    for (const auto& [key, child] : object) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, key);
        out += ':';
        renderJson(out, child);
    }
    out += '}';
}

inline std::string renderJson(const JsonValue& value) {
    std::string out;
    renderJson(out, value);
    return out;
}

// `format="f" entrypoint=["/app/x"] runtime="p" permissions=[{name="n" constraints={}}]`
// with only the non-empty texts and the present lists and mappings.
inline std::string renderManifest(const Manifest& m) {
    std::string out;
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
            const Permission& p = (*m.Permissions)[i];
            if (i > 0) list += ',';
            appendQuoted(list += "{name=", p.Name);
            if (p.Constraints) renderMapping(list += " constraints=", *p.Constraints);
            list += '}';
        }
        list += ']';
    }
    return out;
}

}  // namespace nvpk::testing
