// The archive's entries by name, built once when the archive is opened.
//
// Names are matched as the reader's contract says: A-Z folded, '/' and '\' one separator, every
// other byte as it is, names longer than kMaxEntryNameLength never found, and of several entries
// with one name the first added wins. One block of folded names and a table of slots, rather than
// an allocation per entry: an archive of many thousand entries opens in a few milliseconds and
// costs little memory. Lookups cost the same whatever the number of entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr std::size_t kMaxEntryNameLength = 255;

// Where an entry's directory record is and what it says.
struct IndexedEntry {
    // The record's place in the directory (from the archive proper's start) and its number.
    std::uint64_t position = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t number = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

class EntryIndex {
  public:
    // Room for `count` entries whose names take `nameBytes` together, without growing.
    void Reserve(std::size_t count, std::size_t nameBytes = 0);

    // Adds the entry under the stored name, unless the name is too long or already present (or
    // the names added so far fill 4 GiB, which no real archive's do).
    void Add(std::string_view storedName, const IndexedEntry& entry);

    // The first entry added under a name matching `name`, or null.
    const IndexedEntry* Find(std::string_view name) const;

    std::size_t Size() const { return items_.size(); }
    void Clear();

  private:
    struct Item {
        IndexedEntry entry;
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
    };

    std::size_t SlotOf(std::string_view folded, std::uint32_t hash) const;
    void Grow();

    std::string names_;  // the folded names, back to back
    std::vector<Item> items_;
    // Per slot the name's hash in the high half (so most mismatches need no name compared) and the
    // item's number + 1 in the low half; 0 marks an empty slot.
    std::vector<std::uint64_t> slots_;
};

}  // namespace kiv
