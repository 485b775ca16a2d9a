#include "platform/ElfImage.h"

#include <algorithm>
#include <cstring>

namespace kiv {

namespace {

// The few values of the format that are read here, with the places of the fields in its 64-bit
// headers.
constexpr std::size_t kFileHeaderSize = 64;
constexpr std::size_t kProgramHeaderSize = 56;
constexpr std::size_t kSectionHeaderSize = 64;
constexpr std::size_t kSymbolSize = 24;
constexpr std::size_t kRelocationSize = 24;
constexpr std::size_t kDynamicEntrySize = 16;

constexpr unsigned char kClass64 = 2;
constexpr unsigned char kLittleEndian = 1;
constexpr std::uint16_t kSharedObject = 3;

constexpr std::uint32_t kLoadSegment = 1;
constexpr std::uint32_t kDynamicSegment = 2;

constexpr std::uint32_t kStringTableSection = 3;
constexpr std::uint32_t kRelocationSection = 4;
constexpr std::uint32_t kDynamicSymbolSection = 11;

// Dynamic section tags whose values are addresses of tables the dynamic linker reads, each with
// the tag of its size where it has one (0: a table whose size is not given there).
struct TableTag {
    std::int64_t address;
    std::int64_t size;
};
constexpr TableTag kTableTags[] = {
    {4, 0},           // the symbol hash table
    {0x6ffffef5, 0},  // the GNU symbol hash table
    {5, 10},          // the string table and its size
    {6, 0},           // the symbol table
    {7, 8},           // the relocations and their size
    {23, 2},          // the relocations of the procedure linkage table and their size
    {25, 27},         // the initialiser functions and their size
    {26, 28},         // the finaliser functions and their size
    {0x6ffffff0, 0},  // the symbol versions
    {0x6ffffffe, 0},  // the versions needed
    {0x6ffffffc, 0},  // the versions defined
};

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kThisMachine = 183;
constexpr std::uint32_t kRelativeRelocation = 1027;
#else
constexpr std::uint16_t kThisMachine = 62;  // x86-64
constexpr std::uint32_t kRelativeRelocation = 8;
#endif

}  // namespace

ElfImage::ElfImage(const unsigned char* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {
    Check();
}

std::uint64_t ElfImage::Read64(std::uint64_t offset) const {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | m_bytes[offset + static_cast<unsigned>(i)];
    return value;
}

std::uint32_t ElfImage::Read32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(m_bytes[offset]) | m_bytes[offset + 1] << 8 |
           m_bytes[offset + 2] << 16 | static_cast<std::uint32_t>(m_bytes[offset + 3]) << 24;
}

std::uint16_t ElfImage::Read16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(m_bytes[offset] | m_bytes[offset + 1] << 8);
}

bool ElfImage::Check() {
    Range dynamic;
    const char* problem = CheckFileHeader();
    if (!problem)
        problem = CheckSegments(&dynamic);
    if (!problem)
        problem = CheckDynamicSection(dynamic);
    if (problem)
        m_problem = problem;
    return !problem;
}

bool ElfImage::Within(std::uint64_t offset, std::uint64_t count, std::uint64_t each) const {
    return offset <= m_size && count <= (m_size - offset) / each;
}

const char* ElfImage::CheckFileHeader() {
    if (!m_bytes || m_size < kFileHeaderSize)
        return "shorter than the file header of a shared library";
    if (std::memcmp(m_bytes,
                    "\x7f"
                    "ELF",
                    4) != 0)
        return "not a shared library (no ELF header)";
    if (m_bytes[4] != kClass64 || m_bytes[5] != kLittleEndian)
        return "not a 64-bit little-endian library";
    if (Read16(16) != kSharedObject)
        return "not a shared library";
    if (Read16(18) != kThisMachine)
        return "made for another kind of processor";
    m_programHeaders = Read64(32);
    m_programHeaderCount = Read16(56);
    if (Read16(54) != kProgramHeaderSize || m_programHeaderCount == 0 ||
        !Within(m_programHeaders, m_programHeaderCount, kProgramHeaderSize))
        return "its program headers lie past its end";
    return nullptr;
}

const char* ElfImage::CheckSegments(Range* dynamic) const {
    bool loads = false;
    bool hasDynamic = false;
    for (std::uint16_t i = 0; i < m_programHeaderCount; ++i) {
        const std::uint64_t header = m_programHeaders + i * kProgramHeaderSize;
        const std::uint32_t type = Read32(header);
        const std::uint64_t offset = Read64(header + 8);
        const std::uint64_t fileSize = Read64(header + 32);
        const std::uint64_t memorySize = Read64(header + 40);
        if (type != kLoadSegment && type != kDynamicSegment)
            continue;
        if (!Within(offset, fileSize, 1))
            return "cut short: a segment lies past its end";
        if (type == kLoadSegment) {
            if (fileSize > memorySize)
                return "a segment is larger in the file than in memory";
            loads = true;
        } else {
            *dynamic = {offset, fileSize};
            hasDynamic = true;
        }
    }
    if (!loads)
        return "no segment to load";
    if (!hasDynamic)
        return "no dynamic section";
    return nullptr;
}

