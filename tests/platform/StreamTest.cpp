/*
 * Creates memory streams under different names and checks what Stat reports about them. Each case
 * writes five bytes, moves the position away from the end and then asks for the name and size, so
 * neither the position nor a missing name may disturb the size.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Com.h"
#include "platform/ComPtr.h"

using namespace kiv;

namespace {

TEST(MemoryStream, StatTellsTheNameGivenAtCreationAndTheSize) {
    const struct {
        const char* name;
        std::uint32_t flags;
        std::string expected;
    } cases[] = {
        {"lib\\Tools.dll", STATFLAG_DEFAULT, "lib\\Tools.dll"},
        {"lib\\Tools.dll", STATFLAG_NONAME, ""},
        {nullptr, STATFLAG_DEFAULT, ""},
        {"", STATFLAG_DEFAULT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(no name)") + " flags " +
                     std::to_string(c.flags));
        ComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, true, stream.Put(), c.name), S_OK);
        ASSERT_EQ(stream->Write("12345", 5, nullptr), S_OK);
        // The position does not matter to Stat.
        ASSERT_EQ(stream->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
        STATSTG stat;
        // Preset so that an empty expected name proves Stat overwrote the field rather than left
        // it alone.
        stat.name = "stale";
        ASSERT_EQ(stream->Stat(&stat, c.flags), S_OK);
        EXPECT_EQ(stat.name, c.expected);
        EXPECT_EQ(stat.cbSize, 5u);
    }
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, true, stream.Put(), "x"), S_OK);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), E_POINTER);
}

}  // namespace
