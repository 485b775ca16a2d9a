// The assembly store against a recording fake runtime: what each request is answered with, what it
// traces, what it asks of the runtime, and how it behaves under concurrent requests and fatal
// failures.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/Archive.h"
#include "core/ReportNotes.h"
#include "host/AssemblyManager.h"
#include "host/AssemblyStore.h"
#include "host/AssemblyStreams.h"
#include "identity/AssemblyIdentity.h"
#include "platform/ComPtr.h"
#include "platform/Text.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/DeathTests.h"
#include "tests/support/FakeRuntime.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Identities in the textual form a request carries: name, version, culture, token. kLib and kLibDe
// differ only in culture, so a mix-up between the root entry and the "de" entries shows in the
// answered id.
const std::string kLib = "Lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
const std::string kLibDe = "Lib, Version=1.0.0.0, Culture=de, PublicKeyToken=null";
const std::string kTool = "Tool, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null";
// At five letters this name is too short to count as one of the loader's own, so the request goes
// to the archive. The longer "kivloaZ" in the first test is sent to the loader's resource instead.
const std::string kShort = "KIVLo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
const std::string kSigned =
    "Signed, Version=1.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b";

// Entry positions count from 0 in this order.
const std::vector<ZipEntry> kEntries = {
    {"readme.txt", "not an assembly"},                           // 0
    {"Lib.dll", FakeImage(kLib, "lib at the root")},             // 1
    {"bin/de/Lib.dll", FakeImage(kLibDe, "culture under bin")},  // 2
    {"de/bin/Lib.dll", FakeImage(kLibDe, "bin under culture")},  // 3
    {"bin/Tool.exe", FakeImage(kTool, "tool")},                  // 4
    {"KIVLo.dll", FakeImage(kShort, "short name")},              // 5
    {"util.netmodule", "module bytes, no identity"},             // 6
    {"bin/helper.netmodule", "helper module"},                   // 7
    {"Empty.dll", ""},                                           // 8
    {"Native.dll", std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0",
                               10)},  // 9
    {"bin/Tool.exe.config",
     "<configuration><dllmap dll=\"a\" target=\"b\"/></configuration>"},  // 10
    {"Signed.dll", FakeImage(kSigned, "strong-named")},                   // 11
};

// Marks an output pointer that the callee never wrote. It is neither null nor a real stream, so it
// must be compared against before any dereference or Release. This is what lets a test tell "set
// to null" from "left alone".
void* const kUntouched = reinterpret_cast<void*>(0x5a5a5a5a);
// Fits in 32 bits, so the 32-bit module id can start from the same value and still compare equal
// after widening. Entry positions and resource numbers used here are far smaller, so no real id
// collides with it.
constexpr std::uint64_t kUntouchedNumber = 0xfeedface;

// What a request gave back. The image is read whole after noting where it stood.
struct Answer {
    // Starts as a failure code that no test expects, so an answer that was never filled in cannot
    // pass for a served or refused one.
    HRESULT hr = E_UNEXPECTED;
    std::uint64_t id = kUntouchedNumber;
    std::uint64_t context = kUntouchedNumber;
    bool imageUntouched = false;
    bool symbolsNull = false;
    // An empty string and no value mean different things: the zero-length entry Empty.dll is
    // served as a module with an empty image, while a refused request has no image.
    std::optional<std::string> image;  // none when no stream came back
    std::uint64_t imagePosition = 0;   // where the stream stood when handed out
};

// Seeking by 0 from the current position moves nothing and only reports the offset. Reading then
// continues from there, so the bytes are the complete image only if that offset was 0, which is
// why callers also check imagePosition.
void ReadImage(IStream* stream, Answer& answer) {
    stream->Seek(0, STREAM_SEEK_CUR, &answer.imagePosition);
    std::string bytes;
    char chunk[256];
    std::uint32_t read = 0;
    // Stops at a failed read or at one that yields no bytes. A 600-byte image arrives as 256, 256
    // and 88 bytes, then 0. Appending by count rather than as a C string keeps embedded zero
    // bytes.
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0)
        bytes.append(chunk, read);
    answer.image = bytes;
}

