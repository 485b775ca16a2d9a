#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/Archive.h"
#include "tests/archive/RawZip.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// The size reported for a name that is not found. It has to differ from 0, which is the proper
// size of an empty entry such as empty.txt.
constexpr std::int32_t kAbsent = -1;

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Writes the bytes to a file first because OpenArchive takes a path. A second call with the same
// directory and file name reuses that path, so an archive from an earlier call should be closed by
// then. Callers declare the TempDir before the archive, so the archive is destroyed first.
std::unique_ptr<ZipArchive> OpenBytes(const TempDir& dir, const std::string& bytes,
                                      const std::string& file = "test.kiv") {
    WriteFile(dir / file, bytes);
    return OpenArchive(dir / file);
}

// What one read gave: the buffer's bytes up to the size, and whether the byte after them is zero.
struct ReadResult {
    bool present = false;
    std::string data;
    bool terminated = false;
    std::int32_t size = 0;
    std::int32_t index = 0;
};

ReadResult Read(ZipArchive* archive, const char* name) {
    ReadResult result;
    // Neither 12345 is a result that a test expects, so a reader that left an output unwritten
    // would fail the comparison instead of passing on a leftover 0 or -1.
    result.size = 12345;
    result.index = 12345;
    EntryBuffer buffer = ReadArchiveEntry(archive, name, &result.size, &result.index);
    if (buffer) {
        result.present = true;
        // The size is converted to an unsigned length, so a buffer must come with a size of 0 or
        // more. A reader that returned a buffer with size -1 would ask for a huge string here.
        result.data.assign(reinterpret_cast<const char*>(buffer.get()),
                           static_cast<std::size_t>(result.size));
        // Looks at the byte just after the data, so the reader must allocate at least size + 1
        // bytes. For an empty entry this is buffer[0], which means that even zero bytes of data
        // need a real buffer.
        result.terminated = buffer[static_cast<std::size_t>(result.size)] == 0;
    }
    return result;
}

// Entries of one archive whose lookups are checked below; positions are the indexes.
const std::vector<ZipEntry>& LookupEntries() {
    // The order matters: LookupCase refers to these entries by position, and APP.CONFIG is
    // shadowed only because it stands after app.config. Put new entries at the end, or renumber
    // the cases. The third field chooses deflate when true and plain storage when false, so both
    // ways of reading are covered.
    static const std::vector<ZipEntry> entries = {
        {"app.config", "<configuration/>", true},           // 0
        {"APP.CONFIG", "shadowed by the first", false},     // 1
        {"bin/x.dll", "X image", true},                     // 2
        {"lib\\y.dll", "Y image", false},                   // 3
        {"empty.txt", "", false},                           // 4
        {"empty2.txt", "", true},                           // 5
        {"\xC3\x9Cmlaut.dll", "umlaut", false},             // 6 (UTF-8 capital U umlaut)
        {"k[1]", "brackets", false},                        // 7
        {Repeat('n', 255), "longest findable", false},      // 8
        {Repeat('m', 256), "too long", false},              // 9
        {"Bin/Sub/Z.DLL", std::string(100000, 'z'), true},  // 10
        {"dir/", "", false},                                // 11
    };
    return entries;
}

// One request and its outcome. Where size is kAbsent the entry field is not looked at, and its 0
// is only filler.
struct LookupCase {
    std::string request;
    std::int32_t size;  // kAbsent when not found
    int entry;          // index expected when found
};