const char* ElfImage::CheckDynamicSection(const Range& dynamic) const {
    // The dynamic linker follows the tables the dynamic section names into the loaded segments.
    const std::uint64_t end = dynamic.offset + dynamic.size;
    for (std::uint64_t at = dynamic.offset; at + kDynamicEntrySize <= end;
         at += kDynamicEntrySize) {
        const auto tag = static_cast<std::int64_t>(Read64(at));
        if (tag == 0)
            return nullptr;
        for (const TableTag& table : kTableTags) {
            if (tag != table.address)
                continue;
            std::uint64_t tableSize = 1;
            if (table.size != 0) {
                for (std::uint64_t other = dynamic.offset; other + kDynamicEntrySize <= end;
                     other += kDynamicEntrySize) {
                    if (static_cast<std::int64_t>(Read64(other)) == table.size) {
                        tableSize = Read64(other + 8);
                        break;
                    }
                }
            }
            if (!InMemory(Read64(at + 8), tableSize))
                return "its dynamic section names a table outside its segments";
        }
    }
    return "its dynamic section has no end";
}

bool ElfImage::InMemory(std::uint64_t address, std::uint64_t size) const {
    for (std::uint16_t i = 0; i < m_programHeaderCount; ++i) {
        const std::uint64_t header = m_programHeaders + i * kProgramHeaderSize;
        if (Read32(header) != kLoadSegment)
            continue;
        const std::uint64_t start = Read64(header + 16);
        const std::uint64_t memorySize = Read64(header + 40);
        if (address >= start && address - start <= memorySize &&
            size <= memorySize - (address - start))
            return true;
    }
    return false;
}

bool ElfImage::FileRange(std::uint64_t address, std::uint64_t size, Range* range) const {
    if (!Loadable())
        return false;
    for (std::uint16_t i = 0; i < m_programHeaderCount; ++i) {
        const std::uint64_t header = m_programHeaders + i * kProgramHeaderSize;
        if (Read32(header) != kLoadSegment)
            continue;
        const std::uint64_t offset = Read64(header + 8);
        const std::uint64_t start = Read64(header + 16);
        const std::uint64_t fileSize = Read64(header + 32);
        if (address >= start && address - start <= fileSize &&
            size <= fileSize - (address - start)) {
            range->offset = offset + (address - start);
            range->size = fileSize - (address - start);
            return true;
        }
    }
    return false;
}

bool ElfImage::Section(std::uint32_t index, std::uint32_t type, Range* range,
                       std::uint32_t* link) const {
    const std::uint64_t table = Read64(40);
    const std::uint16_t count = Read16(60);
    if (Read16(58) != kSectionHeaderSize || index >= count || table > m_size ||
        count > (m_size - table) / kSectionHeaderSize)
        return false;
    const std::uint64_t header = table + index * kSectionHeaderSize;
    if (Read32(header + 4) != type)
        return false;
    range->offset = Read64(header + 24);
    range->size = Read64(header + 32);
    if (link)
        *link = Read32(header + 40);
    return range->offset <= m_size && range->size <= m_size - range->offset;
}

bool ElfImage::FindSymbol(std::string_view name, std::uint64_t* address) const {
    if (!Loadable())
        return false;
    const std::uint16_t count = Read16(60);
    for (std::uint32_t i = 0; i < count; ++i) {
        Range symbols, names;
        std::uint32_t link = 0;
        if (!Section(i, kDynamicSymbolSection, &symbols, &link) ||
            !Section(link, kStringTableSection, &names, nullptr))
            continue;
        for (std::uint64_t at = symbols.offset; at + kSymbolSize <= symbols.offset + symbols.size;
             at += kSymbolSize) {
            const std::uint64_t nameAt = Read32(at);
            const std::uint16_t sectionIndex = Read16(at + 6);
            if (sectionIndex == 0 || nameAt >= names.size)
                continue;
            const char* text = reinterpret_cast<const char*>(m_bytes + names.offset + nameAt);
            const std::size_t room = static_cast<std::size_t>(names.size - nameAt);
            if (strnlen(text, room) == name.size() &&
                name.compare(0, name.size(), text, name.size()) == 0) {
                *address = Read64(at + 8);
                return true;
            }
        }
    }
    return false;
}

bool ElfImage::ReadPointer(std::uint64_t address, std::uint64_t* value) const {
    Range place;
    if (!FileRange(address, 8, &place))
        return false;
    *value = Read64(place.offset);
    const std::uint16_t count = Read16(60);
    for (std::uint32_t i = 0; i < count; ++i) {
        Range relocations;
        if (!Section(i, kRelocationSection, &relocations, nullptr))
            continue;
        for (std::uint64_t at = relocations.offset;
             at + kRelocationSize <= relocations.offset + relocations.size; at += kRelocationSize) {
            if (Read64(at) == address &&
                static_cast<std::uint32_t>(Read64(at + 8)) == kRelativeRelocation) {
                *value = Read64(at + 16);
                return true;
            }
        }
    }
    return true;
}

bool ElfImage::ReadWord(std::uint64_t address, std::uint32_t* value) const {
    Range place;
    if (!FileRange(address, 4, &place))
        return false;
    *value = Read32(place.offset);
    return true;
}

bool ElfImage::ReadText(std::uint64_t address, std::size_t limit, std::string* text) const {
    Range place;
    if (!FileRange(address, 1, &place))
        return false;
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(place.size, limit + 1));
    const char* start = reinterpret_cast<const char*>(m_bytes + place.offset);
    const std::size_t length = strnlen(start, room);
    if (length == room)
        return false;
    text->assign(start, length);
    return true;
}

}  // namespace kiv