// Sends one assembly request and records which outputs were written. The identity is the one after
// policy, which the store looks up; referenced is what the program originally asked for and
// matters only when a policy redirects. Runs on several threads at once in the concurrency test,
// so it keeps all its state in locals.
Answer Provide(IHostAssemblyStore* store, const std::string& identity,
               std::uint32_t policy = ePolicyLevelNone,
               const std::string& referenced = std::string()) {
    // These two strings must outlive the call, because the bind info holds only raw pointers into
    // them.
    const std::u16string post = AnsiToUtf16(identity);
    const std::u16string ref = AnsiToUtf16(referenced.empty() ? identity : referenced);
    AssemblyBindInfo info{1, ref.c_str(), post.c_str(), policy};
    Answer answer;
    IStream* image = static_cast<IStream*>(kUntouched);
    IStream* symbols = static_cast<IStream*>(kUntouched);
    answer.hr = store->ProvideAssembly(&info, &answer.id, &answer.context, &image, &symbols);
    // Must be noted before the release below. The image can come back in three states: still the
    // marker (not written), null (written, nothing served), or a real stream, of which only the
    // last may be read and released.
    answer.imageUntouched = image == kUntouched;
    answer.symbolsNull = symbols == nullptr;
    if (image && image != kUntouched) {
        ReadImage(image, answer);
        // The caller owns the reference it was handed. Without this release the stream would leak,
        // and the later check that only the fake's own reference is left could not be relied on.
        image->Release();
    }
    return answer;
}

// The counterpart of Provide for modules. The call has no context output, so answer.context keeps
// its starting value and module tests do not look at it.
Answer ProvideModule(IHostAssemblyStore* store, const std::string& module) {
    const std::u16string name = AnsiToUtf16(module);
    ModuleBindInfo info{1, u"App, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
                        name.c_str()};
    Answer answer;
    // The interface writes a 32-bit id here, so a local of that width is needed. It holds the same
    // number as kUntouchedNumber and is widened into the answer afterwards.
    std::uint32_t id = 0xfeedface;
    IStream* image = static_cast<IStream*>(kUntouched);
    IStream* symbols = static_cast<IStream*>(kUntouched);
    answer.hr = store->ProvideModule(&info, &id, &image, &symbols);
    answer.id = id;
    answer.symbolsNull = symbols == nullptr;
    answer.imageUntouched = image == kUntouched;
    if (image && image != kUntouched) {
        ReadImage(image, answer);
        image->Release();
    }
    return answer;
}

std::string Body(const ZipEntry& entry) {
    return entry.data;
}

class AssemblyStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        WriteZip(m_dir / "App.kiv", kEntries);
        m_archive = OpenArchive(m_dir / "App.kiv");
        ASSERT_NE(m_archive, nullptr);
        ResetTestResources();
        // The archive's private probing folder is "bin".
        auto* manager = new CAssemblyManager(m_archive.get(), {"bin"});
        manager->AddRef();
        manager->GetAssemblyStore(m_store.Put());
        manager->Release();
        ASSERT_TRUE(m_store);
    }
    void TearDown() override {
        m_store.Reset();
        ResetTestResources();
    }

    FakeRuntime m_runtime;
    TempDir m_dir;
    std::unique_ptr<ZipArchive> m_archive;
    ComPtr<IHostAssemblyStore> m_store;
};

// The trace block of one assembly request.
std::string Block(const std::string& requested) {
    // The id column is eight characters wide and the request line always shows 0, because no entry
    // has been chosen yet. Candidate lines use the same width: 1, 11 and 121 are padded with
    // seven, six and five spaces.
    return "-------------------------------------------------------------\n<(       0) " +
           requested + "\n";
}

