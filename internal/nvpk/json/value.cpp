#include "json/value.hpp"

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
        pending.pop_back();
        detachChildren(value.v, pending);
    }
}

// Nesting up to this depth is torn down by the containers' own recursive
// destructors, which is much faster than the heap stack and uses a bounded
// amount of the machine stack; only deeper values take the heap stack.
constexpr int recursionLimit = 64;
thread_local int destructorsRunning = 0;

void destroyChildren(JsonValue::Variant& value) noexcept {
    if (destructorsRunning < recursionLimit) {
        ++destructorsRunning;
        if (auto* list = std::get_if<JsonList>(&value)) {
            JsonList children = std::move(*list);
        } else if (auto* object = std::get_if<JsonObject>(&value)) {
            JsonObject children = std::move(*object);
        }
        --destructorsRunning;
        return;
    }
    std::vector<JsonValue> pending;
    detachChildren(value, pending);
    drain(pending);
}

}  // namespace

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        Variant old = std::move(v);
        v = std::move(other.v);
        if (hasChildren(old)) destroyChildren(old);
    }
    return *this;
}

JsonValue::~JsonValue() {
    if (hasChildren(v)) destroyChildren(v);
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
