#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <vector>

#include "config/SharedBlock.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

constexpr char kTestBlock[] = "KIVLoader|test.block";

// One payload and the size of the whole block it must give: four bytes of length, the payload and
// one zero byte. The 22 bytes of the first case therefore make 27, and an empty payload still
// makes 5.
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
            kTestBlock, static_cast<std::uint32_t>(c.payload.size()), c.payload.data());
        ASSERT_TRUE(block);
        ASSERT_TRUE(block->IsCreated());
        EXPECT_TRUE(std::regex_match(
            block->name,
            std::regex("/" + std::regex_replace(kTestBlock, std::regex("[|.]"), "\\$&") + "\\." +
                       std::to_string(getpid()) + "\\.[0-9a-f]{16}")))
            << block->name;
        const std::optional<std::string> bytes = ReadSharedObject(kTestBlock);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), c.blockSize);
        EXPECT_EQ(*bytes, BlockBytes(c.payload));
        CloseSharedBlock(block.get());
        EXPECT_FALSE(SharedObjectExists(kTestBlock, getpid()));
    }
}

TEST(SharedBlock, NameBlockExampleBytes) {
    const std::string text = "Tools.dll\nC:\\Temp\\kiv2";
    std::unique_ptr<SharedBlock> block =
        CreateSharedBlock(kTestBlock, static_cast<std::uint32_t>(text.size()), text.data());
    ASSERT_TRUE(block && block->IsCreated());
    const std::string expected = std::string("\x16\0\0\0", 4) + text + std::string("\0", 1);
    EXPECT_EQ(ReadSharedObject(kTestBlock), expected);
}

// An object some other process made: created by name with `bytes`; removed when the test ends.
class ForeignObject {
  public:
    ForeignObject(std::string name, const std::string& bytes) : m_name(std::move(name)) {
        const int fd = shm_open(m_name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        EXPECT_GE(fd, 0) << m_name << ": " << std::strerror(errno);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
        }
    }
    ~ForeignObject() { shm_unlink(m_name.c_str()); }
    ForeignObject(const ForeignObject&) = delete;
    ForeignObject& operator=(const ForeignObject&) = delete;

    bool Exists() const { return std::filesystem::exists("/dev/shm" + m_name); }
    std::string Bytes() const { return ReadFile("/dev/shm" + m_name); }

  private:
    std::string m_name;
};

// No process has this id: it is above the largest the system hands out.
constexpr long kEndedProcess = 999999999;

TEST(SharedBlock, IsOwnerOnlyAndNoObjectMadeBeforeBlocksOrFeedsIt) {
    {
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(kTestBlock, 3, "abc");
        ASSERT_TRUE(block && block->IsCreated());
        EXPECT_EQ(SharedObjectMode(kTestBlock), 0600);
    }
    // What an earlier process with this process's id left when it was killed (under the name
    // earlier versions used, and under another suffix), or what someone made to block the launch.
    const std::string own = "/" + std::string(kTestBlock) + "." + std::to_string(getpid());
    const ForeignObject plain(own, BlockBytes("theirs"));
    const ForeignObject suffixed(own + ".0123456789abcdef", BlockBytes("theirs"));
    {
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(kTestBlock, 3, "abc");
        ASSERT_TRUE(block);
        EXPECT_TRUE(block->IsCreated());
        EXPECT_EQ(ReadSharedObject(kTestBlock), BlockBytes("abc"));
        std::error_code error;
        const SharedMemoryView view = MapPublishedBlock(kTestBlock, &error);
        ASSERT_TRUE(view.IsValid()) << error.message();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Address()), view.Length()),
                  BlockBytes("abc"));
        EXPECT_EQ(plain.Bytes(), BlockBytes("theirs"));
        EXPECT_EQ(suffixed.Bytes(), BlockBytes("theirs"));
    }

    // An object under this process's own name exists only while a block is open; a second block
    // of the same fixed name is refused and the first one is left as it is.
    std::unique_ptr<SharedBlock> first = CreateSharedBlock(kTestBlock, 3, "abc");
    ASSERT_TRUE(first && first->IsCreated());
    std::unique_ptr<SharedBlock> second = CreateSharedBlock(kTestBlock, 3, "xyz");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->IsCreated());
    EXPECT_EQ(ReadSharedObject(kTestBlock), BlockBytes("abc"));
}

