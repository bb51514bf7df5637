// The manifest's bytes into the records. Each field is named at most once
// in its object, so every field is decoded once, into an empty record.
#include "manifest/decode.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace nvpk {

namespace {

using json::Decoder;
using json::Kind;

constexpr std::array<std::string_view, 9> manifestKeys{
    "format", "app_id", "name", "version", "arch", "entrypoint", "runtime", "sandbox", "permissions"};
constexpr std::array<std::string_view, 1> profileKeys{"profile"};
constexpr std::array<std::string_view, 2> permissionKeys{"name", "constraints"};

// Where a field lies, for messages: manifest.permissions[2].constraints.
// Only ever the declared spellings of keys, never the input's.
struct FieldPath {
    const FieldPath* parent;
    std::string_view key;  // empty for a list slot
    std::size_t index = 0;

    std::string render() const {
        std::vector<const FieldPath*> steps;
        for (const FieldPath* p = this; p != nullptr; p = p->parent) steps.push_back(p);
        std::string out;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            const FieldPath& step = **it;
            if (step.key.empty()) {
                out.append("[").append(std::to_string(step.index)).append("]");
            } else {
                if (!out.empty()) out.push_back('.');
                out.append(step.key);
            }
        }
        return out;
    }
};

class ManifestReader {
public:
    explicit ManifestReader(Decoder& in) noexcept : in_(in) {}

    Status manifest(Manifest& m, const FieldPath& path);

private:
    template <std::size_t N, class Field>
    Status record(const FieldPath& path, std::string_view type, const std::array<std::string_view, N>& keys,
                  Field&& field);
    template <class List, class Element>
    Status list(std::optional<List>& list, const FieldPath& path, std::string_view type, Element&& element);

    Status text(std::string& out, const FieldPath& path);
    Status texts(std::optional<TextList>& out, const FieldPath& path);
    Status profile(Profile& out, const FieldPath& path);
    Status permissions(std::optional<PermissionList>& out, const FieldPath& path);
    Status permission(PermissionList& list, const FieldPath& path);
    Status constraints(PermissionList& list, const FieldPath& path);

    std::unexpected<Error> wrongKind(Kind found, const FieldPath& path, std::string_view type) const {
        return fail(in_.wrongKind(found, path.render(), type, in_.offset()));
    }

    Decoder& in_;
    std::string key_;
    std::string text_;  // a list element's text on its way into the list
};

// Room for a list's elements and for all the text and values that the rest
// of the manifest can put in them, so that filling the list moves nothing.
// Room that is not used costs address space, not memory.
void reserveFor(TextList& list, std::size_t count, const Decoder& in) { list.reserve(count, in.textBound()); }

void reserveFor(PermissionList& list, std::size_t count, const Decoder& in) {
    list.reserve(count);
    list.store().reserve(in.nodeBound(), in.textBound());
}

// An object's keys into a record's fields by `field(index, path)`; a null
// leaves the record as it is. Two keys that match one field (name and NAME)
// are a duplicate: readers that keep the first and readers that keep the
// last would see different manifests.
template <std::size_t N, class Field>
Status ManifestReader::record(const FieldPath& path, std::string_view type,
                              const std::array<std::string_view, N>& keys, Field&& field) {
    const Kind kind = in_.peek();
    if (kind == Kind::null) {
        in_.skipLiteral();
        return {};
    }
    if (kind != Kind::object) return wrongKind(kind, path, type);
    in_.enterObject();
    static_assert(N <= 32);
    std::uint32_t named = 0;
    while (in_.nextKey(key_)) {
        const int index = json::matchKey(key_, keys);
        if (index < 0) return fail(in_.undeclaredKey(key_, path.render(), in_.keyOffset()));
        const std::uint32_t bit = std::uint32_t{1} << index;
        if ((named & bit) != 0) return fail(in_.duplicateKey(key_, path.render(), in_.keyOffset()));
        named |= bit;
        const std::string_view declared = keys[static_cast<std::size_t>(index)];
        if (auto s = field(index, FieldPath{&path, declared}); !s) return s;
    }
    return {};
}

