/*
 * Tears down nested JSON values with a stack on the heap, so that the call depth does not grow
 * with the nesting. The destructor, the move assignment and both dismantle overloads move the
 * children onto a pending vector, and drain then takes values off one at a time, pushing each
 * one's own children in turn.
 */
#include "json_value.hpp"

namespace nvpk {

namespace {

// Moves the children of `value` onto `pending`, leaving it a leaf.
void detachChildren(JsonValue::Variant& value, std::vector<JsonValue>& pending) {
    if (auto* list = std::get_if<JsonList>(&value)) {
        for (auto& child : *list) pending.push_back(std::move(child));
        list->clear();
    } else if (auto* object = std::get_if<JsonObject>(&value)) {
        for (auto& [key, child] : *object) pending.push_back(std::move(child));
        object->clear();
    }
}

// The destructor's early return rests on this: a value emptied by detachChildren gives false, so
// destroying it starts no further drain.
bool hasChildren(const JsonValue::Variant& value) {
    if (auto* list = std::get_if<JsonList>(&value)) return !list->empty();
    if (auto* object = std::get_if<JsonObject>(&value)) return !object->empty();
    return false;
}

// Each value taken off the stack is a leaf once its children are moved
// away, so its own destruction never recurses.
void drain(std::vector<JsonValue>& pending) noexcept {
    while (!pending.empty()) {
        JsonValue value = std::move(pending.back());
        // The slot goes before the children are pushed; popped afterwards, it would take the last
        // child with it.
        pending.pop_back();
        detachChildren(value.v, pending);
    }
}

}  // namespace

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        // The old content is set aside first, so a value assigned from its own descendant still
        // finds that descendant alive in old.
        Variant old = std::move(v);
        v = std::move(other.v);
        if (hasChildren(old)) {
            std::vector<JsonValue> pending;
            detachChildren(old, pending);
            drain(pending);
        }
    }
    return *this;
}

JsonValue::~JsonValue() {
    if (!hasChildren(v)) return;
    std::vector<JsonValue> pending;
    detachChildren(v, pending);
    drain(pending);
}

void dismantle(JsonList& list) noexcept {
    std::vector<JsonValue> pending;
    for (auto& child : list) pending.push_back(std::move(child));
    list.clear();
    drain(pending);
}

void dismantle(JsonObject& object) noexcept {
    std::vector<JsonValue> pending;
    for (auto& [key, child] : object) pending.push_back(std::move(child));
    object.clear();
    drain(pending);
}

}  // namespace nvpk