TEST(ArchiveLookup, MatchesFoldedNamesFirstInDirectoryOrder) {
    TempDir dir;
    WriteZip(dir / "a.kiv", LookupEntries());
    std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "a.kiv");
    ASSERT_TRUE(archive);

    // Sizes are byte counts of the stored data: "<configuration/>" has 16 and "X image" has 7.
    // Folding must be limited to the letters A to Z and not done by setting bit 0x20 everywhere:
    // '[' (0x5B) and '{' (0x7B) differ in just that bit, and so do the second bytes of the two
    // umlauts, 0x9C and 0xBC. The 255 and 256 byte names sit on either side of the length limit.
    const LookupCase cases[] = {
        {"app.config", 16, 0},
        {"APP.CONFIG", 16, 0},  // case folding; the earlier of two case variants wins
        {"App.Config", 16, 0},
        {"bin/x.dll", 7, 2},
        {"bin\\x.dll", 7, 2},  // both separators are one
        {"BIN\\X.DLL", 7, 2},
        {"lib/y.dll", 7, 3},  // stored with a backslash
        {"LIB\\Y.dll", 7, 3},
        {"bin\\sub/z.dll", 100000, 10},
        {"empty.txt", 0, 4},
        {"empty2.txt", 0, 5},
        {"\xC3\x9Cmlaut.dll", 6, 6},
        {"\xC3\x9CMLAUT.DLL", 6, 6},
        {"\xC3\xBCmlaut.dll", kAbsent, 0},  // bytes outside A-Z are not folded
        {"k[1]", 8, 7},
        {"K[1]", 8, 7},
        {"k{1}", kAbsent, 0},  // '[' and '{' differ only in the bit that folds letters
        {Repeat('N', 255), 16, 8},
        {Repeat('m', 256), kAbsent, 0},  // present, but too long to ask for
        {"dir/", 0, 11},
        {"dir", kAbsent, 0},
        {"missing.dll", kAbsent, 0},
        {"", kAbsent, 0},
        {"bin", kAbsent, 0},
        {"bin/x.dl", kAbsent, 0},
        {"bin/x.dll ", kAbsent, 0},
        {"bin//x.dll", kAbsent, 0},  // separators are not collapsed
        {"/bin/x.dll", kAbsent, 0},
    };
    // Twice, so that every lookup also runs after lookups of other entries.
    for (int round = 0; round < 2; ++round) {
        for (const LookupCase& c : cases) {
            SCOPED_TRACE("request \"" + c.request + "\" round " + std::to_string(round));
            // The size probe, the read and the name lookup are separate calls and must agree on
            // the same entry, so each request goes through all three.
            EXPECT_EQ(GetArchiveEntrySize(archive.get(), c.request.c_str()), c.size);
            const ReadResult read = Read(archive.get(), c.request.c_str());
            const std::optional<std::string> stored =
                GetArchiveEntryName(archive.get(), c.request.c_str());
            EXPECT_EQ(read.size, c.size);
            if (c.size == kAbsent) {
                EXPECT_FALSE(read.present);
                // Index 0 is also the position of app.config, so a caller cannot tell a miss by
                // the index. Only the missing buffer and the size of -1 show it.
                EXPECT_EQ(read.index, 0);
                EXPECT_EQ(stored, std::nullopt);
            } else {
                // The entry's own letter case and separators, whatever the request's.
                EXPECT_EQ(stored, LookupEntries()[c.entry].name);
                ASSERT_TRUE(read.present);
                EXPECT_EQ(read.data, LookupEntries()[c.entry].data);
                EXPECT_TRUE(read.terminated);
                EXPECT_EQ(read.index, c.entry);
            }
        }
    }
}

TEST(ArchiveLookup, OptionalOutputsAndMissingArguments) {
    TempDir dir;
    WriteZip(dir / "a.kiv", {{"a.txt", "abc", true}});
    std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "a.kiv");
    ASSERT_TRUE(archive);

    // Passing null for both outputs must not stop the read. With no size to go by, the string
    // comparison after it relies on the zero byte that follows the data.
    EntryBuffer buffer = ReadArchiveEntry(archive.get(), "A.TXT", nullptr, nullptr);
    ASSERT_TRUE(buffer);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.get()), "abc");

    EXPECT_EQ(GetArchiveEntrySize(nullptr, "a.txt"), kAbsent);
    EXPECT_EQ(GetArchiveEntrySize(archive.get(), nullptr), kAbsent);
    EXPECT_EQ(GetArchiveEntryName(nullptr, "a.txt"), std::nullopt);
    EXPECT_EQ(GetArchiveEntryName(archive.get(), nullptr), std::nullopt);
    // The name is null in both rounds, once without an archive and once with an open one. Both
    // outputs start at 7 and must be overwritten with -1 and 0, so that even a call with bad
    // arguments leaves defined values.
    for (ZipArchive* handle : {static_cast<ZipArchive*>(nullptr), archive.get()}) {
        std::int32_t size = 7, index = 7;
        EXPECT_FALSE(ReadArchiveEntry(handle, nullptr, &size, &index));
        EXPECT_EQ(size, kAbsent);
        EXPECT_EQ(index, 0);
    }
}

