#include "archive/EntryIndex.h"

#include <bit>
#include <cstring>

#include "archive/ArchiveNames.h"

namespace kiv {

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The eight bytes of `word` as the hash sees them: '\' made '/', then 0x20 set in each. Bytes
// that fold alike (a-z and A-Z, '\' and '/') look alike; so do a few that do not ('[' and '{',
// say), which costs no more than a comparison of two names if both are ever in one archive.
std::uint64_t HashWord(std::uint64_t word) {
    const std::uint64_t diff = word ^ ('\\' * kEveryByte);
    const std::uint64_t backslash = ~(((diff & ~kHighBits) + ~kHighBits) | diff) & kHighBits;
    return (word ^ ((backslash >> 7) * ('\\' ^ '/'))) | (0x20 * kEveryByte);
}

// The eight bytes of `name` from `at` on as one word, zeros past its end.
std::uint64_t WordAt(std::string_view name, std::size_t at) {
    std::uint64_t word = 0;
    const std::size_t left = name.size() - at;
    if (left >= 8) {
        std::memcpy(&word, name.data() + at, 8);
    } else if (name.size() >= 8) {
        // The name's last eight bytes, without those already hashed.
        std::memcpy(&word, name.data() + name.size() - 8, 8);
        const unsigned hashed = static_cast<unsigned>(8 * (8 - left));
        word = std::endian::native == std::endian::little ? word >> hashed : word << hashed;
    } else {
        for (std::size_t k = 0; k < left; ++k)
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[at + k])) << (8 * k);
    }
    return word;
}

// A hash that names matching as SameEntryName matches share, eight bytes at a time.
std::uint32_t FoldedHash(std::string_view name) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
    for (std::size_t at = 0; at < name.size(); at += 8)
        hash = (std::rotl(hash, 29) ^ HashWord(WordAt(name, at))) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

}  // namespace

void EntryIndex::Reserve(std::size_t count) {
    positions_.reserve(count);
    const std::size_t wanted = std::bit_ceil(count + count / 3 + 2);
    if (wanted <= slots_.size())
        return;
    std::vector<Slot> old(wanted, Slot{0, 0});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    // Every entry held is unique: each goes to the first free slot of its probe sequence.
    for (const Slot& slot : old) {
        if (slot.numberPlusOne == 0)
            continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].numberPlusOne != 0)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

void EntryIndex::Grow() {
    Reserve(size_ * 2 + 8);
}

std::size_t EntryIndex::SlotOf(std::string_view folded, std::uint32_t hash,
                               const NameReader& nameOf) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.numberPlusOne == 0)
            return at;
        if (slot.hash != hash)
            continue;
        const std::optional<std::string> stored = nameOf(slot.numberPlusOne - 1);
        if (stored && SameEntryName(*stored, folded))
            return at;
    }
}

void EntryIndex::Add(std::string_view storedName, std::uint32_t number, std::uint64_t position,
                     const NameReader& nameOf) {
    if (storedName.size() > kMaxEntryNameLength)
        return;
    if ((size_ + 1) * 4 > slots_.size() * 3)
        Grow();
    const std::uint32_t hash = FoldedHash(storedName);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].numberPlusOne != 0 && slots_[at].hash != hash)
        at = (at + 1) & mask;
    if (slots_[at].numberPlusOne != 0) {
        // The same hash as an earlier entry: most likely the same name. The stored name is kept
        // aside first, as reading the earlier one may take the bytes it lies in.
        const std::string name(storedName);
        at = SlotOf(name, hash, nameOf);
        if (slots_[at].numberPlusOne != 0)
            return;  // a name already taken by an earlier entry
    }
    slots_[at] = Slot{hash, number + 1};
    // Entries come in order, so a position is nearly always appended.
    if (positions_.size() < number)
        positions_.resize(number);
    if (positions_.size() == number)
        positions_.push_back(position);
    else
        positions_[number] = position;
    ++size_;
}

std::optional<std::uint32_t> EntryIndex::Find(std::string_view name,
                                              const NameReader& nameOf) const {
    if (name.size() > kMaxEntryNameLength || slots_.empty())
        return std::nullopt;
    const Slot& slot = slots_[SlotOf(name, FoldedHash(name), nameOf)];
    if (slot.numberPlusOne == 0)
        return std::nullopt;
    return slot.numberPlusOne - 1;
}

void EntryIndex::Clear() {
    slots_.clear();
    positions_.clear();
    size_ = 0;
}

}  // namespace kiv
