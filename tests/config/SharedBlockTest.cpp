#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/SharedBlock.h"
#include "tests/config/ConfigTestSupport.h"

using namespace kiv;

namespace {

constexpr char TestBlock[] = "KIVLoader|test.block";

struct BlockCase {
    const char* what;
    std::string payload;
    std::size_t blockSize;
};

TEST(SharedBlock, LaysOutLengthPayloadAndZeroByte) {
    const BlockCase cases[] = {
        {"name block with configuration", "Tools.dll\nC:\\Temp\\kiv2", 27},
        {"name block without configuration", "Tools.dll\n", 15},
        {"nothing found, no configuration", "\n", 6},
        {"empty content", "", 5},
        {"content from a file beside the archive", std::string("<configuration/>\0", 17), 22},
        {"payload longer than 255 bytes", std::string(300, 'x'), 305},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(
            TestBlock, static_cast<std::uint32_t>(c.payload.size()), c.payload.data());
        ASSERT_TRUE(block);
        ASSERT_TRUE(block->IsCreated());
        EXPECT_EQ(block->name, "/" + std::string(TestBlock) + "." + std::to_string(getpid()));
        const std::optional<std::string> bytes = ReadSharedObject(TestBlock);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), c.blockSize);
        EXPECT_EQ(*bytes, BlockBytes(c.payload));
        CloseSharedBlock(block.get());
        EXPECT_FALSE(SharedObjectExists(TestBlock, getpid()));
    }
}

TEST(SharedBlock, NameBlockExampleBytes) {
    const std::string text = "Tools.dll\nC:\\Temp\\kiv2";
    std::unique_ptr<SharedBlock> block =
        CreateSharedBlock(TestBlock, static_cast<std::uint32_t>(text.size()), text.data());
    ASSERT_TRUE(block && block->IsCreated());
    const std::string expected = std::string("\x16\0\0\0", 4) + text + std::string("\0", 1);
    EXPECT_EQ(ReadSharedObject(TestBlock), expected);
}

TEST(SharedBlock, IsOwnerOnlyAndReplacesALeftoverWithoutWritingIntoIt) {
    {
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(TestBlock, 3, "abc");
        ASSERT_TRUE(block && block->IsCreated());
        EXPECT_EQ(SharedObjectMode(TestBlock), 0600);
    }
    // An object under this process's name is what an earlier process with the same id left when
    // it was killed: it is removed, never written into, and the block is made afresh.
    const std::string name = "/" + std::string(TestBlock) + "." + std::to_string(getpid());
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, "theirs", 6), 6);
    {
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(TestBlock, 3, "abc");
        ASSERT_TRUE(block);
        EXPECT_TRUE(block->IsCreated());
        EXPECT_EQ(ReadSharedObject(TestBlock), BlockBytes("abc"));
        char old[6] = {};
        EXPECT_EQ(pread(fd, old, sizeof old, 0), 6);
        EXPECT_EQ(std::string(old, 6), "theirs");
    }
    close(fd);

    // An object that cannot be removed (another user's) keeps the block from being created.
    FaultySharedMemory taken;
    taken.failEveryCreate = true;
    taken.error = std::errc::file_exists;
    std::unique_ptr<SharedBlock> block = CreateSharedBlock(TestBlock, 3, "abc");
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->IsCreated());
    EXPECT_EQ(block->Payload(), nullptr);
    EXPECT_EQ(taken.createSizes.size(), 2u) << "one try after the removal";
}

TEST(SharedBlock, ClosingTwiceOrNeverCreatedDoesNothing) {
    std::unique_ptr<SharedBlock> block = CreateSharedBlock(TestBlock, 2, "hi");
    ASSERT_TRUE(block && block->IsCreated());
    FaultySharedMemory counting;  // counts the releases of what the real memory made before
    CloseSharedBlock(block.get());
    CloseSharedBlock(block.get());
    CloseSharedBlock(nullptr);
    EXPECT_FALSE(block->IsCreated());
    EXPECT_FALSE(SharedObjectExists(TestBlock, getpid()));
    // Created before the counter was installed, so released through the real memory.
    EXPECT_EQ(counting.unlinks + counting.closes + counting.unmaps, 0);

    counting.failCreateAt = 1;
    counting.error = std::errc::permission_denied;
    std::unique_ptr<SharedBlock> failed = CreateSharedBlock(TestBlock, 2, "hi");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->IsCreated());
    CloseSharedBlock(failed.get());
    CloseSharedBlock(failed.get());
    EXPECT_EQ(counting.unlinks + counting.closes + counting.unmaps, 0);
}

struct FailureCase {
    const char* what;
    int failCreateAt;
    int failMapAt;
};

TEST(SharedBlock, RefusedCreationOrMappingLeavesNothingBehind) {
    const FailureCase cases[] = {
        {"creation refused", 1, 0},
        {"header view refused", 0, 1},
        {"data view refused", 0, 2},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        FaultySharedMemory memory;
        memory.failCreateAt = c.failCreateAt;
        memory.failMapAt = c.failMapAt;
        memory.error = std::errc::not_enough_memory;
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(TestBlock, 4, "data");
        ASSERT_TRUE(block);
        EXPECT_FALSE(block->IsCreated());
        EXPECT_FALSE(block->header.IsValid());
        EXPECT_FALSE(block->data.IsValid());
        EXPECT_FALSE(SharedObjectExists(TestBlock, getpid()));
        EXPECT_EQ(memory.unlinks, memory.creates);
        EXPECT_EQ(memory.closes, memory.creates);
        EXPECT_EQ(memory.unmaps, memory.maps);
    }
}

TEST(SharedBlock, LengthIsCappedSoTheBlockSizeFitsIn32Bits) {
    struct {
        std::uint32_t length;
        std::uint64_t size;
    } const cases[] = {
        {0, 5},
        {0xFFFFFFFA, 0xFFFFFFFF},
        {0xFFFFFFFB, 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Refusing the creation keeps the test from reserving gigabytes; the size asked for is
        // what counts.
        FaultySharedMemory memory;
        memory.failCreateAt = 1;
        memory.error = std::errc::no_space_on_device;
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(TestBlock, c.length, nullptr);
        ASSERT_EQ(memory.createSizes.size(), 1u);
        EXPECT_EQ(memory.createSizes[0], c.size);
    }
}

}  // namespace