TEST_F(AssemblyStoreTest, AssemblyRequestsAreAnsweredAndTraced) {
    struct Case {
        const char* name;
        std::string request;
        std::uint32_t policy;
        HRESULT hr;
        std::uint64_t id;
        std::optional<std::string> image;  // expected bytes when served
        int identityReads;                 // binding identities the runtime computed
        std::string trace;
    };
    const std::string loaderImage = FakeImage(kLoaderIdentity, "managed part");
    const Case cases[] = {
        {"archive entry that matches", kLib, ePolicyLevelNone, S_OK, 1, Body(kEntries[1]), 1,
         Block("Lib, V=1.0.0.0, C=neutral, P=null") + "Probing found: (Lib.dll)\n" +
             ">(       1) Lib, V=1.0.0.0, C=neutral, P=null\n*** MATCH ***\n"},
        // Without a strong name, whatever probing found, as the runtime binds unpacked files.
        {"other version", "Lib, Version=2.0.0.0, Culture=neutral, PublicKeyToken=null",
         ePolicyLevelNone, S_OK, 1, Body(kEntries[1]), 1,
         Block("Lib, V=2.0.0.0, C=neutral, P=null") + "Probing found: (Lib.dll)\n" +
             ">(       1) Lib, V=1.0.0.0, C=neutral, P=null\n*** MATCH ***\n"},
        {"differs in letter case only",
         "lib, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", ePolicyLevelNone, S_OK, 1,
         Body(kEntries[1]), 1,
         Block("lib, V=1.0.0.0, C=neutral, P=null") + "Probing found: (lib.dll)\n" +
             ">(       1) Lib, V=1.0.0.0, C=neutral, P=null\n*** MATCH ***\n"},
        {"strong name", kSigned, ePolicyLevelNone, S_OK, 11, Body(kEntries[11]), 1,
         Block("Signed, V=1.0.0.0, C=neutral, P=00025d5afebfca6b") +
             "Probing found: (Signed.dll)\n" +
             ">(      11) Signed, V=1.0.0.0, C=neutral, P=00025d5afebfca6b\n*** MATCH ***\n"},
        {"strong name, other version",
         "Signed, Version=2.0.0.0, Culture=neutral, PublicKeyToken=00025d5afebfca6b",
         ePolicyLevelNone, HRESULT_FILE_NOT_FOUND, 0, std::nullopt, 1,
         Block("Signed, V=2.0.0.0, C=neutral, P=00025d5afebfca6b") +
             "Probing found: (Signed.dll)\n" +
             ">(      11) Signed, V=1.0.0.0, C=neutral, P=00025d5afebfca6b\n"},
        {"culture before private directory", kLibDe, ePolicyLevelNone, S_OK, 3, Body(kEntries[3]),
         1,
         Block("Lib, V=1.0.0.0, C=de, P=null") + "Probing found: (de\\bin\\Lib.dll)\n" +
             ">(       3) Lib, V=1.0.0.0, C=de, P=null\n*** MATCH ***\n"},
        {"private directory and .exe", kTool, ePolicyLevelNone, S_OK, 4, Body(kEntries[4]), 1,
         Block("Tool, V=2.0.0.0, C=neutral, P=null") + "Probing found: (bin\\Tool.exe)\n" +
             ">(       4) Tool, V=2.0.0.0, C=neutral, P=null\n*** MATCH ***\n"},
        {"not in the archive",
         "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
         ePolicyLevelNone, HRESULT_FILE_NOT_FOUND, 0, std::nullopt, 0,
         Block("System.Xml, V=4.0.0.0, C=neutral, P=b77a5c561934e089") +
             "Probing found: ((null))\n"},
        {"loader's own part", kLoaderIdentity, ePolicyLevelNone, S_OK, 121, loaderImage, 1,
         Block("KIVLoaderManager, V=1.0.0.0, C=neutral, P=0123456789abcdef") +
             ">(     121) KIVLoaderManager, V=1.0.0.0, C=neutral, P=0123456789abcdef\n"
             "*** MATCH ***\n"},
        {"loader prefix, other assembly",
         "KIVLoaderManager.Extra, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
         ePolicyLevelNone, HRESULT_FILE_NOT_FOUND, 0, std::nullopt, 1,
         Block("KIVLoaderManager.Extra, V=1.0.0.0, C=neutral, P=null") +
             ">(     121) KIVLoaderManager, V=1.0.0.0, C=neutral, P=0123456789abcdef\n"},
        {"loader prefix in other case",
         "kivloaZ, Version=1.0.0.0, Culture=neutral, "
         "PublicKeyToken=null",
         ePolicyLevelNone, HRESULT_FILE_NOT_FOUND, 0, std::nullopt, 1,
         Block("kivloaZ, V=1.0.0.0, C=neutral, P=null") +
             ">(     121) KIVLoaderManager, V=1.0.0.0, C=neutral, P=0123456789abcdef\n"},
        {"shorter than the loader prefix", kShort, ePolicyLevelNone, S_OK, 5, Body(kEntries[5]), 1,
         Block("KIVLo, V=1.0.0.0, C=neutral, P=null") + "Probing found: (KIVLo.dll)\n" +
             ">(       5) KIVLo, V=1.0.0.0, C=neutral, P=null\n*** MATCH ***\n"},
        {"administrator policy combined with others", kLib, ePolicyLevelAdmin | ePolicyLevelApp,
         S_OK, 1, Body(kEntries[1]), 1,
         Block("Lib, V=1.0.0.0, C=neutral, P=null") + "Probing found: (Lib.dll)\n" +
             ">(       1) Lib, V=1.0.0.0, C=neutral, P=null\n*** MATCH ***\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int lookupsBefore = m_runtime.entryPointLookups;
        ConsoleCapture console;
        const Answer answer = Provide(m_store.Get(), c.request, c.policy);
        EXPECT_EQ(console.Take(), c.trace);
        EXPECT_EQ(answer.hr, c.hr);
        EXPECT_EQ(answer.id, c.id);
        EXPECT_EQ(answer.context, ASSEMBLY_LOAD_CONTEXT);
        EXPECT_TRUE(answer.symbolsNull);
        EXPECT_EQ(answer.image, c.image);
        EXPECT_EQ(answer.imagePosition, 0u) << "handed out at offset 0";
        EXPECT_EQ(m_runtime.entryPointLookups - lookupsBefore, c.identityReads)
            << "each identity is computed anew";

        // A refused image is released by the store; only the fake's own reference is left.
        ComPtr<IStream> seen = m_runtime.TakeLastStream();
        if (c.identityReads > 0 && !c.image) {
            ASSERT_TRUE(seen);
            EXPECT_EQ(seen.Detach()->Release(), 0u) << "the refused stream leaked";
        }
    }
    EXPECT_EQ(m_runtime.callsNotAtZero, 0) << "the runtime reads every image from offset 0";
    EXPECT_EQ(m_runtime.callsWithFlags, 0);
    EXPECT_EQ(m_runtime.liveManagers, 0) << "identity managers are released";
}

TEST_F(AssemblyStoreTest, AdministratorPolicyIsRefusedWithoutOutput) {
    const std::string redirected = "Lib, Version=0.9.0.0, Culture=neutral, PublicKeyToken=null";
    ConsoleCapture console;
    const Answer answer = Provide(m_store.Get(), kLib, ePolicyLevelAdmin, redirected);
    EXPECT_EQ(console.Take(), Block("Lib, V=1.0.0.0, C=neutral, P=null") +
                                  "Administrator Version Policy is present that redirects: " +
                                  redirected + " to " + kLib + ". Stopping execution\n");
    EXPECT_EQ(answer.hr, HRESULT_FILE_NOT_FOUND);
    EXPECT_EQ(answer.id, kUntouchedNumber);
    EXPECT_EQ(answer.context, kUntouchedNumber);
    EXPECT_TRUE(answer.imageUntouched);
    EXPECT_FALSE(answer.symbolsNull) << "the symbol stream is not written either";
    EXPECT_EQ(m_runtime.entryPointLookups, 0);
}

TEST_F(AssemblyStoreTest, MissingLoaderResourceIsNotFound) {
    TestResources().clear();
    const Answer answer = Provide(m_store.Get(), kLoaderIdentity);
    EXPECT_EQ(answer.hr, HRESULT_FILE_NOT_FOUND);
    EXPECT_EQ(answer.id, 0u);
    EXPECT_EQ(answer.context, ASSEMBLY_LOAD_CONTEXT);
    EXPECT_FALSE(answer.image.has_value());
}

TEST_F(AssemblyStoreTest, ModulesAreServedWithoutIdentityCheck) {
    struct Case {
        const char* module;
        HRESULT hr;
        std::uint64_t id;
        std::optional<std::string> image;
        const char* found;
    };
    const Case cases[] = {
        {"util.netmodule", S_OK, 6, Body(kEntries[6]), "util.netmodule"},
        {"helper.netmodule", S_OK, 7, Body(kEntries[7]), "bin\\helper.netmodule"},
        {"Empty.dll", S_OK, 8, std::string(), "Empty.dll"},
        {"missing.netmodule", HRESULT_FILE_NOT_FOUND, 0, std::nullopt, "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        ConsoleCapture console;
        const Answer answer = ProvideModule(m_store.Get(), c.module);
        EXPECT_EQ(console.Take(),
                  std::string("M------------------------------------------------------------\n"
                              "<(       0) ") +
                      c.module + ", V=0.0.0.0, C=neutral, P=null\nProbing found: (" + c.found +
                      ")\n");
        EXPECT_EQ(answer.hr, c.hr);
        EXPECT_EQ(answer.id, c.id);
        EXPECT_TRUE(answer.symbolsNull);
        EXPECT_EQ(answer.image, c.image);
        EXPECT_EQ(answer.imagePosition, 0u);
    }
    EXPECT_EQ(m_runtime.entryPointLookups, 0) << "modules never ask for a binding identity";
    EXPECT_EQ(m_runtime.identityCalls, 0);
}

TEST_F(AssemblyStoreTest, AnImagesOwnConfigurationComesFromBesideIt) {
    ComPtr<IHostAssemblyConfigStore> configs;
    ASSERT_EQ(m_store->QueryInterface(IID_IHostAssemblyConfigStore, configs.PutVoid()), S_OK);
    ASSERT_TRUE(configs);
    const struct {
        const char* image;  // the served stream's name
        HRESULT hr;
        std::optional<std::string> config;
        std::string trace;
    } cases[] = {
        {"bin\\Tool.exe", S_OK, Body(kEntries[10]),
         "Configuration found: (bin\\Tool.exe.config)\n"},
        {"bin/Tool.exe", S_OK, Body(kEntries[10]), "Configuration found: (bin/Tool.exe.config)\n"},
        {"Lib.dll", HRESULT_FILE_NOT_FOUND, std::nullopt, ""},
        {"", HRESULT_FILE_NOT_FOUND, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ConsoleCapture console;
        IStream* stream = static_cast<IStream*>(kUntouched);
        Answer answer;
        answer.hr = configs->ProvideAssemblyConfig(c.image, &stream);
        if (stream && stream != kUntouched) {
            ReadImage(stream, answer);
            stream->Release();
        } else {
            EXPECT_EQ(stream, nullptr);
        }
        EXPECT_EQ(answer.hr, c.hr);
        EXPECT_EQ(answer.image, c.config);
        EXPECT_EQ(answer.imagePosition, 0u);
        EXPECT_EQ(console.Take(), c.trace);
    }
    IStream* stream = nullptr;
    EXPECT_EQ(configs->ProvideAssemblyConfig(nullptr, &stream), E_POINTER);
    EXPECT_EQ(configs->ProvideAssemblyConfig("Lib.dll", nullptr), E_POINTER);
}

TEST_F(AssemblyStoreTest, MissingArgumentsAreRefusedUntouched) {
    AssemblyBindInfo info{1, u"Lib", u"Lib", ePolicyLevelNone};
    std::uint64_t id = kUntouchedNumber, context = kUntouchedNumber;
    IStream* image = static_cast<IStream*>(kUntouched);
    EXPECT_EQ(m_store->ProvideAssembly(nullptr, &id, &context, &image, nullptr), E_POINTER);
    EXPECT_EQ(m_store->ProvideAssembly(&info, &id, &context, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(id, kUntouchedNumber);
    EXPECT_EQ(context, kUntouchedNumber);
    EXPECT_EQ(image, kUntouched);
    std::uint32_t moduleId = 7;
    EXPECT_EQ(m_store->ProvideModule(nullptr, &moduleId, &image, nullptr), E_POINTER);
    EXPECT_EQ(moduleId, 7u);
}

TEST_F(AssemblyStoreTest, SourcesThatCannotBeHadWriteNothing) {
    IStream* image = static_cast<IStream*>(kUntouched);
    std::uint64_t id = kUntouchedNumber;
    std::u16string identity = u"untouched";
    EXPECT_EQ(GetArchiveAssemblyAsStream(m_archive.get(), "absent.dll", &image, &id, &identity),
              HRESULT_FILE_NOT_FOUND);
    EXPECT_EQ(GetResourceAssemblyAsStream(122, &image, &id, &identity), HRESULT_FILE_NOT_FOUND);
    TestResources().push_back({"BINARY", 123, reinterpret_cast<const unsigned char*>(""), 0});
    EXPECT_EQ(GetResourceAssemblyAsStream(123, &image, &id, &identity), HRESULT_FILE_NOT_FOUND)
        << "an empty resource";
    EXPECT_EQ(image, kUntouched);
    EXPECT_EQ(id, kUntouchedNumber);
    EXPECT_EQ(identity, u"untouched");
}

TEST_F(AssemblyStoreTest, ConcurrentRequestsGetTheirOwnAnswers) {
    // Entries large enough that reading one takes a while, so that requests overlap.
    struct Expected {
        std::string request;
        HRESULT hr;
        std::uint64_t id;
        std::optional<std::string> image;
    };
    std::vector<ZipEntry> entries;
    std::vector<Expected> mix;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "Part" + std::to_string(i);
        const std::string identity =
            name + ", Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
        std::string body;
        for (int line = 0; line < 4000; ++line)
            body += name + " line " + std::to_string(line);
        entries.push_back({(i % 2 ? "bin/" : "") + name + ".dll", FakeImage(identity, body)});
        mix.push_back({identity, S_OK, static_cast<std::uint64_t>(i), entries.back().data});
    }
    mix.push_back({kLoaderIdentity, S_OK, 121, FakeImage(kLoaderIdentity, "managed part")});
    // Another version of a library without a strong name is served; a strong name that the
    // image does not carry is refused.
    mix.push_back(
        {"Part1, Version=9.0.0.0, Culture=neutral, PublicKeyToken=null", S_OK, 1, entries[1].data});
    mix.push_back({"Part1, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef",
                   HRESULT_FILE_NOT_FOUND, 0, std::nullopt});
    mix.push_back({"Absent, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
                   HRESULT_FILE_NOT_FOUND, 0, std::nullopt});
    WriteZip(m_dir / "Parts.kiv", entries);
    std::unique_ptr<ZipArchive> archive = OpenArchive(m_dir / "Parts.kiv");
    ASSERT_NE(archive, nullptr);
    ComPtr<IHostAssemblyStore> store(new CAssemblyStore(archive.get(), {"bin"}));

    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::latch start(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::string> firstWrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const Expected& e = mix[(t + round) % mix.size()];
                const Answer a = Provide(store.Get(), e.request);
                if (a.hr != e.hr || a.id != e.id || a.image != e.image ||
                    a.context != ASSEMBLY_LOAD_CONTEXT) {
                    if (firstWrong[t].empty())
                        firstWrong[t] = e.request;
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::string which;
    for (const std::string& w : firstWrong)
        which += w.empty() ? "" : w + "; ";
    EXPECT_EQ(wrong, 0) << "wrong answers, first ones for: " << which;
    EXPECT_EQ(m_runtime.liveManagers, 0);
}

// An entry that probing finds but that holds no assembly gets no binding identity: it is not
// served (the program may do without it), and why is noted for the report that names it, however
// many threads ask at once.
TEST_F(AssemblyStoreTest, EntryWithoutAssemblyIsNotServedAndTheRefusalIsNoted) {
    struct Case {
        const char* name;
        std::string request;
        int threads;
        std::string note;
    };
    const Case cases[] = {
        {"empty entry", "Empty, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", 1,
         "Archive entry \"Empty.dll\": not a valid assembly"},
        {"native library", "Native, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", 1,
         "Archive entry \"Native.dll\": not a valid assembly"},
        {"empty entry from several threads",
         "Empty, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", 6,
         "Archive entry \"Empty.dll\": not a valid assembly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::thread> threads;
        std::vector<Answer> answers(static_cast<std::size_t>(c.threads));
        for (int i = 0; i < c.threads; ++i) {
            threads.emplace_back([&, i] { answers[i] = Provide(m_store.Get(), c.request); });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const Answer& answer : answers) {
            EXPECT_EQ(answer.hr, HRESULT_FILE_NOT_FOUND);
            EXPECT_EQ(answer.id, 0u);
            EXPECT_FALSE(answer.image);
        }
        AssemblyIdentity identity;
        ParseDisplayName(identity, c.request.c_str());
        EXPECT_EQ(RefusalOf(*identity.Name), c.note);
        ClearAssemblyIdentity(identity);
    }
    EXPECT_EQ(m_runtime.liveManagers, 0) << "identity managers are released";
}

// The loader's own part must have an identity: without one the host cannot answer at all. Every
// request gets the runtime's failure and no image, and the failure is noted once for the
// launcher's report, also when several threads meet it at once; nothing ends the process here.
TEST_F(AssemblyStoreTest, AnImageThatMustHaveAnIdentityFailsAndIsNotedOnce) {
    static const unsigned char kNoAssembly[] = "not an assembly";
    TestResources().push_back({"BINARY", 124, kNoAssembly, sizeof kNoAssembly - 1});
    std::latch start(6);
    std::vector<HRESULT> answers(6, S_OK);
    std::vector<bool> images(6, true);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            IStream* image = nullptr;
            std::uint64_t id = 0;
            std::u16string identity;
            start.arrive_and_wait();
            answers[i] = GetResourceAssemblyAsStream(124, &image, &id, &identity);
            images[i] = image != nullptr;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(FAILED(answers[i])) << i;
        EXPECT_FALSE(images[i]) << i;
    }
    const std::optional<Status> noted = HostFailure();
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->Message(), "GetBindingIdentityFromStream-2");
    EXPECT_EQ(noted->Code(), answers[0]);
}

TEST_F(AssemblyStoreTest, RuntimeWithoutIdentityManagerIsAsserted) {
#ifdef _WIN32
    GTEST_SKIP() << "the expected report spans lines, which GoogleTest's regular expressions on "
                    "Windows do not match across";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ShowReportsOnStderr();
            m_runtime.entryPointResult = E_FAIL;
            Provide(m_store.Get(), kLib);
        },
        AbortedByAssertion(), "Assertion failed.*CLRIdentityManager");
    EXPECT_EXIT(
        {
            ShowReportsOnStderr();
            m_runtime.managerResult = E_FAIL;
            Provide(m_store.Get(), kLib);
        },
        AbortedByAssertion(), "Assertion failed.*CLRIdentityManager");
}

}  // namespace
