/*
 * Packs texts and permission names end to end in shared buffers, found again by 32-bit offsets.
 * Reading gives views into those buffers, so an append that reallocates leaves earlier views
 * dangling.
 */
#include "manifest/records.hpp"

namespace nvpk {

TextList::TextList(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) push_back(text);
}

void TextList::push_back(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(narrow(bytes_.size()));
}

// A text starts where the one before it ends: "ab", "" and "c" give the ends 2, 2, 3, so text 1
// runs from 2 to 2 and is empty.
std::string_view TextList::operator[](std::size_t i) const noexcept {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
}

void PermissionList::push_back() { slots_.emplace_back(); }

void PermissionList::push_back(std::string_view name, std::optional<JsonRef> constraints) {
    push_back();
    setName(name);
    if (!constraints) return;
    const JsonStore::Node mapping = store_.addNodes(1);
    store_.copy(*constraints, mapping);
    setConstraints(mapping);
}

void PermissionList::setName(std::string_view name) {
    Slot& slot = slots_.back();
    // Taken before the append, while the buffer's size is still the offset where the name will
    // begin.
    slot.nameStart = narrow(store_.texts().size());
    store_.texts().append(name);
    slot.nameLength = narrow(name.size());
}

Permission PermissionList::operator[](std::size_t i) const noexcept {
    const Slot& slot = slots_[i];
    Permission permission{std::string_view(store_.texts()).substr(slot.nameStart, slot.nameLength), std::nullopt};
    if (slot.constraints != noConstraints) permission.Constraints = store_.ref(slot.constraints);
    return permission;
}

}  // namespace nvpk