// An array into a list, element by element by `element(list, path)`. A
// null leaves the list absent.
template <class List, class Element>
Status ManifestReader::list(std::optional<List>& out, const FieldPath& path, std::string_view type,
                            Element&& element) {
    const Kind kind = in_.peek();
    if (kind == Kind::null) {
        in_.skipLiteral();
        return {};
    }
    if (kind != Kind::array) return wrongKind(kind, path, type);
    List& items = out.emplace();
    reserveFor(items, in_.enterArray(), in_);
    for (std::size_t count = 0; in_.nextElement(); ++count) {
        if (auto s = element(items, FieldPath{&path, {}, count}); !s) return s;
    }
    return {};
}

Status ManifestReader::manifest(Manifest& m, const FieldPath& path) {
    return record(path, "the manifest object", manifestKeys, [&](int index, const FieldPath& at) -> Status {
        switch (index) {
            case 0: return text(m.Format, at);
            case 1: return text(m.AppID, at);
            case 2: return text(m.Name, at);
            case 3: return text(m.Version, at);
            case 4: return text(m.Arch, at);
            case 5: return texts(m.Entrypoint, at);
            case 6: return profile(m.Runtime, at);
            case 7: return profile(m.Sandbox, at);
            default: return permissions(m.Permissions, at);
        }
    });
}

// A string replaces the text; a null leaves it.
Status ManifestReader::text(std::string& out, const FieldPath& path) {
    const Kind kind = in_.peek();
    if (kind == Kind::string) {
        in_.readText(out);
        return {};
    }
    if (kind == Kind::null) {
        in_.skipLiteral();
        return {};
    }
    return wrongKind(kind, path, "a text");
}

// A null element is an empty text.
Status ManifestReader::texts(std::optional<TextList>& out, const FieldPath& path) {
    return list(out, path, "a list of texts", [&](TextList& items, const FieldPath& at) -> Status {
        text_.clear();
        if (auto s = text(text_, at); !s) return s;
        items.push_back(text_);
        return {};
    });
}

Status ManifestReader::profile(Profile& out, const FieldPath& path) {
    return record(path, "a profile object", profileKeys,
                  [&](int, const FieldPath& at) { return text(out.Profile, at); });
}

// A null element is a permission with an empty name and no constraints.
Status ManifestReader::permissions(std::optional<PermissionList>& out, const FieldPath& path) {
    return list(out, path, "a list of permissions", [&](PermissionList& items, const FieldPath& at) {
        items.push_back();
        return permission(items, at);
    });
}

// Into the list's last permission.
Status ManifestReader::permission(PermissionList& list, const FieldPath& path) {
    return record(path, "a permission object", permissionKeys, [&](int index, const FieldPath& at) -> Status {
        if (index == 1) return constraints(list, at);
        text_.clear();
        if (auto s = text(text_, at); !s) return s;
        list.setName(text_);
        return {};
    });
}

// An object into a new mapping in the list's store; a null leaves the
// permission without one.
Status ManifestReader::constraints(PermissionList& list, const FieldPath& path) {
    const Kind kind = in_.peek();
    if (kind == Kind::null) {
        in_.skipLiteral();
        return {};
    }
    if (kind != Kind::object) return wrongKind(kind, path, "a mapping of constraints");
    const Result<JsonStore::Node> mapping = in_.readValue(list.store());
    if (!mapping) return fail(mapping.error());
    list.setConstraints(*mapping);
    return {};
}

}  // namespace

// The scan has checked the whole value before anything is decoded, so a
// syntax failure wins over every other. The decoding then meets the other
// failures in the order of the text, and the first one ends it: the rest
// of the value could only add failures that are never reported.
Status decodeManifest(std::string_view bytes, Manifest& target) {
    const Result<json::Outline> outline = json::outline(bytes);
    if (!outline) return fail(outline.error());
    Decoder in(bytes.substr(0, outline->end), *outline);
    Manifest decoded;
    const FieldPath root{nullptr, "manifest"};
    if (auto s = ManifestReader(in).manifest(decoded, root); !s) return s;
    target = std::move(decoded);
    return {};
}

}  // namespace nvpk
