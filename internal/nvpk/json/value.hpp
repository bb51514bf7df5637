// JSON values as the manifest's constraints hold them: null, a boolean, a
// number as an IEEE 754 double, a text, a list or a mapping.
//
// A value is one node of a JsonStore: a kind byte and an 8-byte slot, with
// texts in one byte pool. A list's elements stand side by side in the
// store, and so do a mapping's members, each a key node (a text) followed
// by its value, in ascending byte order of the keys' UTF-8, which is the
// order the report writes them in. So a value costs 9 bytes and its text,
// whatever its shape: no node of its own on the heap, no pointers, and
// nothing to tear down one node at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvpk {

enum class JsonKind : std::uint8_t { null, boolean, number, text, list, mapping };

class JsonRef;

// A count, index or offset of stored values or text, in 32 bits. One
// manifest makes far fewer (maxManifestSize bytes in all), so only values
// built by hand could pass the bound, and the process then ends.
std::uint32_t narrow(std::size_t value) noexcept;

class JsonStore {
public:
    using Node = std::uint32_t;

    // Room for `nodes` more nodes and `textBytes` more bytes of text, so
    // that filling them moves nothing.
    void reserve(std::size_t nodes, std::size_t textBytes);

    // `count` new nodes, null, side by side; the first one's index.
    Node addNodes(std::size_t count);
    // `text` appended to the pool.
    void setText(Node node, std::string_view text);
    // The bytes of a text appended to the pool since `start`, as the text
    // of `node`.
    void setTextFrom(Node node, std::size_t start);
    void setBoolean(Node node, bool value) noexcept;
    void setNumber(Node node, double value) noexcept;
    // A list of `count` elements, or a mapping of `count` members, whose
    // nodes begin at `first`.
    void setContainer(Node node, JsonKind kind, Node first, std::size_t count) noexcept;

    // The pool, for a decoder that appends a text before setTextFrom.
    std::string& texts() noexcept { return texts_; }
    const std::string& texts() const noexcept { return texts_; }

    // The members of a mapping in ascending byte order of their keys, as
    // their indices in the mapping, members of equal keys in the order
    // they stand. placeMembers then moves each member to its place in that
    // order, using up `order`.
    void orderMembers(Node mapping, std::vector<std::uint32_t>& order) const;
    void placeMembers(Node mapping, std::vector<std::uint32_t>& order);

    // A copy of the value at `from`, of another store, into `to`, without
    // recursion.
    void copy(JsonRef from, Node to);

    JsonRef ref(Node node) const noexcept;

private:
    friend class JsonRef;

    // Containers: the first node in the low half, the count in the high
    // half. Texts: the offset in the pool and the length. Numbers: the
    // double's bits. Booleans: 0 or 1.
    static std::uint64_t pack(std::uint32_t low, std::uint32_t high) noexcept {
        return low | (std::uint64_t{high} << 32);
    }
    static std::uint32_t low(std::uint64_t slot) noexcept { return static_cast<std::uint32_t>(slot); }
    static std::uint32_t high(std::uint64_t slot) noexcept { return static_cast<std::uint32_t>(slot >> 32); }

    std::vector<JsonKind> kinds_;
    std::vector<std::uint64_t> slots_;
    std::string texts_;
};

// One value in a store, to read. Valid while its store lives unchanged and
// where it is (a store moved elsewhere is another object).
class JsonRef {
public:
    JsonRef(const JsonStore& store, JsonStore::Node node) noexcept : store_(&store), node_(node) {}

    JsonKind kind() const noexcept { return store_->kinds_[node_]; }
    bool boolean() const noexcept { return slot() != 0; }
    double number() const noexcept;
    std::string_view text() const noexcept;

    // Elements of a list, members of a mapping; 0 for any other kind.
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    JsonRef element(std::size_t i) const noexcept { return {*store_, first() + static_cast<JsonStore::Node>(i)}; }
    // The members of a mapping in ascending byte order of their keys.
    std::string_view key(std::size_t i) const noexcept { return member(i, 0).text(); }
    JsonRef value(std::size_t i) const noexcept { return member(i, 1); }
    // The value under `key` in a mapping.
    std::optional<JsonRef> find(std::string_view key) const noexcept;

private:
    friend class JsonStore;

    std::uint64_t slot() const noexcept { return store_->slots_[node_]; }
    JsonStore::Node first() const noexcept { return JsonStore::low(slot()); }
    JsonRef member(std::size_t i, std::size_t part) const noexcept {
        return {*store_, first() + static_cast<JsonStore::Node>(2 * i + part)};
    }

    const JsonStore* store_;
    JsonStore::Node node_;
};

// A value with a store of its own, its root the store's first node.
class JsonValue {
public:
    // Null.
    JsonValue() { store_.addNodes(1); }
    explicit JsonValue(JsonStore store) noexcept : store_(std::move(store)) {}

    JsonRef ref() const noexcept { return store_.ref(0); }

private:
    JsonStore store_;
};

}  // namespace nvpk
