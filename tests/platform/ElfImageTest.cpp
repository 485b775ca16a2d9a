// The ELF reader on a real shared library of this system (the C library this test runs with),
// whole and with one fault each: a library the dynamic linker could not map safely is never
// called loadable.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/ElfImage.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

std::string CLibrary() {
    Dl_info info{};
    // getpid: a function the C library defines and this program does not.
    if (!dladdr(reinterpret_cast<void*>(&getpid), &info) || !info.dli_fname)
        return {};
    return ReadFile(info.dli_fname);
}

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

void Put16(std::string& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xff);
}

// The end of the loaded segment that reaches furthest into the file.
std::size_t LoadedEnd(const std::string& bytes) {
    const ElfImage image(Bytes(bytes), bytes.size());
    std::size_t end = 0;
    const auto read64 = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<unsigned>(i)]);
        return value;
    };
    const std::size_t headers = read64(32);
    const unsigned count = static_cast<unsigned char>(bytes[56]) | bytes[57] << 8;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t header = headers + i * 56;
        if (bytes[header] == 1)
            end = std::max<std::size_t>(end, read64(header + 8) + read64(header + 32));
    }
    return end;
}

TEST(ElfImage, ReadsTheCLibraryAndRefusesEveryFault) {
    const std::string library = CLibrary();
    ASSERT_FALSE(library.empty());

    const ElfImage whole(Bytes(library), library.size());
    ASSERT_TRUE(whole.Loadable()) << whole.Problem();
    std::uint64_t address = 0;
    EXPECT_TRUE(whole.FindSymbol("getpid", &address));
    EXPECT_NE(address, 0u);
    std::uint32_t word = 0;
    EXPECT_TRUE(whole.ReadWord(address, &word));
    EXPECT_FALSE(whole.FindSymbol("no_such_symbol_here", &address));

    const struct {
        const char* name;
        std::function<std::string(std::string)> fault;
        const char* problem;
    } cases[] = {
        {"empty", [](std::string) { return std::string(); }, "shorter than the file header"},
        {"the file header alone", [](std::string b) { return b.substr(0, 64); },
         "program headers lie past its end"},
        {"cut in its last loaded segment",
         [](std::string b) { return b.substr(0, LoadedEnd(b) - 1); },
         "cut short: a segment lies past its end"},
        {"cut in half", [](std::string b) { return b.substr(0, b.size() / 2); }, "cut short"},
        {"no ELF magic",
         [](std::string b) {
             b[1] = 'X';
             return b;
         },
         "no ELF header"},
        {"32-bit",
         [](std::string b) {
             b[4] = 1;
             return b;
         },
         "not a 64-bit little-endian library"},
        {"an executable, not a library",
         [](std::string b) {
             Put16(b, 16, 2);
             return b;
         },
         "not a shared library"},
        {"for another processor",
         [](std::string b) {
             Put16(b, 18, 40);
             return b;
         },
         "made for another kind of processor"},
        {"program headers past the end",
         [](std::string b) {
             Put16(b, 56, 0xffff);
             return b;
         },
         "program headers lie past its end"},
    };
    for (const auto& c : cases) {
        const std::string bytes = c.fault(library);
        const ElfImage image(Bytes(bytes), bytes.size());
        EXPECT_FALSE(image.Loadable()) << c.name;
        EXPECT_NE(image.Problem().find(c.problem), std::string::npos)
            << c.name << ": " << image.Problem();
        EXPECT_FALSE(image.FindSymbol("getpid", &address)) << c.name;
    }
}

}  // namespace