TEST(SharedBlock, LeftoversOfEndedProcessesAreRemovedAndNothingElse) {
    // A fixed name of this test's own: what other runs left under the usual one would be counted.
    const std::string fixedName =
        kTestBlock + std::string("-") + std::to_string(std::random_device()());
    const std::string block = "/" + fixedName + ".";
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {block + std::to_string(kEndedProcess), true},
        {block + std::to_string(kEndedProcess) + ".0123456789abcdef", true},
        {block + std::to_string(getpid()) + ".0123456789abcdef",
         true},                                 // an earlier holder of our id
        {block + "1.0123456789abcdef", false},  // a running process
        {block + std::to_string(getppid()), false},
        {block + std::to_string(kEndedProcess) + "x", false},  // not a name blocks are given
        {block + std::to_string(kEndedProcess) + ".", false},
        {block + "x" + std::to_string(kEndedProcess), false},
        {block + "1234567890123.0123456789abcdef", false},
        {"/" + fixedName + "x." + std::to_string(kEndedProcess), false},
    };
    std::unique_ptr<SharedBlock> ours = CreateSharedBlock(fixedName.c_str(), 3, "abc");
    ASSERT_TRUE(ours && ours->IsCreated());
    std::vector<std::unique_ptr<ForeignObject>> objects;
    int expected = 0;
    for (const auto& c : cases) {
        objects.push_back(std::make_unique<ForeignObject>(c.name, "x"));
        expected += c.removed;
    }

    EXPECT_EQ(RemoveAbandonedSharedMemory(fixedName), expected);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(objects[i]->Exists(), !cases[i].removed) << cases[i].name;
    EXPECT_EQ(ReadSharedObject(fixedName), BlockBytes("abc")) << "the running block stays";
    EXPECT_EQ(RemoveAbandonedSharedMemory(fixedName), 0);
}

TEST(SharedBlock, ClosingTwiceOrNeverCreatedDoesNothing) {
    std::unique_ptr<SharedBlock> block = CreateSharedBlock(kTestBlock, 2, "hi");
    ASSERT_TRUE(block && block->IsCreated());
    FaultySharedMemory counting;  // counts the releases of what the real memory made before
    CloseSharedBlock(block.get());
    CloseSharedBlock(block.get());
    CloseSharedBlock(nullptr);
    EXPECT_FALSE(block->IsCreated());
    EXPECT_FALSE(SharedObjectExists(kTestBlock, getpid()));
    // Created before the counter was installed, so released through the real memory.
    EXPECT_EQ(counting.unlinks + counting.closes + counting.unmaps, 0);

    counting.failCreateAt = 1;
    counting.error = std::errc::permission_denied;
    std::unique_ptr<SharedBlock> failed = CreateSharedBlock(kTestBlock, 2, "hi");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->IsCreated());
    CloseSharedBlock(failed.get());
    CloseSharedBlock(failed.get());
    EXPECT_EQ(counting.unlinks + counting.closes + counting.unmaps, 0);
}

struct FailureCase {
    const char* what;
    int failCreateAt;
    // The header is mapped first and the data second, so 1 and 2 stop the creation at different
    // stages; 0 refuses nothing.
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
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(kTestBlock, 4, "data");
        ASSERT_TRUE(block);
        EXPECT_FALSE(block->IsCreated());
        EXPECT_FALSE(block->header.IsValid());
        EXPECT_FALSE(block->data.IsValid());
        EXPECT_FALSE(SharedObjectExists(kTestBlock, getpid()));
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
        std::unique_ptr<SharedBlock> block = CreateSharedBlock(kTestBlock, c.length, nullptr);
        ASSERT_EQ(memory.createSizes.size(), 1u);
        EXPECT_EQ(memory.createSizes[0], c.size);
    }
}

}  // namespace