TEST(ArchiveRead, SameEntryTwiceGivesIndependentBuffers) {
    TempDir dir;
    WriteZip(dir / "a.kiv", {{"first", "1", true}, {"second", "two", true}});
    std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "a.kiv");
    ASSERT_TRUE(archive);

    std::int32_t size1 = 0, index1 = 0, size2 = 0, index2 = 0;
    EntryBuffer one = ReadArchiveEntry(archive.get(), "second", &size1, &index1);
    EntryBuffer two = ReadArchiveEntry(archive.get(), "second", &size2, &index2);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one.get(), two.get());
    // Writes into the first buffer while the second is still held. If the reader handed out one
    // shared or cached block, the second would now read "Xwo" instead of "two".
    one[0] = 'X';
    EXPECT_STREQ(reinterpret_cast<const char*>(two.get()), "two");
    EXPECT_EQ(size1, 3);
    EXPECT_EQ(size2, 3);
    EXPECT_EQ(index1, 1);
    EXPECT_EQ(index2, 1);
}

TEST(ArchiveRead, ReadsFromSeveralThreadsStayIntact) {
    // Callers serialise their probe-and-read pairs; the reader must still not mix two reads.
    TempDir dir;
    std::vector<ZipEntry> entries;
    // Each entry has its own letter and its own length, 20000 to 20007 bytes, so data from another
    // entry shows up in both size and content. Even positions are deflated and odd ones stored.
    for (int i = 0; i < 8; ++i) {
        entries.push_back({"e" + std::to_string(i),
                           std::string(20000 + i, static_cast<char>('a' + i)), i % 2 == 0});
    }
    WriteZip(dir / "a.kiv", entries);
    std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "a.kiv");
    ASSERT_TRUE(archive);

    // One counter per thread: each thread changes only its own slot, so no lock is needed. The
    // counters are compared after all the joins, when no thread writes any more.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined in this test.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                // Staggers the threads so that they tend to want different entries at the same
                // time: in round 0 they take entries 0, 1, 2 and 3, in round 1 entries 1, 2, 3 and
                // 4, wrapping round after entry 7.
                const ZipEntry& entry = entries[(t + round) % entries.size()];
                if (GetArchiveEntrySize(archive.get(), entry.name.c_str()) !=
                        static_cast<std::int32_t>(entry.data.size()) ||
                    Read(archive.get(), entry.name.c_str()).data != entry.data) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Entries that exist but cannot be read whole and intact: null, their recorded size, index 0;
// the archive stays usable for the good entry after them.
struct UnreadableCase {
    std::string what;
    RawEntry entry;
    std::int32_t size;
};

