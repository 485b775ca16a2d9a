// The Mono backend in this test process: one runtime, started once for the whole program with
// recording host objects in place of the launcher's, a small domain manager compiled here, and
// assemblies served from a table instead of an archive.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/Text.h"
#include "runtime/Hosting.h"
#include "runtime/ILoaderManager.h"
#include "runtime/mono/AssemblyHook.h"
#include "runtime/mono/IdentityManager.h"
#include "runtime/mono/MonoBinding.h"
#include "tests/support/CSharp.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// The domain manager the backend installs: it declares the launcher's interface itself and
// answers Run with what it was given, so the test sees what crossed.
const char kManagerSource[] = R"(
using System;
using System.Reflection;
using System.Threading;
[assembly: System.Reflection.AssemblyVersion("1.0.0.0")]
namespace KIVLoader
{
    public interface ILoaderManager
    {
        void Configure(bool isDebug, string ArchiveFileName);
        int Run(string AssemblyName, string TypeName, string[] Parameters);
    }

    public class TestManager : AppDomainManager, ILoaderManager
    {
        static bool debug;
        static string archive;

        public override void InitializeNewDomain(AppDomainSetup setup)
        {
            InitializationFlags = AppDomainManagerInitializationOptions.RegisterWithHost;
            setup.ConfigurationFile = "Manager.config";
        }

        public void Configure(bool isDebug, string ArchiveFileName)
        {
            debug = isDebug;
            archive = ArchiveFileName;
        }

        public int Run(string AssemblyName, string TypeName, string[] Parameters)
        {
            switch (AssemblyName) {
            case "debug": return debug ? 1 : 0;
            case "archive": return archive == TypeName ? 1 : 0;
            case "count": return Parameters.Length;
            case "join": return string.Join("|", Parameters) == TypeName ? 1 : 0;
            case "domain": return AppDomain.CurrentDomain.DomainManager == this ? 1 : 0;
            case "base": return AppDomain.CurrentDomain.BaseDirectory == TypeName ? 1 : 0;
            case "config":
                return AppDomain.CurrentDomain.SetupInformation.ConfigurationFile == TypeName ? 1 : 0;
            case "throw": throw new InvalidOperationException(TypeName);
            case "collect": {
                // A thread waits inside the store (which answers the "Slow" request late) while
                // this one collects: the milliseconds the collection took.
                Thread loader = new Thread(delegate() {
                    try { Assembly.Load(TypeName); } catch (System.IO.FileNotFoundException) {}
                });
                loader.Start();
                Thread.Sleep(300);
                DateTime start = DateTime.UtcNow;
                GC.Collect();
                int taken = (int)(DateTime.UtcNow - start).TotalMilliseconds;
                loader.Join();
                return taken;
            }
            }
            return -1;
        }
    }
}
)";

// The identity under which the runtime asks the store for the manager. It has to agree with the
// version in the source above and with the name given to SetAppDomainManagerType; the token is
// null because the assembly is compiled without a key.
const char kManagerName[] = "TestManager, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
// The result code of .NET's InvalidOperationException, which the manager's "throw" case raises.
constexpr HRESULT COR_E_INVALIDOPERATION = static_cast<HRESULT>(0x80131509);

struct Served {
    std::string bytes;
    // Not owned: the text has to live as long as the entry stays in the table.
    const char* streamName;  // null: an unnamed stream
};

