#include "archive/EntryIndex.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "platform/Ascii.h"

namespace kiv {

namespace {

// Offsets into the block of names are 32 bits wide.
constexpr std::size_t kMaxNamesSize = 0xFFFFFFFF;

char FoldByte(char c) {
    return c == '\\' ? '/' : ToUpperAscii(c);
}

std::uint32_t HashOf(std::string_view folded) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(folded));
}

std::uint64_t SlotValue(std::uint32_t hash, std::size_t item) {
    return static_cast<std::uint64_t>(hash) << 32 | static_cast<std::uint32_t>(item + 1);
}

}  // namespace

void EntryIndex::Reserve(std::size_t count, std::size_t nameBytes) {
    items_.reserve(count);
    names_.reserve(std::min<std::size_t>(nameBytes, kMaxNamesSize));
    // At most half the slots in use keeps the probe sequences short.
    const std::size_t wanted = std::bit_ceil(count * 2 + 2);
    if (wanted > slots_.size()) {
        slots_.assign(wanted, 0);
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const std::string_view name =
                std::string_view(names_).substr(items_[i].nameOffset, items_[i].nameLength);
            const std::uint32_t hash = HashOf(name);
            slots_[SlotOf(name, hash)] = SlotValue(hash, i);
        }
    }
}

void EntryIndex::Grow() {
    Reserve(items_.size() * 2 + 8);
}

// The slot holding `folded`, or the empty one where it would go.
std::size_t EntryIndex::SlotOf(std::string_view folded, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t held = slots_[slot];
        if (held == 0)
            return slot;
        if (held >> 32 != hash)
            continue;
        const Item& item = items_[static_cast<std::uint32_t>(held) - 1];
        if (std::string_view(names_).substr(item.nameOffset, item.nameLength) == folded)
            return slot;
    }
}

void EntryIndex::Add(std::string_view storedName, const IndexedEntry& entry) {
    if (storedName.size() > kMaxEntryNameLength ||
        names_.size() + storedName.size() > kMaxNamesSize) {
        return;
    }
    if ((items_.size() + 1) * 2 > slots_.size())
        Grow();
    const std::size_t offset = names_.size();
    names_.resize(offset + storedName.size());
    char* folded = names_.data() + offset;
    for (std::size_t i = 0; i < storedName.size(); ++i)
        folded[i] = FoldByte(storedName[i]);
    const std::string_view name(folded, storedName.size());
    const std::uint32_t hash = HashOf(name);
    const std::size_t slot = SlotOf(name, hash);
    if (slots_[slot] != 0) {
        names_.resize(offset);  // a name already taken by an earlier entry
        return;
    }
    slots_[slot] = SlotValue(hash, items_.size());
    items_.push_back(Item{entry, static_cast<std::uint32_t>(offset),
                          static_cast<std::uint32_t>(storedName.size())});
}

const IndexedEntry* EntryIndex::Find(std::string_view name) const {
    if (name.size() > kMaxEntryNameLength || slots_.empty())
        return nullptr;
    char folded[kMaxEntryNameLength];
    for (std::size_t i = 0; i < name.size(); ++i)
        folded[i] = FoldByte(name[i]);
    const std::string_view key(folded, name.size());
    const std::uint64_t held = slots_[SlotOf(key, HashOf(key))];
    return held == 0 ? nullptr : &items_[static_cast<std::uint32_t>(held) - 1].entry;
}

void EntryIndex::Clear() {
    names_.clear();
    items_.clear();
    slots_.clear();
}

}  // namespace kiv