TEST(ArchiveRead, UnreadableEntriesGiveNullWithTheirSize) {
    // 45 bytes of sentence and 300 of filler make the 345 that most cases below expect. Changing
    // this text means changing those numbers too.
    const std::string text = "The quick brown fox jumps over the lazy dog. " + Repeat('q', 300);
    const std::string deflated = RawDeflate(text);
    std::string badStream = deflated;
    badStream[0] = static_cast<char>(0xFF);  // reserved block type: inflate fails at once
    std::string flippedDeflate = deflated;
    flippedDeflate[flippedDeflate.size() / 2] ^= 0x10;
    std::string flippedStored = text;
    // The altered byte keeps the length at 345, and stored data has no structure that could fail
    // to decode, so only the checksum can reveal the change.
    flippedStored[5] ^= 0x01;

    const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Sizes are recorded as unsigned but reported as 32-bit signed. 0x80000000 becomes the minimum
    // and 0xFFFFFFFE becomes -2, both plainly negative. Cut to 32 bits, 0xFFFFFFFF would become
    // -1, the mark of an absent entry, and 0x100000005 would become 5, so these two must give the
    // minimum instead. 1 << 30 still fits and is reported unchanged, though four bytes of content
    // cannot back it.
    const UnreadableCase cases[] = {
        {"stored data altered", {.name = "e", .content = text, .body = flippedStored}, 345},
        {"deflated data altered",
         {.name = "e", .content = text, .deflate = true, .body = flippedDeflate},
         345},
        {"checksum recorded wrong",
         {.name = "e", .content = text, .deflate = true, .crc = 0x12345678u},
         345},
        {"invalid deflate stream",
         {.name = "e", .content = text, .deflate = true, .body = badStream},
         345},
        {"deflate stream cut short",
         {.name = "e",
          .content = text,
          .deflate = true,
          .body = deflated.substr(0, deflated.size() / 2)},
         345},
        {"stored data shorter than its size",
         {.name = "e", .content = text, .body = text.substr(0, 100)},
         345},
        {"deflated size beyond any ratio",
         {.name = "e", .content = "tiny", .deflate = true, .recordedSize = 1u << 30},
         1 << 30},
        {"unknown method", {.name = "e", .content = text, .method = 99}, 345},
        // A method the library might inflate is still refused: its data is never served raw.
        {"bzip2", {.name = "e", .content = text, .method = 12}, 345},
        {"encrypted", {.name = "e", .content = text, .flags = 1}, 345},
        {"2^31 bytes", {.name = "e", .content = text, .recordedSize = 0x80000000u}, kMin},
        {"2^32 - 2 bytes", {.name = "e", .content = text, .recordedSize = 0xFFFFFFFEu}, -2},
        // Sizes held in zip64 fields: a wrapped size would read as "absent" (-1) or as a small
        // positive size.
        {"2^32 - 1 bytes (zip64)",
         {.name = "e", .content = text, .recordedSize = 0xFFFFFFFFu, .zip64Size = true},
         kMin},
        {"2^32 + 5 bytes (zip64)",
         {.name = "e", .content = text, .recordedSize = 0x100000005ull, .zip64Size = true},
         kMin},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RawEntry good{"good.txt", "good data", true};
        // The good entry comes first, so the bad one is at position 1. The index 0 expected for it
        // below is therefore the failure value and not its place in the archive.
        std::unique_ptr<ZipArchive> archive = OpenBytes(dir, BuildRawZip({good, c.entry}));
        ASSERT_TRUE(archive);
        EXPECT_EQ(GetArchiveEntrySize(archive.get(), "e"), c.size);
        const ReadResult bad = Read(archive.get(), "e");
        EXPECT_FALSE(bad.present);
        EXPECT_EQ(bad.size, c.size);
        EXPECT_EQ(bad.index, 0);
        // Reads through the same handle straight after the failure, so a failed read that left the
        // handle stuck on the bad entry would show up here.
        const ReadResult after = Read(archive.get(), "good.txt");
        EXPECT_TRUE(after.present);
        EXPECT_EQ(after.data, "good data");
    }
}

// If BuildRawZip wrote broken archives in general, the unreadable cases would pass for the wrong
// reason. This test rules that out for stored, deflated and empty content.
TEST(ArchiveRead, RawWriterProducesReadableEntries) {
    // The counterpart of the table above: the same writer, told the truth, gives readable data.
    const std::string text = "payload " + Repeat('p', 500);
    const RawEntry cases[] = {
        {"stored", text, false},
        {"deflated", text, true},
        {"empty", "", true},
    };
    for (const RawEntry& entry : cases) {
        SCOPED_TRACE(entry.name);
        TempDir dir;
        std::unique_ptr<ZipArchive> archive = OpenBytes(dir, BuildRawZip({entry}));
        ASSERT_TRUE(archive);
        const ReadResult read = Read(archive.get(), entry.name.c_str());
        ASSERT_TRUE(read.present);
        EXPECT_EQ(read.data, entry.content);
        EXPECT_EQ(read.size, static_cast<std::int32_t>(entry.content.size()));
    }
}

