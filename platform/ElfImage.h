// A shared library of the ELF format (64-bit, little-endian: the libraries of x86-64 and AArch64
// Linux) read from bytes in memory, without loading it: whether the system's dynamic linker could
// map it for this machine without reading past its end, and the few things a caller may look up
// in it (a dynamic symbol's address, the pointers and texts stored there).
//
// The system's dynamic linker trusts the file it maps: a library cut short maps pages past the
// end of its file, and the first touch of one ends the process (SIGBUS). Bytes that come from
// somewhere else than an installed file (an archive entry) are checked here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

class ElfImage {
  public:
    // Looks at `size` bytes at `bytes`, which must stay as they are while this object is used.
    // Loadable() tells whether they hold a shared library for this machine whose headers, loaded
    // segments and dynamic section lie within them, and whose dynamic section's tables lie within
    // its loaded segments; Problem() says what is wrong when they do not.
    ElfImage(const unsigned char* bytes, std::size_t size);

    bool Loadable() const { return m_problem.empty(); }
    const std::string& Problem() const { return m_problem; }

    // The address of the dynamic symbol `name` (defined, not undefined). False when the library
    // is not loadable or defines no such symbol.
    bool FindSymbol(std::string_view name, std::uint64_t* address) const;

    // The pointer stored at `address` as the dynamic linker leaves it: the target of a relative
    // relocation of that place, else the value stored in the file. False when `address` lies
    // outside the file's part of the loaded segments.
    bool ReadPointer(std::uint64_t address, std::uint64_t* value) const;

    // The 32-bit value at `address`; false as for ReadPointer.
    bool ReadWord(std::uint64_t address, std::uint32_t* value) const;

    // The zero-terminated text at `address`, of at most `limit` bytes; false when it does not end
    // within the file's part of its segment, or within the limit.
    bool ReadText(std::uint64_t address, std::size_t limit, std::string* text) const;

  private:
    struct Range {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    // Check's steps: each answers what is wrong, or null.
    bool Check();
    const char* CheckFileHeader();
    const char* CheckSegments(Range* dynamic) const;
    const char* CheckDynamicSection(const Range& dynamic) const;
    // `count` records of `each` bytes from `offset` on lie within the file.
    bool Within(std::uint64_t offset, std::uint64_t count, std::uint64_t each) const;
    // The bytes of the file behind `size` bytes at the address `address`; false when they are not
    // all in the file's part of one loaded segment.
    bool FileRange(std::uint64_t address, std::uint64_t size, Range* range) const;
    bool InMemory(std::uint64_t address, std::uint64_t size) const;
    std::uint64_t Read64(std::uint64_t offset) const;
    std::uint32_t Read32(std::uint64_t offset) const;
    std::uint16_t Read16(std::uint64_t offset) const;
    // The section header table's entry `index` of the given type, when it lies within the file.
    bool Section(std::uint32_t index, std::uint32_t type, Range* range, std::uint32_t* link) const;

    const unsigned char* m_bytes;
    std::size_t m_size;
    std::string m_problem;
    std::uint64_t m_programHeaders = 0;
    std::uint16_t m_programHeaderCount = 0;
};

}  // namespace kiv
