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

class ManifestReader;

template <class Record>
using FieldDecoder = Status (ManifestReader::*)(Record&, const FieldPath&);

// A declared key of a record and what decodes its value into the record,
// written side by side so that the order of the keys binds nothing.
template <class Record>
struct Field {
    std::string_view key;
    FieldDecoder<Record> decode;
};

// A record's fields with their keys in an array of their own, the form
// json::matchKey takes; both arrays come from one list of fields.
template <class Record, std::size_t N>
struct Fields {
    std::array<std::string_view, N> keys;
    std::array<FieldDecoder<Record>, N> decoders;
};

template <class Record, std::size_t N>
constexpr Fields<Record, N> fields(const Field<Record> (&list)[N]) {
    Fields<Record, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out.keys[i] = list[i].key;
        out.decoders[i] = list[i].decode;
    }
    return out;
}

// The record that a pointer to a data member belongs to.
template <class Member>
struct RecordOf;
template <class Record, class Value>
struct RecordOf<Value Record::*> {
    using type = Record;
};

class ManifestReader {
public:
    explicit ManifestReader(Decoder& in) noexcept : in_(in) {}

    Status manifest(Manifest& m, const FieldPath& path);

    // The fields' decoders, which the tables of fields below name.

    // A field that is a data member of its record, decoded by the member's type.
    template <auto member>
    Status into(typename RecordOf<decltype(member)>::type& owner, const FieldPath& path) {
        return value(owner.*member, path);
    }
    Status permissionName(PermissionList& list, const FieldPath& path);
    Status constraints(PermissionList& list, const FieldPath& path);

private:
    template <class Record, std::size_t N>
    Status record(Record& out, const FieldPath& path, std::string_view type, const Fields<Record, N>& declared);
    template <class List, class Element>
    Status list(std::optional<List>& list, const FieldPath& path, std::string_view type, Element&& element);

    Status value(std::string& out, const FieldPath& path) { return text(out, path); }
    Status value(std::optional<TextList>& out, const FieldPath& path) { return texts(out, path); }
    Status value(Profile& out, const FieldPath& path) { return profile(out, path); }
    Status value(std::optional<PermissionList>& out, const FieldPath& path) { return permissions(out, path); }

    Status text(std::string& out, const FieldPath& path);
    Status texts(std::optional<TextList>& out, const FieldPath& path);
    Status profile(Profile& out, const FieldPath& path);
    Status permissions(std::optional<PermissionList>& out, const FieldPath& path);
    Status permission(PermissionList& list, const FieldPath& path);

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

// An object's keys into a record's fields; a null leaves the record as it
// is. Two keys that match one field (name and NAME) are a duplicate:
// readers that keep the first and readers that keep the last would see
// different manifests.
template <class Record, std::size_t N>
Status ManifestReader::record(Record& out, const FieldPath& path, std::string_view type,
                              const Fields<Record, N>& declared) {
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
        const int index = json::matchKey(key_, declared.keys);
        if (index < 0) return fail(in_.undeclaredKey(key_, path.render(), in_.keyOffset()));
        const std::uint32_t bit = std::uint32_t{1} << index;
        if ((named & bit) != 0) return fail(in_.duplicateKey(key_, path.render(), in_.keyOffset()));
        named |= bit;
        const auto i = static_cast<std::size_t>(index);
        if (auto s = (this->*declared.decoders[i])(out, FieldPath{&path, declared.keys[i]}); !s) return s;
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

// Each record's fields: its keys as the manifest spells them, and their
// decoders.
constexpr auto manifestFields = fields<Manifest>({
    {"format", &ManifestReader::into<&Manifest::Format>},
    {"app_id", &ManifestReader::into<&Manifest::AppID>},
    {"name", &ManifestReader::into<&Manifest::Name>},
    {"version", &ManifestReader::into<&Manifest::Version>},
    {"arch", &ManifestReader::into<&Manifest::Arch>},
    {"entrypoint", &ManifestReader::into<&Manifest::Entrypoint>},
    {"runtime", &ManifestReader::into<&Manifest::Runtime>},
    {"sandbox", &ManifestReader::into<&Manifest::Sandbox>},
    {"permissions", &ManifestReader::into<&Manifest::Permissions>},
});
constexpr auto profileFields = fields<Profile>({{"profile", &ManifestReader::into<&Profile::Profile>}});
constexpr auto permissionFields = fields<PermissionList>({
    {"name", &ManifestReader::permissionName},
    {"constraints", &ManifestReader::constraints},
});

Status ManifestReader::manifest(Manifest& m, const FieldPath& path) {
    return record(m, path, "the manifest object", manifestFields);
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
    return record(out, path, "a profile object", profileFields);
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
    return record(list, path, "a permission object", permissionFields);
}

Status ManifestReader::permissionName(PermissionList& list, const FieldPath& path) {
    text_.clear();
    if (auto s = text(text_, path); !s) return s;
    list.setName(text_);
    return {};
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

DeclaredKeys declaredKeys() noexcept { return {manifestFields.keys, profileFields.keys, permissionFields.keys}; }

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
