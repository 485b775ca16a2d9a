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
    m_positions.reserve(count);
    const std::size_t wanted = std::bit_ceil(count + count / 3 + 2);
    if (wanted <= m_slots.size())
        return;
    std::vector<Slot> old(wanted, Slot{0, 0});
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    // Every entry held is unique: each goes to the first free slot of its probe sequence.
    for (const Slot& slot : old) {
        if (slot.numberPlusOne == 0)
            continue;
        std::size_t at = slot.hash & mask;
        while (m_slots[at].numberPlusOne != 0)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
}

void EntryIndex::Grow() {
    Reserve(m_size * 2 + 8);
}

std::size_t EntryIndex::SlotOf(std::string_view folded, std::uint32_t hash,
                               const NameReader& nameOf) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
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
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        Grow();
    const std::uint32_t hash = FoldedHash(storedName);
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = hash & mask;
    while (m_slots[at].numberPlusOne != 0 && m_slots[at].hash != hash)
        at = (at + 1) & mask;
    if (m_slots[at].numberPlusOne != 0) {
        // The same hash as an earlier entry: most likely the same name. The stored name is kept
        // aside first, as reading the earlier one may take the bytes it lies in.
        const std::string name(storedName);
        at = SlotOf(name, hash, nameOf);
        if (m_slots[at].numberPlusOne != 0)
            return;  // a name already taken by an earlier entry
    }
    m_slots[at] = Slot{hash, number + 1};
    // Entries come in order, so a position is nearly always appended.
    if (m_positions.size() < number)
        m_positions.resize(number);
    if (m_positions.size() == number)
        m_positions.push_back(position);
    else
        m_positions[number] = position;
    ++m_size;
}

std::optional<std::uint32_t> EntryIndex::Find(std::string_view name,
                                              const NameReader& nameOf) const {
    if (name.size() > kMaxEntryNameLength || m_slots.empty())
        return std::nullopt;
    const Slot& slot = m_slots[SlotOf(name, FoldedHash(name), nameOf)];
    if (slot.numberPlusOne == 0)
        return std::nullopt;
    return slot.numberPlusOne - 1;
}

void EntryIndex::Clear() {
    m_slots.clear();
    m_positions.clear();
    m_size = 0;
}

}  // namespace kiv