TEST(ArchiveLookup, OddBytesInStoredNames) {
    TempDir dir;
    // The explicit length of 9 keeps the zero byte and what follows it; without it the string
    // would end at "evil". Requests are C strings and cannot contain a zero, so a comparison that
    // stopped at the first one would return "hidden" for "evil" instead of "plain".
    const std::string withZero("evil\0.dll", 9);
    std::unique_ptr<ZipArchive> archive = OpenBytes(dir, BuildRawZip({
                                                             {withZero, "hidden"},
                                                             {"evil", "plain"},
                                                             {"\x01\xFF\x7F name", "odd"},
                                                             {"a\\..\\b", "dots"},
                                                         }));
    ASSERT_TRUE(archive);
    struct Case {
        const char* request;
        const char* data;  // null: absent
    };
    // Dot segments are compared as ordinary text: "A/../B" matches only through case and separator
    // folding, and "b", which the path would resolve to, is absent.
    const Case cases[] = {
        {"evil", "plain"},  // not the earlier entry whose name merely starts with it
        {"\x01\xFF\x7F NAME", "odd"},
        {"A/../B", "dots"},
        {"a\\..\\b", "dots"},
        {"b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const ReadResult read = Read(archive.get(), c.request);
        EXPECT_EQ(read.present, c.data != nullptr);
        EXPECT_EQ(read.data, c.data ? c.data : "");
    }
}

TEST(ArchiveOpen, RefusesWhatIsNotAReadableZipFile) {
    TempDir dir;
    WriteZip(dir / "good.kiv", {{"a.txt", "abc", true}, {"b.txt", "def", false}});
    const std::string zip = ReadFile(dir / "good.kiv");
    WriteFile(dir / "empty.kiv", "");
    WriteFile(dir / "text.kiv", "This is not an archive.\n");
    // An end record without a comment takes 22 bytes, so cutting 12 leaves 10 of them. The entries
    // and the directory before it are still whole, but nothing points to them.
    WriteFile(dir / "cut.kiv", zip.substr(0, zip.size() - 12));  // end record incomplete
    WriteFile(dir / "head.kiv", zip.substr(0, 40));
    std::filesystem::create_directory(dir / "folder.kiv");
#ifdef _WIN32
    const char* cases[] = {"missing.kiv", "empty.kiv", "text.kiv",
                           "cut.kiv",     "head.kiv",  "folder.kiv"};
    const char* device = "NUL";
#else
    // Opening a pipe for reading normally waits until some process opens it for writing. None does
    // here, so a reader that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "pipe.kiv").c_str(), 0600), 0);  // must not block waiting for a writer

    const char* cases[] = {"missing.kiv", "empty.kiv",  "text.kiv", "cut.kiv",
                           "head.kiv",    "folder.kiv", "pipe.kiv"};
    const char* device = "/dev/zero";
#endif
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OpenArchive(dir / name));
    }
    // The device is passed as it stands, without the temporary directory. /dev/zero can be opened
    // and supplies zeros without end, so a reader that looked for the end of the file by reading
    // would not return.
    EXPECT_FALSE(OpenArchive(device));
    EXPECT_TRUE(OpenArchive(dir / "good.kiv"));
}

