// The archive's entries by name, built once when the archive is opened.
//
// Names are matched as the reader's contract says: A-Z folded, '/' and '\' one separator, every
// other byte as it is, names longer than kMaxEntryNameLength never found, and of several entries
// with one name the first added wins. The index keeps no names: per entry only a hash of its
// folded name and its number in a table of slots, and the position of its directory record. A
// candidate found by its hash is confirmed against the stored name, which the caller reads for
// it from the archive. So an archive of many thousand entries is indexed in about a millisecond
// and a few hundred KB, and a lookup costs the same whatever the number of entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr std::size_t kMaxEntryNameLength = 255;

class EntryIndex {
  public:
    // The stored name of the entry numbered `number` (one that was added), as the archive holds
    // it; empty when it cannot be read, which counts as no match.
    using NameReader = std::function<std::optional<std::string>(std::uint32_t number)>;

    // Room for `count` entries without growing.
    void Reserve(std::size_t count);

    // Adds the entry numbered `number`, whose directory record is at `position`, under its stored
    // name; not when the name is too long or an entry added before has a matching name (read
    // with `nameOf` to be sure; `storedName` may be gone once `nameOf` ran, it is not used then).
    void Add(std::string_view storedName, std::uint32_t number, std::uint64_t position,
             const NameReader& nameOf);

    // The number of the first entry added under a name matching `name`, confirmed with `nameOf`.
    std::optional<std::uint32_t> Find(std::string_view name, const NameReader& nameOf) const;

    // Where the directory record of an added entry is.
    std::uint64_t PositionOf(std::uint32_t number) const { return m_positions[number]; }

    std::size_t Size() const { return m_size; }
    void Clear();

  private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t numberPlusOne;  // 0 marks an empty slot
    };

    // The slot holding an entry whose name matches `folded`, or the empty one where it would go.
    std::size_t SlotOf(std::string_view folded, std::uint32_t hash, const NameReader& nameOf) const;
    void Grow();

    std::vector<Slot> m_slots;  // a power of two of them, at most three quarters in use
    std::vector<std::uint64_t> m_positions;  // by entry number
    std::size_t m_size = 0;
};

}  // namespace kiv
