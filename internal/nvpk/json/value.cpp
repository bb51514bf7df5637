/*
 * Builds JSON values as nodes in flat arrays and reads them back through light references. Nodes
 * are added first as nulls and then filled by the setters, a container's slot pointing at a block
 * of nodes added for its children. A mapping's members become searchable by key once orderMembers
 * has computed their order and placeMembers has applied it. The kind and slot arrays grow
 * together, so one index serves both, and children are named by index, so growth of the arrays
 * leaves the links between nodes intact.
 */
#include "json/value.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace nvpk {

// The largest 32-bit value itself passes; anything above it ends the process instead of wrapping
// to a wrong index.
std::uint32_t narrow(std::size_t value) noexcept {
    if (value > std::numeric_limits<std::uint32_t>::max()) std::abort();
    return static_cast<std::uint32_t>(value);
}

void JsonStore::reserve(std::size_t nodes, std::size_t textBytes) {
    // A vector's reserve takes a total capacity, hence the current size is added to the extra
    // room.
    kinds_.reserve(kinds_.size() + nodes);
    slots_.reserve(slots_.size() + nodes);
    texts_.reserve(texts_.size() + textBytes);
}

JsonStore::Node JsonStore::addNodes(std::size_t count) {
    const Node first = narrow(kinds_.size());
    // Called only for its check: the total must fit in 32 bits before either array grows, so each
    // index handed out is valid as a Node.
    narrow(kinds_.size() + count);
    kinds_.resize(kinds_.size() + count, JsonKind::null);
    slots_.resize(slots_.size() + count, 0);
    return first;
}

void JsonStore::setText(Node node, std::string_view text) {
    const std::size_t start = texts_.size();
    texts_.append(text);
    setTextFrom(node, start);
}

// The text runs from `start` to the pool's present end, so it must be called before anything else
// is appended.
void JsonStore::setTextFrom(Node node, std::size_t start) {
    kinds_[node] = JsonKind::text;
    slots_[node] = pack(narrow(start), narrow(texts_.size() - start));
}

void JsonStore::setBoolean(Node node, bool value) noexcept {
    kinds_[node] = JsonKind::boolean;
    slots_[node] = value ? 1 : 0;
}

void JsonStore::setNumber(Node node, double value) noexcept {
    kinds_[node] = JsonKind::number;
    slots_[node] = std::bit_cast<std::uint64_t>(value);
}

void JsonStore::setContainer(Node node, JsonKind kind, Node first, std::size_t count) noexcept {
    kinds_[node] = kind;
    // For example, first 5 and count 3 give the slot 0x0000000300000005. For a mapping the count
    // is of members, each taking two nodes.
    slots_[node] = pack(first, narrow(count));
}

void JsonStore::orderMembers(Node mapping, std::vector<std::uint32_t>& order) const {
    const JsonRef members = ref(mapping);
    order.resize(members.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        // string_view compares chars as unsigned bytes, which gives the UTF-8 byte order.
        // std::sort is not stable, so the index breaks ties between equal keys.
        const int byKey = members.key(a).compare(members.key(b));
        return byKey != 0 ? byKey < 0 : a < b;
    });
}

// Each member moves once, along the cycles of the order: no copy of the
// members is held. Keys are always texts, so only their slots move.
void JsonStore::placeMembers(Node mapping, std::vector<std::uint32_t>& order) {
    const Node first = low(slots_[mapping]);
    struct Member {
        std::uint64_t key;
        JsonKind kind;
        std::uint64_t value;
    };
    const auto load = [&](std::uint32_t i) {
        const Node at = first + 2 * i;
        return Member{slots_[at], kinds_[at + 1], slots_[at + 1]};
    };
    const auto place = [&](std::uint32_t i, const Member& m) {
        const Node at = first + 2 * i;
        slots_[at] = m.key;
        kinds_[at + 1] = m.kind;
        slots_[at + 1] = m.value;
    };
    // Position i takes the member at order[i]; a placed position is marked
    // by order[i] == i.
    for (std::uint32_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        // Position `start` is overwritten first, so its member is held until the cycle comes back
        // to it. With order 2, 0, 1, position 0 takes member 2, position 2 takes member 1, and
        // position 1 takes the held member 0.
        const Member held = load(start);
        std::uint32_t i = start;
        for (;;) {
            const std::uint32_t from = order[i];
            order[i] = i;
            if (from == start) {
                place(i, held);
                break;
            }
            place(i, load(from));
            i = from;
        }
    }
}

// Each container's nodes are copied as one block and its children's
// blocks later, from a stack of blocks still to copy.
void JsonStore::copy(JsonRef from, Node to) {
    struct Block {
        const JsonStore* source;
        Node sourceFirst;
        Node first;
        std::size_t nodes;
    };
    std::vector<Block> pending;
    const auto copyNode = [&](const JsonStore& source, Node at, Node target) {
        const JsonKind kind = source.kinds_[at];
        const std::uint64_t slot = source.slots_[at];
        switch (kind) {
            case JsonKind::text:
                setText(target, std::string_view(source.texts_).substr(low(slot), high(slot)));
                return;
            case JsonKind::list:
            case JsonKind::mapping: {
                // A mapping of 3 members needs 6 nodes, a list of 3 elements only 3. An empty
                // container adds none, and its block copies nothing.
                const std::size_t nodes = (kind == JsonKind::list ? 1u : 2u) * high(slot);
                const Node first = addNodes(nodes);
                setContainer(target, kind, first, high(slot));
                pending.push_back({&source, low(slot), first, nodes});
                return;
            }
            default:
                kinds_[target] = kind;
                slots_[target] = slot;
        }
    };
    copyNode(*from.store_, from.node_, to);
    while (!pending.empty()) {
        // Taken by value, because copyNode may push onto `pending` and move its storage.
        const Block block = pending.back();
        pending.pop_back();
        for (std::size_t i = 0; i < block.nodes; ++i) {
            copyNode(*block.source, block.sourceFirst + static_cast<Node>(i), block.first + static_cast<Node>(i));
        }
    }
}

JsonRef JsonStore::ref(Node node) const noexcept { return JsonRef(*this, node); }

double JsonRef::number() const noexcept { return std::bit_cast<double>(slot()); }

std::string_view JsonRef::text() const noexcept {
    return std::string_view(store_->texts_).substr(JsonStore::low(slot()), JsonStore::high(slot()));
}

std::size_t JsonRef::size() const noexcept {
    const JsonKind k = kind();
    return k == JsonKind::list || k == JsonKind::mapping ? JsonStore::high(slot()) : 0;
}

// Binary search over the half-open range from lowIndex to highIndex, which relies on the members
// already standing in key order. A value that is no container has size 0 and so finds nothing.
// Among keys a, c, e, a search for d compares c, then e, and ends with the range empty at 2.
std::optional<JsonRef> JsonRef::find(std::string_view wanted) const noexcept {
    std::size_t lowIndex = 0;
    std::size_t highIndex = size();
    while (lowIndex < highIndex) {
        const std::size_t middle = lowIndex + (highIndex - lowIndex) / 2;
        const int order = key(middle).compare(wanted);
        if (order == 0) return value(middle);
        if (order < 0) {
            lowIndex = middle + 1;
        } else {
            highIndex = middle;
        }
    }
    return std::nullopt;
}

}  // namespace nvpk
