// The package records: the manifest and the inspection's result.
//
// The manifest's lists may hold as many elements as a 1 MiB manifest can
// name (some 350,000 empty texts or permissions), so they keep their
// elements compactly: a text list in one buffer, the permissions' names and
// constraints in one JsonStore.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"

namespace nvpk {

struct Profile {
    std::string Profile;
};

// Walks a list by index, giving what its operator[] gives.
template <class List>
class IndexIterator {
public:
    IndexIterator(const List& list, std::size_t index) noexcept : list_(&list), index_(index) {}
    auto operator*() const noexcept { return (*list_)[index_]; }
    IndexIterator& operator++() noexcept {
        ++index_;
        return *this;
    }
    bool operator==(const IndexIterator&) const = default;

private:
    const List* list_;
    std::size_t index_;
};

// Texts side by side in one buffer: 4 bytes and the text's own bytes each.
class TextList {
public:
    TextList() = default;
    TextList(std::initializer_list<std::string_view> texts);

    // Room for `count` texts of `bytes` in all.
    void reserve(std::size_t count, std::size_t bytes) {
        ends_.reserve(count);
        bytes_.reserve(bytes);
    }
    void push_back(std::string_view text);

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept;
    std::string_view front() const noexcept { return (*this)[0]; }
    IndexIterator<TextList> begin() const noexcept { return {*this, 0}; }
    IndexIterator<TextList> end() const noexcept { return {*this, size()}; }

    bool operator==(const TextList&) const = default;

private:
    std::string bytes_;
    std::vector<std::uint32_t> ends_;  // where each text ends in bytes_
};

// One permission of a PermissionList, as a view into it: valid while the
// list lives unchanged and where it is.
struct Permission {
    std::string_view Name;
    std::optional<JsonRef> Constraints;  // absent, or a mapping
};

// The permissions: 12 bytes each, their names and constraints in one
// store.
class PermissionList {
public:
    void reserve(std::size_t count) { slots_.reserve(count); }
    // A permission with an empty name and no constraints.
    void push_back();
    // A permission; `constraints`, a mapping, is copied into the list.
    void push_back(std::string_view name, std::optional<JsonRef> constraints = std::nullopt);

    // The last permission's parts, for the decoder: the name is copied,
    // the constraints are a mapping that it has built in store().
    void setName(std::string_view name);
    void setConstraints(JsonStore::Node mapping) noexcept { slots_.back().constraints = mapping; }
    JsonStore& store() noexcept { return store_; }

    std::size_t size() const noexcept { return slots_.size(); }
    bool empty() const noexcept { return slots_.empty(); }
    Permission operator[](std::size_t i) const noexcept;
    IndexIterator<PermissionList> begin() const noexcept { return {*this, 0}; }
    IndexIterator<PermissionList> end() const noexcept { return {*this, size()}; }

private:
    static constexpr JsonStore::Node noConstraints = UINT32_MAX;

    struct Slot {
        std::uint32_t nameStart = 0;
        std::uint32_t nameLength = 0;
        JsonStore::Node constraints = noConstraints;
    };

    std::vector<Slot> slots_;
    JsonStore store_;
};

struct Manifest {
    std::string Format;
    std::string AppID;
    std::string Name;
    std::string Version;
    std::string Arch;
    std::optional<TextList> Entrypoint;
    nvpk::Profile Runtime;
    nvpk::Profile Sandbox;
    std::optional<PermissionList> Permissions;
};

struct Inspection {
    nvpk::Manifest Manifest;
    std::int64_t Files = 0;
    std::int64_t Bytes = 0;
};

using PathSet = std::unordered_set<std::string>;

}  // namespace nvpk
