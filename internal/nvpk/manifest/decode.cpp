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
    template <class T, class Element>
    Status list(std::optional<std::vector<T>>& list, const FieldPath& path, std::string_view type,
                Element&& element);

    Status text(std::string& out, const FieldPath& path);
    Status texts(std::optional<std::vector<std::string>>& out, const FieldPath& path);
    Status profile(Profile& out, const FieldPath& path);
    Status permissions(std::optional<std::vector<Permission>>& out, const FieldPath& path);
    Status permission(Permission& out, const FieldPath& path);
    Status constraints(std::optional<JsonObject>& out, const FieldPath& path);

    std::unexpected<Error> wrongKind(Kind found, const FieldPath& path, std::string_view type) const {
        return fail(in_.wrongKind(found, path.render(), type, in_.offset()));
    }

    Decoder& in_;
    std::string key_;
};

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

// An array into a list, element by element into empty slots; a null
// element leaves its slot empty. A null leaves the list absent.
template <class T, class Element>
Status ManifestReader::list(std::optional<std::vector<T>>& out, const FieldPath& path, std::string_view type,
                            Element&& element) {
    const Kind kind = in_.peek();
    if (kind == Kind::null) {
        in_.skipLiteral();
        return {};
    }
    if (kind != Kind::array) return wrongKind(kind, path, type);
    out.emplace();
    in_.enterArray();
    for (std::size_t count = 0; in_.nextElement(); ++count) {
        if (auto s = element(out->emplace_back(), FieldPath{&path, {}, count}); !s) return s;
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

Status ManifestReader::texts(std::optional<std::vector<std::string>>& out, const FieldPath& path) {
    return list(out, path, "a list of texts",
                [&](std::string& slot, const FieldPath& at) { return text(slot, at); });
}

Status ManifestReader::profile(Profile& out, const FieldPath& path) {
    return record(path, "a profile object", profileKeys,
                  [&](int, const FieldPath& at) { return text(out.Profile, at); });
}

Status ManifestReader::permissions(std::optional<std::vector<Permission>>& out, const FieldPath& path) {
    return list(out, path, "a list of permissions",
                [&](Permission& slot, const FieldPath& at) { return permission(slot, at); });
}

Status ManifestReader::permission(Permission& out, const FieldPath& path) {
    return record(path, "a permission object", permissionKeys, [&](int index, const FieldPath& at) {
        return index == 0 ? text(out.Name, at) : constraints(out.Constraints, at);
    });
}

// An object's entries into a new mapping; a null leaves it absent.
Status ManifestReader::constraints(std::optional<JsonObject>& out, const FieldPath& path) {
    const Kind kind = in_.peek();
    if (kind == Kind::null) {
        in_.skipLiteral();
        return {};
    }
    if (kind != Kind::object) return wrongKind(kind, path, "a mapping of constraints");
    return in_.readMembers(out.emplace());
}

}  // namespace

// The scan has checked the whole value before anything is decoded, so a
// syntax failure wins over every other. The decoding then meets the other
// failures in the order of the text, and the first one ends it: the rest
// of the value could only add failures that are never reported.
Status decodeManifest(std::string_view bytes, Manifest& target) {
    const Result<std::size_t> end = json::scan(bytes);
    if (!end) return fail(end.error());
    Decoder in(bytes.substr(0, *end));
    Manifest decoded;
    const FieldPath root{nullptr, "manifest"};
    if (auto s = ManifestReader(in).manifest(decoded, root); !s) return s;
    target = std::move(decoded);
    return {};
}

}  // namespace nvpk