// Serves images by requested identity and records every request.
class TableStore final : public IHostAssemblyStore {
  public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are made up. The store is a member of the static host, so a caller's Release must
    // not destroy it.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    HRESULT ProvideAssembly(AssemblyBindInfo* info, std::uint64_t* id, std::uint64_t* context,
                            IStream** image, IStream** pdb) override {
        const std::string identity = Utf16ToUtf8(info->lpPostPolicyIdentity);
        // Lets the collection test keep a thread in here for 1.5 seconds. The sleep comes before
        // the lock, so requests of other threads are still answered meanwhile.
        if (identity.rfind("Slow,", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Requests can come from several threads, as in the collection test, and tests that change
        // the table take the same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(identity);
        // No policy redirects an assembly here, so the identity before and after policy has to be
        // the same. Requests that differ are collected, and the start test expects that there are
        // none.
        if (Utf16ToUtf8(info->lpReferencedIdentity) != identity ||
            info->ePolicyLevel != ePolicyLevelNone)
            oddRequests.push_back(identity);
        *id = 0;
        *context = 42;
        *image = nullptr;
        *pdb = nullptr;
        // Found by the exact text: the same simple name with another version or token is another
        // entry. The two Lib5 entries rely on this.
        const auto found = table.find(identity);
        // Tells the runtime that the store does not have the assembly and that it may look in its
        // own places.
        if (found == table.end())
            return HRESULT_FILE_NOT_FOUND;
        // Writing leaves the position at the end of the stream, so it is set back to 0 below; a
        // reader would find no bytes otherwise. The caller owns the reference it gets.
        CreateStreamOnHGlobal(nullptr, true, image, found->second.streamName);
        (*image)->Write(found->second.bytes.data(),
                        static_cast<std::uint32_t>(found->second.bytes.size()), nullptr);
        (*image)->Seek(0, STREAM_SEEK_SET, nullptr);
        return S_OK;
    }
    HRESULT ProvideModule(ModuleBindInfo*, std::uint32_t*, IStream**, IStream**) override {
        return HRESULT_FILE_NOT_FOUND;
    }

    // Guards the members below while other threads may be asking. It must not be held while an
    // assembly is loaded, because ProvideAssembly takes it too.
    std::mutex mutex;
    std::map<std::string, Served> table;
    std::vector<std::string> requests;
    std::vector<std::string> oddRequests;
};

// One object is both the host control and its assembly manager. The calls are noted in a single
// list, so the start test can check their order across the two interfaces. The reference counts
// are made up here as well, since the object is static.
class RecordingHost final : public IHostControl, public IHostAssemblyManager {
  public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    HRESULT GetHostManager(REFIID riid, void** object) override {
        // Noted before the interface is checked, so a request for another manager would show up in
        // the list too.
        calls.push_back("GetHostManager");
        *object = nullptr;
        if (!(riid == IID_IHostAssemblyManager))
            return E_NOINTERFACE;
        *object = static_cast<IHostAssemblyManager*>(this);
        return S_OK;
    }
    HRESULT SetAppDomainManager(std::uint32_t domainId, IUnknown* manager) override {
        calls.push_back("SetAppDomainManager " + std::to_string(domainId));
        // The manager arrives as a plain IUnknown. Its launcher interface is kept here with a
        // reference, and the tests call Configure and Run through it.
        return manager->QueryInterface(IID_ILoaderManager, loaderManager.PutVoid());
    }
    HRESULT GetNonHostStoreAssemblies(ICLRAssemblyReferenceList** list) override {
        // The null list with S_OK names no assemblies that lie outside the store.
        calls.push_back("GetNonHostStoreAssemblies");
        *list = nullptr;
        return S_OK;
    }
    HRESULT GetAssemblyStore(IHostAssemblyStore** store) override {
        // The text includes how many requests the store has seen so far. The 0 expected by the
        // start test shows that the store was fetched before the first request.
        calls.push_back("GetAssemblyStore (" + std::to_string(this->store.requests.size()) +
                        " requests before)");
        *store = &this->store;
        return S_OK;
    }

    TableStore store;
    std::vector<std::string> calls;
    ComPtr<ILoaderManager> loaderManager;
};

// The process's one runtime, started by the first test that needs it (not for the whole program:
// other tests check what happens before a runtime is bound).
class Runtime {
  public:
    static void Ensure() {
        // The flag is set before the attempt, so a failed start is not repeated. Later tests find
        // `mono` still null and fail at the assertion below instead of starting half a runtime
        // again.
        if (!started) {
            started = true;
            Start();
        }
        ASSERT_NE(mono, nullptr) << "the runtime did not start";
    }

    // Owned through a plain pointer, so that it is deleted at a chosen moment: by RuntimeFiles
    // after the tests, or by the child process of the stop test.
    static inline TempDir* folder = nullptr;
    // Just a path: no file is written there. Its folder gives the application base and the place
    // that archive entries are named after.
    static inline std::string archive;
    // The compiled bytes by file name, from which the tests fill the store and their streams.
    static inline std::map<std::string, std::string> images;
    // Full display names by file name, filled for the four images that Start runs name.exe on.
    static inline std::map<std::string, std::string> fullNames;
    static inline RecordingHost host;
    static inline ComPtr<ICLRRuntimeHost> runtime;
    // Set as the last step of Start, so it stays null when an assertion there returns early.
    static inline const MonoApi* mono = nullptr;

  private:
    static inline bool started = false;

    static void Start() {
        folder = new TempDir;
        // The archive's folder, the application's base, names the images the store serves from
        // "entries". It holds no assembly files: what the store refuses is not found there.
        std::filesystem::create_directories(*folder / "app");
        archive = *folder / "app/T.kiv";

        // Compiles into the folder above "app", where the application base does not reach, and
        // reads the result back. What the tests serve comes from these bytes; the file itself is
        // needed again just for name.exe.
        auto compile = [](const std::string& name, const std::string& source, bool library,
                          std::vector<std::string> extra = {}) {
            CSharpBuild build;
            build.sources = {source};
            build.output = *folder / name;
            build.library = library;
            build.extraArguments = std::move(extra);
            CompileCSharp(build);
            images[name] = ReadFile(build.output);
        };
        compile("TestManager.dll", kManagerSource, true);
        // An assembly stays loaded once the runtime has it, so a test that needs a first load uses
        // a library of its own.
        for (int i = 1; i <= 9; ++i) {
            const std::string n = std::to_string(i);
            compile("Lib" + n + ".dll", "public class Lib" + n + " {}", true);
        }
        // A version and a culture that are not the defaults, so a name that dropped either of them
        // would not match.
        compile("Texts.dll",
                "[assembly: System.Reflection.AssemblyVersion(\"1.2.3.4\")]\n"
                "[assembly: System.Reflection.AssemblyCulture(\"de\")]\npublic class T {}",
                true);
        compile("Ünïcode.dll", "public class U {}", true);
        // Signing gives the assembly a public key token, so its full name ends in a real token and
        // not in null.
        GenerateStrongNameKey(*folder / "key.snk");
        CSharpBuild m_signed;
        m_signed.sources = {"public class S {}"};
        m_signed.output = *folder / "Signed.dll";
        m_signed.library = true;
        m_signed.keyFile = *folder / "key.snk";
        CompileCSharp(m_signed);
        images["Signed.dll"] = ReadFile(m_signed.output);
        // A module has no assembly manifest and therefore no identity; the identity test expects
        // COR_E_ASSEMBLYEXPECTED for it.
        compile("Part.netmodule", "public class P {}", false, {"-target:module"});

        // What the runtime's own managed side calls each image.
        CSharpBuild namer;
        namer.sources = {
            "class N { static void Main(string[] a) { foreach (string f in a)"
            " System.Console.WriteLine(System.Reflection.AssemblyName"
            ".GetAssemblyName(f).FullName); } }"};
        namer.output = *folder / "name.exe";
        CompileCSharp(namer);
        for (const char* name : {"Lib1.dll", "Texts.dll", "Signed.dll", "Ünïcode.dll"}) {
            // Runs in a process of its own, because the runtime of this process is not started yet
            // and may start only with its host objects set.
            const ProcessResult result = RunProcess({KIV_MONO, namer.output, *folder / name});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            // WriteLine ends the name with a line break, which is cut off here.
            fullNames[name] = result.out.substr(0, result.out.find('\n'));
        }

        // Has to be filled before the runtime starts: the manager is the first assembly the store
        // is asked for, during the start itself.
        host.store.table = {
            {kManagerName, {images["TestManager.dll"], nullptr}},
            {fullNames["Lib1.dll"], {images["Lib1.dll"], "bin\\Lib1.dll"}},
        };
        ASSERT_EQ(CorBindToRuntimeEx(nullptr, u"wks", 3, CLSID_CLRRuntimeHost, IID_ICLRRuntimeHost,
                                     runtime.PutVoid()),
                  S_OK);
        // The host control, the archive and the manager's type are all set before Start. Once the
        // runtime runs, these calls answer HOST_E_INVALIDOPERATION.
        ASSERT_EQ(runtime->SetHostControl(&host), S_OK);
        ComPtr<IRuntimeHostOptions> options;
        ASSERT_EQ(runtime->QueryInterface(IID_IRuntimeHostOptions, options.PutVoid()), S_OK);
        ASSERT_EQ(options->SetApplicationArchive(archive.c_str()), S_OK);
        ComPtr<ICLRControl> control;
        ASSERT_EQ(runtime->GetCLRControl(control.Put()), S_OK);
        ASSERT_EQ(control->SetAppDomainManagerType(u"TestManager, Version=1.0.0.0, "
                                                   u"Culture=neutral, PublicKeyToken=null",
                                                   u"KIVLoader.TestManager"),
                  S_OK);
        ASSERT_EQ(runtime->Start(), S_OK);
        mono = BoundMono();
    }
};

// The runtime's files go when the program ends (the runtime itself cannot be stopped and started
// again, so it simply ends with the process).
class RuntimeFiles : public testing::Environment {
  public:
    // Runs after the last test. If no test needed the runtime, the pointer is null and deleting it
    // does nothing.
    void TearDown() override {
        delete Runtime::folder;
        Runtime::folder = nullptr;
    }
};
// The initializer registers the object before main runs the tests. GoogleTest owns it from then
// on, so it is not deleted here.
const auto* const kRuntimeFiles = testing::AddGlobalTestEnvironment(new RuntimeFiles);

class MonoBackend : public testing::Test {
  protected:
    // An assertion that fails inside Ensure returns from Ensure alone. The macro carries the
    // failure on, and GoogleTest then skips the body of the test.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Runtime::Ensure()); }
};

// Follows Linux's link to the running program. The call readlink writes no terminator, so the
// string is built from the returned length; a failure gives an empty string. Images from unnamed
// streams are expected under this path.
std::string ProgramPath() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Loads `displayName` through the runtime's usual path (and so through the preload hook). The
// file name of the loaded image, or "(none)".
std::string LoadedImageName(const std::string& displayName) {
    const MonoApi& mono = *Runtime::mono;
    MonoAssemblyName* name = mono.mono_assembly_name_new(displayName.c_str());
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoAssembly* assembly = mono.mono_assembly_load(name, nullptr, &status);
    // Frees what the name's fields hold but not the structure itself, which the next line gives
    // back.
    mono.mono_assembly_name_free(name);
    mono.mono_free(name);
    return assembly ? mono.mono_image_get_filename(mono.mono_assembly_get_image(assembly))
                    : "(none)";
}

TEST_F(MonoBackend, StartsInTheOrderTheHostObjectsExpect) {
    // The assembly manager's store is in hand before the runtime asks for anything, and the
    // domain manager is reported for the default domain once it set the domain up.
    const std::vector<std::string> expected = {
        "GetHostManager", "GetNonHostStoreAssemblies", "GetAssemblyStore (0 requests before)",
        "SetAppDomainManager " +
            std::to_string(Runtime::mono->mono_domain_get_id(Runtime::mono->mono_domain_get()))};
    EXPECT_EQ(Runtime::host.calls, expected);
    ASSERT_FALSE(Runtime::host.store.requests.empty());
    EXPECT_EQ(Runtime::host.store.requests.front(), kManagerName);
    // The runtime's own corlib is never asked of the store.
    for (const std::string& request : Runtime::host.store.requests)
        EXPECT_NE(request.rfind("mscorlib", 0), 0u) << request;
    EXPECT_EQ(Runtime::host.store.oddRequests, std::vector<std::string>{});
}

TEST_F(MonoBackend, RefusesChangesOnceStarted) {
    ComPtr<ICLRControl> control;
    ASSERT_EQ(Runtime::runtime->GetCLRControl(control.Put()), S_OK);
    EXPECT_EQ(control->SetAppDomainManagerType(u"Other", u"Other.Type"), HOST_E_INVALIDOPERATION);
    EXPECT_EQ(Runtime::runtime->SetHostControl(&Runtime::host), HOST_E_INVALIDOPERATION);
    ComPtr<IRuntimeHostOptions> options;
    ASSERT_EQ(Runtime::runtime->QueryInterface(IID_IRuntimeHostOptions, options.PutVoid()), S_OK);
    EXPECT_EQ(options->SetApplicationArchive("/elsewhere/Other.kiv"), HOST_E_INVALIDOPERATION);
    // Starting the same host object again changes nothing and says so with S_FALSE, unlike a start
    // through a second object further down.
    EXPECT_EQ(Runtime::runtime->Start(), S_FALSE);
    void* other = nullptr;
    EXPECT_EQ(control->GetCLRManager(IID_IHostControl, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // The runtime exists once per process.
    ComPtr<ICLRRuntimeHost> second;
    // Binding again succeeds and gives another host object; the refusal comes when that object is
    // started. Its Stop has no runtime to stop, so it cannot end the one the other tests use.
    ASSERT_EQ(CorBindToRuntimeEx(nullptr, u"wks", 3, CLSID_CLRRuntimeHost, IID_ICLRRuntimeHost,
                                 second.PutVoid()),
              S_OK);
    EXPECT_EQ(second->Start(), HOST_E_INVALIDOPERATION);
    EXPECT_EQ(second->Stop(), HOST_E_CLRNOTAVAILABLE);
}

TEST_F(MonoBackend, DomainManagerAnswersThroughTheLauncherInterface) {
    ILoaderManager* manager = Runtime::host.loaderManager.Get();
    ASSERT_NE(manager, nullptr);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(manager->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    ComPtr<IUnknown> none;
    EXPECT_EQ(manager->QueryInterface(IID_IHostControl, none.PutVoid()), E_NOINTERFACE);

    const BStr archive("/some where/T ü.kiv");
    // The value -1 is VARIANT_TRUE, COM's form of true. The "debug" row expects it to arrive as
    // true in C#. The manager keeps both values in static fields, which the rows below read.
    ASSERT_EQ(manager->Configure(-1, archive.Get()), S_OK);

    SAFEARRAY* parameters = SafeArrayCreateVectorOfBstr(0, 3);
    // The empty string in the middle has to survive as an element of its own: joined with "|", the
    // three give two bars in a row.
    const char* values[] = {"a b", "", "\xc3\xbc\xe2\x82\xac"};
    for (std::int32_t i = 0; i < 3; ++i) {
        const BStr value(values[i]);
        // Putting a BSTR into a safe array copies it, so `value` may free its own at the end of
        // the pass.
        SafeArrayPutElement(parameters, &i, value.Get());
    }
    // The "count" row without parameters expects 0 and S_OK: a null array reaches C# as an empty
    // one, as reading Length of a null reference would throw.
    const struct {
        const char* assembly;
        std::string type;
        SAFEARRAY* parameters;
        HRESULT hr;
        std::int32_t result;
    } cases[] = {
        {"debug", "", nullptr, S_OK, 1},
        {"archive", "/some where/T ü.kiv", nullptr, S_OK, 1},
        {"count", "", nullptr, S_OK, 0},
        {"count", "", parameters, S_OK, 3},
        {"join", "a b||\xc3\xbc\xe2\x82\xac", parameters, S_OK, 1},
        {"domain", "", nullptr, S_OK, 1},
        // The application base is the archive's folder (with the trailing '/' that programs
        // append names to), the configuration file made absolute.
        {"base", Runtime::folder->Path() + "/app/", nullptr, S_OK, 1},
        {"config", std::filesystem::current_path().string() + "/Manager.config", nullptr, S_OK, 1},
        {"throw", "from managed code", nullptr, COR_E_INVALIDOPERATION, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assembly);
        const BStr assembly(c.assembly);
        const BStr type(c.type);
        // No row expects -7. The 0 of the "throw" row therefore shows that Run writes the result
        // even when it returns an error.
        std::int32_t result = -7;
        EXPECT_EQ(manager->Run(assembly.Get(), type.Get(), c.parameters, &result), c.hr);
        EXPECT_EQ(result, c.result);
    }
    SafeArrayDestroy(parameters);
}

TEST_F(MonoBackend, AThreadWaitingInTheStoreDoesNotHoldUpCollections) {
    ILoaderManager* manager = Runtime::host.loaderManager.Get();
    ASSERT_NE(manager, nullptr);
    const BStr collect("collect");
    // The store sleeps for names that begin with "Slow,". This one is not in its table, so the
    // load ends in a FileNotFoundException, which the manager's thread catches.
    const BStr slow("Slow, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null");
    std::int32_t milliseconds = -1;
    ASSERT_EQ(manager->Run(collect.Get(), slow.Get(), nullptr, &milliseconds), S_OK);
    // The store takes 1.5 s to answer; a collection that had to wait for it would take about 1.2 s.
    EXPECT_GE(milliseconds, 0);
    // The manager starts to collect about 300 ms into the store's 1500 ms. A limit of 600 lies
    // well below the remaining 1200 and still leaves a slow machine some room.
    EXPECT_LT(milliseconds, 600);
}

TEST_F(MonoBackend, HookNamesServedImagesAfterTheirSource) {
    TableStore& store = Runtime::host.store;
    {
        // Held in this block only: the loads further down make the store take the same mutex,
        // which would wait forever if it were still locked.
        std::lock_guard<std::mutex> lock(store.mutex);
        // The table keeps a bare pointer to this text and outlives the test, so the string is
        // static.
        static const std::string absolute = Runtime::folder->Path() + "/elsewhere/Lib4.dll";
        store.table[Runtime::fullNames["Lib1.dll"]] = {Runtime::images["Lib1.dll"],
                                                       "bin\\Lib1.dll"};
        store.table["Lib2, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"] = {
            Runtime::images["Lib2.dll"], "Lib2.dll"};
        store.table["Lib3, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"] = {
            Runtime::images["Lib3.dll"], nullptr};
        store.table["Lib4, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"] = {
            Runtime::images["Lib4.dll"], absolute.c_str()};
        // Another image than the one asked for: taken for a request without a strong name, as
        // the runtime takes whatever file it finds; refused for a strong name, which the runtime
        // would take too.
        store.table["Lib5, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"] = {
            Runtime::images["Lib6.dll"], "Lib5.dll"};
        store.table["Lib5, Version=0.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef"] = {
            Runtime::images["Lib6.dll"], "strong/Lib5.dll"};
        // Two images under one name: the runtime hands back the first for the second, which a
        // request without a strong name takes as it would take the file of that name.
        store.table["Lib7, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"] = {
            Runtime::images["Lib7.dll"], "same.dll"};
        store.table["Lib8, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"] = {
            Runtime::images["Lib8.dll"], "same.dll"};
    }
    // Archive entries are named where they would lie if the archive were unpacked into its folder.
    const std::string base = Runtime::folder->Path() + "/app";
    const struct {
        std::string request;
        std::string image;
    } cases[] = {
        {"Lib1, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", base + "/bin/Lib1.dll"},
        {"Lib1, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", base + "/bin/Lib1.dll"},
        {"Lib2", base + "/Lib2.dll"},
        {"Lib3, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
         ProgramPath() + "/Lib3.dll"},
        {"Lib4, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
         Runtime::folder->Path() + "/elsewhere/Lib4.dll"},
        {"Lib5, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", base + "/Lib5.dll"},
        {"Lib5, Version=0.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef", "(none)"},
        {"Lib7, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", base + "/same.dll"},
        {"Lib8, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", base + "/same.dll"},
        {"NotServed, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(LoadedImageName(c.request), c.image);
    }
    std::lock_guard<std::mutex> lock(store.mutex);
    // Shows that "(none)" came from the store's refusal and not from a request that never reached
    // it.
    EXPECT_NE(std::find(store.requests.begin(), store.requests.end(),
                        "NotServed, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null"),
              store.requests.end());
}

TEST(AssemblyHookNames, EntriesAreNamedWhereTheyWouldLieUnpacked) {
    // A table without a single function: making names is work on text alone and may not call the
    // runtime. That is why this test does without the fixture.
    const MonoApi none{};
    // Backslashes turn into slashes, and ".", ".." and doubled slashes are resolved in the text.
    // From "/a/b" and "../x.dll" the ".." takes away "b", which leaves "/a/x.dll". The base "a/.."
    // cancels to nothing, so the name stays relative, while a ".." with nothing before it is kept.
    // An absolute stream name replaces the base.
    const struct {
        const char* base;
        const char* stream;
        const char* image;
    } cases[] = {
        {"/a/b", "x.dll", "/a/b/x.dll"},
        {"/a/b", "bin\\x.dll", "/a/b/bin/x.dll"},
        {"/a/b", "bin/../x.dll", "/a/b/x.dll"},
        {"/a/b", "./x.dll", "/a/b/x.dll"},
        {"/a/b", "bin//x.dll", "/a/b/bin/x.dll"},
        {"/a/b", "../x.dll", "/a/x.dll"},
        {"/a/b", "/elsewhere/x.dll", "/elsewhere/x.dll"},
        {"/a/./b/", "x.dll", "/a/b/x.dll"},
        {"/", "x.dll", "/x.dll"},
        {"", "x.dll", "x.dll"},
        {"a/..", "bin/x.dll", "bin/x.dll"},
        {"..", "x.dll", "../x.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.stream);
        const AssemblyHook hook(none, c.base, "/program");
        EXPECT_EQ(hook.ImageName(c.stream, "x"), c.image);
    }
    // With no stream name the program's own path serves as the folder, followed by the simple name
    // and ".dll".
    EXPECT_EQ(AssemblyHook(none, "/a", "/program").ImageName("", "Lib"), "/program/Lib.dll");
}

TEST_F(MonoBackend, HookServesReflectionOnlyLoadsToo) {
    using LoadFull =
        MonoAssembly* (*)(MonoAssemblyName*, const char*, MonoImageOpenStatus*, mono_bool);
    // Looked up by name in the process's global symbols, so the runtime's functions have to be
    // visible there.
    auto loadFull = reinterpret_cast<LoadFull>(dlsym(RTLD_DEFAULT, "mono_assembly_load_full"));
    ASSERT_NE(loadFull, nullptr);
    const std::string request = "Lib6, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    {
        std::lock_guard<std::mutex> lock(Runtime::host.store.mutex);
        Runtime::host.store.table[request] = {Runtime::images["Lib6.dll"], "refonly/Lib6.dll"};
    }
    const MonoApi& mono = *Runtime::mono;
    MonoAssemblyName* name = mono.mono_assembly_name_new(request.c_str());
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    // The final 1 asks for a reflection-only load. Mono has a separate preload hook for these, so
    // the ordinary loads of the other tests do not cover this path.
    MonoAssembly* assembly = loadFull(name, nullptr, &status, 1);
    mono.mono_assembly_name_free(name);
    mono.mono_free(name);
    ASSERT_NE(assembly, nullptr);
    EXPECT_EQ(std::string(mono.mono_image_get_filename(mono.mono_assembly_get_image(assembly))),
              Runtime::folder->Path() + "/app/refonly/Lib6.dll");
}

// Gets the manager by way of its entry point's name. The function returns a value, so it uses
// EXPECT and not ASSERT, and gives null when the entry point is not found; callers check for that.
ComPtr<ICLRAssemblyIdentityManager> IdentityManager() {
    void* proc = nullptr;
    EXPECT_EQ(GetRealProcAddress("GetCLRIdentityManager", &proc), S_OK);
    ComPtr<ICLRAssemblyIdentityManager> manager;
    if (proc) {
        IUnknown* unknown = nullptr;
        EXPECT_EQ(reinterpret_cast<GetCLRIdentityManagerProc>(proc)(IID_ICLRAssemblyIdentityManager,
                                                                    &unknown),
                  S_OK);
        // Attach takes over the reference that the entry point returned and adds none, so the
        // object goes with the last ComPtr.
        manager = ComPtr<ICLRAssemblyIdentityManager>::Attach(
            static_cast<ICLRAssemblyIdentityManager*>(unknown));
    }
    return manager;
}

ComPtr<IStream> StreamOf(const std::string& bytes) {
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, true, stream.Put());
    stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
    // The identity is read from the current position, which the write left at the end.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return stream;
}

TEST_F(MonoBackend, IdentityIsTheRuntimesNameOfTheImage) {
    ComPtr<ICLRAssemblyIdentityManager> manager = IdentityManager();
    ASSERT_TRUE(manager);
    const struct {
        const char* image;
        HRESULT hr;
        std::string identity;
    } cases[] = {
        {"Lib1.dll", S_OK, Runtime::fullNames["Lib1.dll"]},
        {"Texts.dll", S_OK, Runtime::fullNames["Texts.dll"]},
        {"Signed.dll", S_OK, Runtime::fullNames["Signed.dll"]},
        {"Ünïcode.dll", S_OK, Runtime::fullNames["Ünïcode.dll"]},
        {"Part.netmodule", COR_E_ASSEMBLYEXPECTED, ""},
        {"(junk)", COR_E_BADIMAGEFORMAT, ""},
        {"(empty)", COR_E_BADIMAGEFORMAT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // The two names in brackets are no compiled images; their bytes are made up here.
        const std::string bytes = std::string(c.image) == "(junk)"    ? std::string(4096, 'M')
                                  : std::string(c.image) == "(empty)" ? std::string()
                                                                      : Runtime::images[c.image];
        ComPtr<IStream> stream = StreamOf(bytes);
        std::uint32_t size = 0;
        // With no buffer and a size of 0 the call reports the size needed, counted in characters
        // with the terminator. For bytes that are no assembly the actual error comes back at once
        // and the size stays 0.
        const HRESULT sized =
            manager->GetBindingIdentityFromStream(stream.Get(), 0, nullptr, &size);
        if (FAILED(c.hr)) {
            EXPECT_EQ(sized, c.hr);
            EXPECT_EQ(size, 0u);
            continue;
        }
        EXPECT_EQ(sized, HRESULT_INSUFFICIENT_BUFFER);
        const std::u16string expected = Utf8ToUtf16(c.identity);
        ASSERT_EQ(size, expected.size() + 1);
        // Filled with "#", so a character the call does not write shows up in the comparison.
        std::u16string buffer(size, u'#');
        // The call before has moved the stream's position, so it goes back to the start before the
        // next one.
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        // One character short. A name of 70 characters needs 71, so 70 is refused, and the needed
        // 71 is written back to `small`.
        std::uint32_t small = size - 1;
        EXPECT_EQ(manager->GetBindingIdentityFromStream(stream.Get(), 0, buffer.data(), &small),
                  HRESULT_INSUFFICIENT_BUFFER);
        EXPECT_EQ(small, size);
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(manager->GetBindingIdentityFromStream(stream.Get(), 0, buffer.data(), &size),
                  S_OK);
        // The buffer's length includes the terminator, so the expected text gets one as well.
        EXPECT_EQ(buffer, expected + u'\0');
    }
}

TEST_F(MonoBackend, IdentityIsReadFromTheStreamsPosition) {
    ComPtr<ICLRAssemblyIdentityManager> manager = IdentityManager();
    ASSERT_TRUE(manager);
    ComPtr<IStream> stream = StreamOf("prefix" + Runtime::images["Lib1.dll"]);
    // Skips the six letters of "prefix", so the image begins at the current position. Read from 0,
    // as further down, the same stream is no valid image.
    stream->Seek(6, STREAM_SEEK_SET, nullptr);
    char16_t buffer[512];
    std::uint32_t size = 512;
    ASSERT_EQ(manager->GetBindingIdentityFromStream(stream.Get(), 0, buffer, &size), S_OK);
    EXPECT_EQ(std::u16string(buffer), Utf8ToUtf16(Runtime::fullNames["Lib1.dll"]));
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    // The size is both input and output: the call before left the name's length in it, so the
    // capacity is set again.
    size = 512;
    EXPECT_EQ(manager->GetBindingIdentityFromStream(stream.Get(), 0, buffer, &size),
              COR_E_BADIMAGEFORMAT);
}

// A stream holding `image`, named `streamName` (null: unnamed), whose identity the manager
// checked; `data` and `size` give its bytes.
ComPtr<IStream> CheckedStream(ICLRAssemblyIdentityManager* manager, const char* streamName,
                              const std::string& image, const char** data, std::size_t* size) {
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, true, stream.Put(), streamName);
    stream->Write(image.data(), static_cast<std::uint32_t>(image.size()), nullptr);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    char16_t buffer[512];
    std::uint32_t length = 512;
    // The name in the buffer is not used. The call is made for what it leaves behind, the opened
    // image that TakeCheckedImage can then fetch.
    EXPECT_EQ(manager->GetBindingIdentityFromStream(stream.Get(), 0, buffer, &length), S_OK);
    ComPtr<IStreamBuffer> view;
    const unsigned char* start = nullptr;
    std::uint64_t total = 0;
    stream->QueryInterface(IID_IStreamBuffer, view.PutVoid());
    // Gives the address of the stream's own memory and not a copy. The tests compare this address
    // with the bytes the hook keeps.
    view->GetBuffer(&start, &total);
    *data = reinterpret_cast<const char*>(start);
    *size = static_cast<std::size_t>(total);
    return stream;
}

// The check of a named stream opens the image the hook then serves: once, under the name the hook
// gives it, for execution, over bytes the hook keeps as that image's. Taken under another name, or
// not taken before the next check, it is closed; a check of an unnamed stream, of a name loaded
// already or of a name the hook keeps other bytes under reads its own bytes and keeps nothing.
TEST_F(MonoBackend, IdentityCheckOpensTheImageTheHookServes) {
    const MonoApi* mono = BoundMono();
    AssemblyHook* hook = AssemblyHook::Installed();
    ASSERT_TRUE(mono && hook);
    ComPtr<ICLRAssemblyIdentityManager> manager = IdentityManager();
    ASSERT_TRUE(manager);
    const std::string& lib = Runtime::images["Lib1.dll"];
    const auto check = [&](const char* streamName, const char** data, std::size_t* size) {
        return CheckedStream(manager.Get(), streamName, lib, data, size);
    };
    const char* data = nullptr;
    std::size_t size = 0;

    // Asks the hook for the name it will give the image, so the test follows the hook's own rule
    // for stream names.
    const std::string name = hook->ImageName("checked/Lib1.dll", "");
    check("checked/Lib1.dll", &data, &size);
    MonoImage* image = TakeCheckedImage(*mono, data, size, name);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(mono->mono_image_get_filename(image)), name);
    // Answers whether an image is open under this name, and which; the 0 asks for images opened
    // for execution and not for reflection only. Further down, null means that the image has been
    // closed.
    EXPECT_EQ(mono->mono_image_loaded_full(name.c_str(), 0), image);
    const char* kept = nullptr;
    std::size_t keptSize = 0;
    ASSERT_TRUE(hook->ServedImage(name, &kept, &keptSize));
    // The address is compared, not just the content. The test has already dropped its stream, so
    // the hook itself keeps this memory alive.
    EXPECT_EQ(kept, data);
    EXPECT_EQ(keptSize, size);
    EXPECT_EQ(TakeCheckedImage(*mono, data, size, name), nullptr);  // handed over once
    // Taking the image handed its reference to the test. With this close the last one is gone and
    // the runtime forgets the name, while the hook goes on keeping the bytes.
    mono->mono_image_close(image);
    EXPECT_EQ(mono->mono_image_loaded_full(name.c_str(), 0), nullptr);
    // Another stream of that name: the hook keeps the first one's bytes.
    check("checked/Lib1.dll", &data, &size);
    EXPECT_EQ(TakeCheckedImage(*mono, data, size, name), nullptr);
    EXPECT_EQ(mono->mono_image_loaded_full(name.c_str(), 0), nullptr);

    const std::string other = hook->ImageName("checked/other/Lib1.dll", "");
    check("checked/other/Lib1.dll", &data, &size);
    // The image was opened under `other`, so asking for it under another name gives null and
    // closes it, as the next check shows.
    EXPECT_EQ(TakeCheckedImage(*mono, data, size, other + ".other"), nullptr);
    EXPECT_EQ(mono->mono_image_loaded_full(other.c_str(), 0), nullptr);

    const std::string first = hook->ImageName("checked/first/Lib1.dll", "");
    check("checked/first/Lib1.dll", &data, &size);
    check(nullptr, &data, &size);
    // The first one's image went with the second check, which keeps nothing.
    EXPECT_EQ(mono->mono_image_loaded_full(first.c_str(), 0), nullptr);
    EXPECT_EQ(TakeCheckedImage(*mono, data, size, name), nullptr);

    const std::string loadedName = hook->ImageName("checked/loaded/Lib1.dll", "");
    check("checked/loaded/Lib1.dll", &data, &size);
    // Kept open during the next check, which therefore finds the name loaded and has nothing to
    // hand over.
    MonoImage* loaded = TakeCheckedImage(*mono, data, size, loadedName);
    ASSERT_NE(loaded, nullptr);
    check("checked/loaded/Lib1.dll", &data, &size);
    EXPECT_EQ(TakeCheckedImage(*mono, data, size, loadedName), nullptr);
    mono->mono_image_close(loaded);
}

// A check's image that nothing took (its thread ended first) lies over bytes the hook keeps: a
// later load of that name, served from another stream, gets the runtime's image over them. A
// thread the runtime does not know checks too, and keeps nothing.
TEST_F(MonoBackend, ImageOfAnUntakenCheckStaysGood) {
    using Attach = void* (*)(MonoDomain*);
    using Detach = void (*)(void*);
    auto attach = reinterpret_cast<Attach>(dlsym(RTLD_DEFAULT, "mono_thread_attach"));
    auto detach = reinterpret_cast<Detach>(dlsym(RTLD_DEFAULT, "mono_thread_detach"));
    ASSERT_TRUE(attach && detach);
    AssemblyHook* hook = AssemblyHook::Installed();
    ASSERT_NE(hook, nullptr);
    ComPtr<ICLRAssemblyIdentityManager> manager = IdentityManager();
    ASSERT_TRUE(manager);
    const std::string request = "Lib9, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
    const std::string name = hook->ImageName("untaken/Lib9.dll", "");
    MonoDomain* domain = Runtime::mono->mono_domain_get();
    // The order matters. The unknown thread goes first and must leave the hook without bytes for
    // this name; the attached one then leaves them there, and the load below relies on them.
    for (const bool known : {false, true}) {
        // Each check runs on a thread of its own that is joined, so the thread has ended with its
        // image untaken before the hook is asked.
        std::thread([&] {
            void* thread = known ? attach(domain) : nullptr;
            const char* data = nullptr;
            std::size_t size = 0;
            CheckedStream(manager.Get(), "untaken/Lib9.dll", Runtime::images["Lib9.dll"], &data,
                          &size);
            if (thread)
                detach(thread);
        }).join();
        const char* kept = nullptr;
        std::size_t keptSize = 0;
        EXPECT_EQ(hook->ServedImage(name, &kept, &keptSize), known);
    }
    {
        std::lock_guard<std::mutex> lock(Runtime::host.store.mutex);
        // Served under the same stream name as the checks but from a new stream, so the load meets
        // a name the hook already has bytes for.
        Runtime::host.store.table[request] = {Runtime::images["Lib9.dll"], "untaken/Lib9.dll"};
    }
    ASSERT_EQ(LoadedImageName(request), name);

    const MonoApi& mono = *Runtime::mono;
    MonoImage* image = mono.mono_image_loaded_full(name.c_str(), 0);
    ASSERT_NE(image, nullptr);
    const char* kept = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(hook->ServedImage(name, &kept, &size));
    ASSERT_EQ(std::string(kept, size), Runtime::images["Lib9.dll"]);
    // The image's metadata is read from within the kept bytes.
    const char* strings = mono.mono_metadata_string_heap(image, 0);
    // A string heap that starts inside the kept range shows that the runtime reads the hook's
    // bytes and not a copy or the memory of the later stream.
    EXPECT_TRUE(strings >= kept && strings < kept + size);
}

TEST_F(MonoBackend, IdentityManagerGivesOnlyItsOwnInterfaces) {
    void* proc = nullptr;
    ASSERT_EQ(GetRealProcAddress("GetCLRIdentityManager", &proc), S_OK);
    auto create = reinterpret_cast<GetCLRIdentityManagerProc>(proc);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(create(IID_IHostControl, &unknown), E_NOINTERFACE);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(create(IID_IUnknown, &unknown), S_OK);
    ASSERT_NE(unknown, nullptr);
    // The entry point gave out exactly one reference, so this release brings the count to 0 and
    // ends the object.
    EXPECT_EQ(unknown->Release(), 0u);
    // Here `proc` still holds the address found above, so the null checked next must have been
    // written by the failing lookup.
    EXPECT_EQ(GetRealProcAddress("NoSuchEntryPoint", &proc), HRESULT_PROC_NOT_FOUND);
    EXPECT_EQ(proc, nullptr);
}

// Stopping ends what depends on the runtime: in a process of its own, which starts its own runtime.
using MonoBackendDeathTest = MonoBackend;
// GoogleTest runs suites whose names end in "DeathTest" ahead of the others. The parent still
// starts its runtime in SetUp; the stop itself happens in the child.
TEST_F(MonoBackendDeathTest, AfterStopNothingCallsIntoTheRuntime) {
    // In this style the child runs the test program afresh up to the death test, so SetUp starts a
    // new runtime there. A plain fork would copy a process whose runtime threads are missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each failed step returns a number of its own, which becomes the child's exit code and tells
    // which step it was.
    auto stopThenUse = [] {
        if (Runtime::runtime->Stop() != S_OK)
            return 1;
        if (Runtime::runtime->Stop() != S_FALSE)
            return 2;
        std::int32_t result = 0;
        // Null arguments are enough here, since the call has to be refused before the runtime sees
        // them.
        if (Runtime::host.loaderManager->Run(nullptr, nullptr, nullptr, &result) !=
            HOST_E_CLRNOTAVAILABLE)
            return 3;
        // The manager can still be obtained after the stop; it is the reading of an identity that
        // is refused.
        ComPtr<ICLRAssemblyIdentityManager> manager = IdentityManager();
        ComPtr<IStream> stream = StreamOf(Runtime::images["Lib1.dll"]);
        std::uint32_t size = 0;
        if (!manager || manager->GetBindingIdentityFromStream(stream.Get(), 0, nullptr, &size) !=
                            HOST_E_CLRNOTAVAILABLE)
            return 4;
        // The last reference goes without touching the stopped runtime.
        Runtime::host.loaderManager.Reset();
        // This process ends without its exit handlers.
        delete Runtime::folder;
        return 0;
    };
    // Leaving through _Exit also skips static destructors, such as that of Runtime::runtime, and
    // the child never gets to RuntimeFiles::TearDown. That is why the folder is deleted inside the
    // lambda.
    EXPECT_EXIT(std::_Exit(stopThenUse()), testing::ExitedWithCode(0), "");
}

}  // namespace