TEST(ArchiveOpen, DirectoryBreakingOffHidesOnlyTheEntriesAfterIt) {
    TempDir dir;
    std::string bytes = BuildRawZip({{"one", "1"}, {"two", "2"}, {"three", "3"}});
    // Spoil the signature of the second central record.
    const std::size_t first = bytes.find("PK\x01\x02");
    // Local headers start with PK\x03\x04, so this search meets only central records, and starting
    // one byte after the first hit leads to the second. Changing its last signature byte from 2 to
    // 9 leaves "one" listed before the break and "two" and "three" behind it.
    const std::size_t second = bytes.find("PK\x01\x02", first + 1);
    ASSERT_NE(second, std::string::npos);
    bytes[second + 3] = 9;
    std::unique_ptr<ZipArchive> archive = OpenBytes(dir, bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(Read(archive.get(), "one").data, "1");
    EXPECT_EQ(GetArchiveEntrySize(archive.get(), "two"), kAbsent);
    EXPECT_EQ(GetArchiveEntrySize(archive.get(), "three"), kAbsent);
}

// Bytes before the archive (a launcher line, a stub) move every record; the offsets inside still
// count from the archive's own start.
TEST(ArchiveOpen, ReadsArchivesBehindLeadingBytes) {
    TempDir dir;
    const std::vector<ZipEntry> entries = {{"first.txt", "one", true}, {"lib/second.dll", "two"}};
    WriteZip(dir / "plain.kiv", entries);
    const std::string zip = ReadFile(dir / "plain.kiv");
    // The launcher line is 25 bytes long, so a record whose offset says 0 really lies at file
    // position 25. The reader has to work out that shift and add it to the recorded offsets. Entry
    // indexes do not move: lib/second.dll stays at 1.
    const struct {
        const char* what;
        std::string leading;
    } cases[] = {
        {"none", ""},
        {"a launcher line", "#!/usr/bin/env kivloader\n"},
        // More than the end record's search reaches and more than one read window.
        {"a large stub", Repeat('s', 200000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ZipArchive> archive = OpenBytes(dir, c.leading + zip);
        ASSERT_TRUE(archive);
        EXPECT_EQ(Read(archive.get(), "FIRST.TXT").data, "one");
        const ReadResult second = Read(archive.get(), "lib\\second.dll");
        EXPECT_EQ(second.data, "two");
        EXPECT_EQ(second.index, 1);
        EXPECT_EQ(GetArchiveEntryName(archive.get(), "LIB\\SECOND.DLL"), "lib/second.dll");
        EXPECT_EQ(GetArchiveEntrySize(archive.get(), "third"), kAbsent);
    }
}

TEST(ArchiveOpen, RecordWhoseCommentRunsPastTheEndIsStillFound) {
    // minizip skips a record's comment without reading it, so such a record is readable; the
    // index must not lose it.
    TempDir dir;
    std::string bytes = BuildRawZip({{"only", "data"}});
    const std::size_t record = bytes.find("PK\x01\x02");
    ASSERT_NE(record, std::string::npos);
    // Bytes 32 and 33 of a central record hold its comment length, low byte first. Two 0xFF bytes
    // claim 65535 bytes of comment, far more than the file has left, while the name and the sizes
    // remain correct.
    bytes[record + 32] = '\xFF';
    bytes[record + 33] = '\xFF';
    std::unique_ptr<ZipArchive> archive = OpenBytes(dir, bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(Read(archive.get(), "only").data, "data");
}

// Whatever single byte of an archive is damaged, and wherever it is cut off, every read gives
// either the entry's true bytes or nothing.
TEST(ArchiveRobustness, DamagedOrTruncatedArchivesNeverGiveWrongData) {
    TempDir dir;
    const std::vector<ZipEntry> entries = {
        {"one.txt", "first entry, deflated: " + Repeat('1', 200), true},
        {"lib/two.dll", "second entry, stored", false},
        {"Three.bin", "", true},
    };
    WriteZip(dir / "good.kiv", entries);
    const std::string zip = ReadFile(dir / "good.kiv");

    // Failing to open, not finding an entry and returning no buffer are all accepted; only a
    // buffer with different bytes counts as a failure. The archive is local to the lambda, so it
    // is closed before the next call writes damaged.kiv again.
    auto check = [&](const std::string& bytes, const std::string& what) {
        std::unique_ptr<ZipArchive> archive = OpenBytes(dir, bytes, "damaged.kiv");
        if (!archive)
            return;
        for (const ZipEntry& entry : entries) {
            const ReadResult read = Read(archive.get(), entry.name.c_str());
            if (read.present && read.data != entry.data) {
                ADD_FAILURE() << what << ": " << entry.name << " read wrong data";
            }
        }
    };
    for (std::size_t i = 0; i < zip.size(); ++i) {
        // Three kinds of damage for each byte: the lowest bit, the highest bit and all bits
        // flipped. Together with the cut before that byte, this opens four archives per byte, so
        // keep the entries small.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::string bytes = zip;
            bytes[i] = static_cast<char>(bytes[i] ^ mask);
            check(bytes, "byte " + std::to_string(i) + " ^ " + std::to_string(mask));
        }
        check(zip.substr(0, i), "cut at " + std::to_string(i));
    }
    // And the undamaged archive really is read in full.
    std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "good.kiv");
    // Without this last part, a reader that refused every archive would pass the whole test.
    ASSERT_TRUE(archive);
    for (const ZipEntry& entry : entries)
        EXPECT_EQ(Read(archive.get(), entry.name.c_str()).data, entry.data);
}

// Values that do not fit their fields (beyond 4 GiB) stand in the zip64 records: sizes, the local
// header's offset and the starting disk in a record's zip64 field, the count and the directory's
// size and place in the zip64 end record. Written here on a small scale, with the 32-bit fields
// saturated as a writer saturates them for a large archive.
TEST(ArchiveZip64, ValuesBeyondTheirFieldsComeFromTheZip64Records) {
    const std::string text = "zip64 entry " + Repeat('z', 300);
    const std::vector<RawEntry> entries = {
        {.name = "first.txt", .content = "first", .zip64 = true},
        {.name = "lib/Tool.dll", .content = text, .deflate = true, .zip64 = true},
        {.name = "plain.txt", .content = "plain"},
        {.name = "disk.txt", .content = "on disk 0", .zip64 = true, .zip64Disk = 0},
        {.name = "other-disk.txt", .content = "on disk 1", .zip64 = true, .zip64Disk = 1},
        // The field lacks the offset its record promises: the entry cannot be found.
        {.name = "no-offset.txt", .content = "lost", .zip64 = true, .zip64Fields = 2},
    };
    const struct {
        const char* what;
        std::string leading;
        bool zip64End;
    } layouts[] = {
        {"zip64 fields, ordinary end record", "", false},
        {"zip64 end record", "", true},
        // The locator counts from the archive proper: the record is found before it.
        {"zip64 end record behind a launcher line", "#!/usr/bin/env kivloader\n", true},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        TempDir dir;
        std::unique_ptr<ZipArchive> archive =
            OpenBytes(dir, layout.leading + BuildRawZip(entries, layout.zip64End));
        ASSERT_TRUE(archive);
        EXPECT_EQ(Read(archive.get(), "first.txt").data, "first");
        const ReadResult tool = Read(archive.get(), "LIB\\tool.dll");
        EXPECT_EQ(tool.data, text);
        EXPECT_EQ(tool.index, 1);
        EXPECT_EQ(Read(archive.get(), "plain.txt").data, "plain");
        EXPECT_EQ(Read(archive.get(), "disk.txt").data, "on disk 0");
        for (const char* unreadable : {"other-disk.txt", "no-offset.txt"}) {
            SCOPED_TRACE(unreadable);
            const ReadResult read = Read(archive.get(), unreadable);
            EXPECT_FALSE(read.present);
            EXPECT_GT(read.size, 0) << "there, but not readable";
        }
        const std::vector<ArchiveEntryInfo> listed = ListArchiveEntries(archive.get());
        ASSERT_EQ(listed.size(), entries.size());
        EXPECT_EQ(listed[1].Name, "lib/Tool.dll");
        EXPECT_EQ(listed[1].Size, text.size());
        EXPECT_EQ(listed[1].PackedSize, RawDeflate(text).size());
    }

    // A size beyond 4 GiB is listed as it is, and reported as one no buffer can take.
    TempDir dir;
    std::unique_ptr<ZipArchive> archive = OpenBytes(
        dir, BuildRawZip(
                 {{.name = "huge", .content = "x", .recordedSize = 0x100000005ull, .zip64 = true}},
                 true));
    ASSERT_TRUE(archive);
    EXPECT_EQ(ListArchiveEntries(archive.get()).at(0).Size, 0x100000005ull);
    EXPECT_EQ(GetArchiveEntrySize(archive.get(), "huge"), std::numeric_limits<std::int32_t>::min());
}

TEST(ArchiveScale, ManyEntriesFoundByPositionAndFirstMatch) {
    // More than 65535 entries: the end record needs the zip64 form.
    constexpr int kCount = 70000;
    TempDir dir;
    std::vector<ZipEntry> entries;
    entries.reserve(kCount + 1);
    for (int i = 0; i < kCount; ++i) {
        entries.push_back(
            {"d" + std::to_string(i % 97) + "/e" + std::to_string(i), std::to_string(i), false});
    }
    // The request built below for i = 5 is "D5\E5", which is exactly how this entry is stored, yet
    // the answer must be entry 5 with the data "5". An exact match gets no preference over an
    // earlier folded one.
    entries.push_back({"D5\\E5", "duplicate", false});  // same folded name as entry 5
    WriteZip(dir / "big.kiv", entries);
    std::unique_ptr<ZipArchive> archive = OpenArchive(dir / "big.kiv");
    ASSERT_TRUE(archive);

    // The positions 65534 to 65536 lie around the 16-bit limit, where a count or index cut to 16
    // bits would go wrong: 65536 would turn into 0. The last regular entry is 69999, so
    // "d0/e70000" is not there.
    for (int i : {0, 1, 5, 12345, 65534, 65535, 65536, kCount - 1}) {
        SCOPED_TRACE(i);
        const std::string name = "D" + std::to_string(i % 97) + "\\E" + std::to_string(i);
        const ReadResult read = Read(archive.get(), name.c_str());
        ASSERT_TRUE(read.present);
        EXPECT_EQ(read.data, std::to_string(i));
        EXPECT_EQ(read.index, i);
    }
    EXPECT_EQ(GetArchiveEntrySize(archive.get(), "d0/e70000"), kAbsent);
}

}  // namespace

TEST(ArchiveList, ListsEveryEntryInOrderAndReadsEachByPosition) {
    TempDir dir;
    const std::string path = dir / "a.kiv";
    WriteZip(path, {{"lib/One.dll", "one", true},
                    {"LIB\\one.dll", "shadowed", false},
                    {"notes.txt", "stored notes", false}});
    // Damage the stored notes: their checksum no longer fits.
    std::string bytes = ReadFile(path);
    // The text can be found in the file because this entry is stored and not deflated. The flip
    // turns 's' into 'S' and keeps the length, so the listing still shows 12 bytes while the read
    // must fail.
    bytes[bytes.find("stored notes")] ^= 0x20;
    WriteFile(path, bytes);

    const std::unique_ptr<ZipArchive> archive = OpenArchive(path);
    ASSERT_TRUE(archive);
    const std::vector<ArchiveEntryInfo> entries = ListArchiveEntries(archive.get());
    const struct {
        const char* name;
        std::uint64_t size;
        std::uint32_t method;
        const char* content;  // null: unreadable
    } expected[] = {
        {"lib/One.dll", 3, 8, "one"},
        {"LIB\\one.dll", 8, 0, "shadowed"},
        {"notes.txt", 12, 0, nullptr},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].Name, expected[i].name);
        EXPECT_EQ(entries[i].Size, expected[i].size);
        EXPECT_EQ(entries[i].Method, expected[i].method);
        EXPECT_FALSE(entries[i].Encrypted);
        std::int32_t size = -1;
        const EntryBuffer read = ReadArchiveEntryAt(archive.get(), i, &size);
        // The size is reported for the damaged entry as well: 12, with no buffer.
        EXPECT_EQ(size, static_cast<std::int32_t>(expected[i].size));
        if (expected[i].content) {
            ASSERT_TRUE(read);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.get()), size),
                      expected[i].content);
        } else {
            EXPECT_FALSE(read);
        }
    }
    // A lookup by name finds only the first of the two that fold to the same name.
    std::int32_t size = -1;
    const EntryBuffer first = ReadArchiveEntry(archive.get(), "lib/one.dll", &size, nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.get()), size), "one");
    // Past the end, or without an archive: nothing.
    EXPECT_FALSE(ReadArchiveEntryAt(archive.get(), entries.size(), &size));
    // The variable held 3 from the lookup before, so -1 shows that a position past the end also
    // sets the size.
    EXPECT_EQ(size, -1);
    EXPECT_TRUE(ListArchiveEntries(nullptr).empty());
}

// Only a string made up entirely of digits, with a value from 1 to 2^64 - 1, is taken as a limit.
// The rejected forms include ones that strtoull would accept: it skips the blank in " 5", allows
// signs, and reads "64K" as 64. The last case is 2^64, one more than fits, and must give the
// default instead of wrapping to 0 or stopping at the maximum.
TEST(MaxAssemblySize, SettingIsABytesCountElseTheDefault) {
    const struct {
        const char* value;
        std::uint64_t limit;
    } cases[] = {
        {"65536", 65536},
        {"1", 1},
        {"18446744073709551615", 18446744073709551615u},
        {"", kDefaultMaxAssemblySize},
        {"0", kDefaultMaxAssemblySize},
        {"-5", kDefaultMaxAssemblySize},
        {"+5", kDefaultMaxAssemblySize},
        {" 5", kDefaultMaxAssemblySize},
        {"5 ", kDefaultMaxAssemblySize},
        {"64K", kDefaultMaxAssemblySize},
        {"0x100", kDefaultMaxAssemblySize},
        {"18446744073709551616", kDefaultMaxAssemblySize},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMaxAssemblySize(c.value), c.limit) << "\"" << c.value << "\"";
}
