// The host control and the assembly manager: which managers are answered, reference counts,
// destruction order, the default domain's manager, and the programming errors they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "host/AssemblyManager.h"
#include "host/AssemblyStore.h"
#include "host/HostControl.h"
#include "platform/ComPtr.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/DeathTests.h"
#include "tests/support/FakeRuntime.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// A component owned by the test (never deletes itself), so its count can be read after every
// holder let go. Answers IUnknown and `iid`; as ILoaderManager it does nothing.
class FakeComponent : public ILoaderManager {
  public:
    explicit FakeComponent(const IID& iid) : m_iid(iid) {}
    virtual ~FakeComponent() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == m_iid) {
            *ppv = static_cast<ILoaderManager*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    HRESULT Configure(std::int16_t, BSTR) override { return E_NOTIMPL; }
    HRESULT Run(BSTR, BSTR, SAFEARRAY*, std::int32_t*) override { return E_NOTIMPL; }

    // Adds no reference, so every count a test reads from refs was taken by a holder or by a
    // query.
    IUnknown* Unknown() { return static_cast<ILoaderManager*>(this); }
    std::uint32_t refs = 0;

  private:
    IID m_iid;
};

// Never dereferenced: only compared, to see that an output was overwritten.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a5a5a);

// The host managers in the order of the host control's constructor, with the interface each one
// is asked for and the line written when it is handed out.
struct ManagerSlot {
    const IID* iid;
    const char* trace;
};
// Entry i must describe constructor argument i of CHostControl: the tests use one index both for
// this table and for the array given to MakeHostControl.
const ManagerSlot kSlots[] = {
    {&IID_IHostMemoryManager, "HostControl returning a custom Memory Manager\n"},
    {&IID_IHostTaskManager, "HostControl returning a custom Task Manager\n"},
    {&IID_IHostThreadpoolManager, "HostControl returning a custom Threadpool Manager\n"},
    {&IID_IHostIoCompletionManager, "HostControl returning a custom IoCompletion Manager\n"},
    {&IID_IHostSyncManager, "HostControl returning a custom Sync Manager\n"},
    {&IID_IHostAssemblyManager, "HostControl returning a custom Assembly Manager\n"},
    {&IID_IHostGCManager, "HostControl returning a custom GC Manager\n"},
    {&IID_IHostSecurityManager, "HostControl returning a custom Security Manager\n"},
};

CHostControl* MakeHostControl(IUnknown* (&managers)[8]) {
    return new CHostControl(HostManagers{managers[0], managers[1], managers[2], managers[3],
                                         managers[4], managers[5], managers[6], managers[7]});
}

HostManagers AssemblyManagerOnly(IUnknown* manager) {
    HostManagers managers;
    managers.Assembly = manager;
    return managers;
}

class HostObjectsTest : public testing::Test {
  protected:
    void SetUp() override {
        WriteZip(m_dir / "App.kiv", {{"App.dll", FakeImage("App")}});
        m_archive = OpenArchive(m_dir / "App.kiv");
        ASSERT_NE(m_archive, nullptr);
    }
    ZipArchive* Zip() { return m_archive.get(); }

    FakeRuntime m_runtime;
    TempDir m_dir;
    std::unique_ptr<ZipArchive> m_archive;
};

// Fills one slot at a time and asks for all eight interfaces, so 64 pairs are checked. A
// constructor that mixed up two arguments would answer the wrong interface or write the wrong
// line.
TEST_F(HostObjectsTest, EachManagerSlotAnswersItsOwnInterfaceOnly) {
    for (std::size_t slot = 0; slot < std::size(kSlots); ++slot) {
        SCOPED_TRACE(kSlots[slot].trace);
        FakeComponent manager(*kSlots[slot].iid);
        // The other seven slots stay null, and asking for one of them must give E_NOINTERFACE.
        IUnknown* managers[8] = {};
        managers[slot] = manager.Unknown();
        ComPtr<CHostControl> control(MakeHostControl(managers));
        EXPECT_EQ(manager.refs, 1u) << "the host control holds one reference";

        for (std::size_t asked = 0; asked < std::size(kSlots); ++asked) {
            SCOPED_TRACE(kSlots[asked].trace);
            // Starts as a non-null marker, so the null check below proves that a refusal clears
            // the output rather than leaving it alone.
            void* answer = kUntouched;
            // Created anew for each query, after the control exists, so the text compared holds
            // neither the constructor's line nor that of an earlier query.
            ConsoleCapture console;
            const HRESULT hr = control->GetHostManager(*kSlots[asked].iid, &answer);
            const std::string out = console.Take();
            if (asked == slot) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(answer, static_cast<ILoaderManager*>(&manager));
                EXPECT_EQ(manager.refs, 2u);
                EXPECT_EQ(out, std::string("CHostControl::GetHostManager\n") + kSlots[asked].trace);
                // Gives back the reference from the query. The count returns to 1, which the check
                // for 0 after the control's destruction relies on.
                manager.Release();
            } else {
                EXPECT_EQ(hr, E_NOINTERFACE);
                EXPECT_EQ(answer, nullptr);
                EXPECT_EQ(out, "CHostControl::GetHostManager\n");
            }
        }
        // An interface that has no slot is refused in the same way as an empty one.
        void* answer = kUntouched;
        EXPECT_EQ(control->GetHostManager(IID_IHostAssemblyStore, &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
        // Drops the only reference to the control, which destroys it while the component is still
        // alive to be read.
        control.Reset();
        EXPECT_EQ(manager.refs, 0u) << "destruction releases the manager";
    }
}

TEST_F(HostObjectsTest, RunSequenceSetupAnswersOnlyTheAssemblyManager) {
    auto* manager = new CAssemblyManager(Zip(), {});
    ComPtr<CHostControl> control(new CHostControl(AssemblyManagerOnly(manager)));
    void* answer = nullptr;
    ASSERT_EQ(control->GetHostManager(IID_IHostAssemblyManager, &answer), S_OK);
    auto* asManager = static_cast<IHostAssemblyManager*>(answer);
    EXPECT_EQ(asManager, static_cast<IHostAssemblyManager*>(manager));
    // Held by the host control and by this test.
    EXPECT_EQ(asManager->AddRef(), 3u);
    asManager->Release();
    asManager->Release();

    answer = kUntouched;
    EXPECT_EQ(control->GetHostManager(IID_IHostMemoryManager, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
}

TEST_F(HostObjectsTest, QueryInterfaceGivesUnknownAndOwnInterfaceOnly) {
    auto* manager = new CAssemblyManager(Zip(), {});
    auto* control = new CHostControl(AssemblyManagerOnly(manager));
    IHostAssemblyStore* store = nullptr;
    ASSERT_EQ(manager->GetAssemblyStore(&store), S_OK);
    control->AddRef();

    struct Case {
        const char* name;
        IUnknown* object;
        const IID* own;
    };
    const Case cases[] = {
        {"CHostControl", control, &IID_IHostControl},
        {"CAssemblyManager", manager, &IID_IHostAssemblyManager},
        {"CAssemblyStore", store, &IID_IHostAssemblyStore},
    };
    const IID* others[] = {&IID_IHostControl, &IID_IHostAssemblyManager, &IID_IHostAssemblyStore,
                           &IID_ILoaderManager, &IID_IStream};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        for (const IID* iid : {&IID_IUnknown, c.own}) {
            void* answer = nullptr;
            const std::uint32_t before = c.object->AddRef() - 1;
            c.object->Release();
            ASSERT_EQ(c.object->QueryInterface(*iid, &answer), S_OK);
            EXPECT_EQ(answer, static_cast<void*>(c.object));
            EXPECT_EQ(c.object->Release(), before) << "the query added exactly one reference";
        }
        for (const IID* iid : others) {
            if (iid == c.own)
                continue;
            void* answer = kUntouched;
            EXPECT_EQ(c.object->QueryInterface(*iid, &answer), E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
        }
    }
    store->Release();
    control->Release();
}

TEST_F(HostObjectsTest, CountsStartAtZeroAndTheLastReleaseDestroysInOrder) {
    ConsoleCapture console;
    auto* manager = new CAssemblyManager(Zip(), {});
    EXPECT_EQ(manager->AddRef(), 1u) << "a new object holds no reference";
    auto* control = new CHostControl(AssemblyManagerOnly(manager));
    EXPECT_EQ(manager->Release(), 1u) << "the host control holds the manager";
    EXPECT_EQ(control->AddRef(), 1u);

    void* answer = nullptr;
    ASSERT_EQ(control->GetHostManager(IID_IHostAssemblyManager, &answer), S_OK);
    auto* asked = static_cast<IHostAssemblyManager*>(answer);
    ICLRAssemblyReferenceList* list = reinterpret_cast<ICLRAssemblyReferenceList*>(kUntouched);
    EXPECT_EQ(asked->GetNonHostStoreAssemblies(&list), S_OK);
    EXPECT_EQ(list, nullptr);
    IHostAssemblyStore* store = nullptr;
    ASSERT_EQ(asked->GetAssemblyStore(&store), S_OK);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->AddRef(), 3u) << "kept by the manager and handed out with one more";
    store->Release();
    EXPECT_EQ(store->Release(), 1u);
    EXPECT_EQ(asked->Release(), 1u);

    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(console.Take(),
              "CTOR-1 CAssemblyManager\n"
              "CTOR-1 CHostControl\n"
              "CHostControl::GetHostManager\n"
              "HostControl returning a custom Assembly Manager\n"
              "CAssemblyManager::GetNonHostStoreAssemblies\n"
              "CAssemblyManager::GetAssemblyStore\n"
              "CTOR-1 CAssemblyStore\n"
              "DTOR CHostControl\n"
              "DTOR CAssemblyManager\n"
              "DTOR CAssemblyStore\n");
}

// The opposite order to the test above: the manager goes first, while the store is still held from
// outside.
TEST_F(HostObjectsTest, TheStoreOutlivesTheManagerWhileTheRuntimeHoldsIt) {
    ConsoleCapture console;
    auto* manager = new CAssemblyManager(Zip(), {});
    manager->AddRef();
    IHostAssemblyStore* store = nullptr;
    ASSERT_EQ(manager->GetAssemblyStore(&store), S_OK);
    // The manager's only reference, so it is destroyed here and gives up its hold on the store.
    // The store's count falls from 2 to 1, and its destructor line must wait for the next release.
    manager->Release();
    EXPECT_EQ(store->Release(), 0u);
    EXPECT_EQ(console.Take(),
              "CTOR-1 CAssemblyManager\n"
              "CAssemblyManager::GetAssemblyStore\n"
              "CTOR-1 CAssemblyStore\n"
              "DTOR CAssemblyManager\n"
              "DTOR CAssemblyStore\n");
}

TEST_F(HostObjectsTest, TheFirstDomainManagerIsKept) {
    FakeComponent first(IID_ILoaderManager);
    FakeComponent second(IID_ILoaderManager);
    {
        ComPtr<CHostControl> control(new CHostControl());
        {
            ConsoleCapture console;
            EXPECT_EQ(control->GetDomainManagerForDefaultDomain(), nullptr);
            EXPECT_EQ(console.Take(), "CHostControl::GetDomainManagerForDefaultDomain\n");
        }
        {
            ConsoleCapture console;
            EXPECT_EQ(control->SetAppDomainManager(1, first.Unknown()), S_OK);
            EXPECT_EQ(console.Take(),
                      "CHostControl::SetAppDomainManager\nDefaultAppDomain ID saved\n");
        }
        EXPECT_EQ(first.refs, 1u);
        {
            ConsoleCapture console;
            EXPECT_EQ(control->SetAppDomainManager(2, second.Unknown()), S_OK);
            EXPECT_EQ(console.Take(), "CHostControl::SetAppDomainManager\n");
        }
        EXPECT_EQ(second.refs, 0u) << "a later domain's manager is not kept";

        ILoaderManager* kept = control->GetDomainManagerForDefaultDomain();
        EXPECT_EQ(kept, static_cast<ILoaderManager*>(&first));
        EXPECT_EQ(first.refs, 2u);
        kept->Release();
    }
    EXPECT_EQ(first.refs, 0u) << "destruction releases the kept manager";
}

// Programming errors end the process with a report naming the source unit.
TEST_F(HostObjectsTest, ProgrammingErrorsAreAssertedWithTheirSource) {
#ifdef _WIN32
    GTEST_SKIP() << "the expected report spans lines, which GoogleTest's regular expressions on "
                    "Windows do not match across";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* source;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"manager without archive", "AssemblyManager", [] { new CAssemblyManager(nullptr, {}); }},
        {"store without archive", "AssemblyStore", [] { new CAssemblyStore(nullptr, {}); }},
        {"second store", "AssemblyManager",
         [this] {
             auto* manager = new CAssemblyManager(Zip(), {});
             IHostAssemblyStore* store = nullptr;
             manager->GetAssemblyStore(&store);
             manager->GetAssemblyStore(&store);
         }},
        {"domain manager without ILoaderManager", "HostControl",
         [] {
             auto* other = new FakeComponent(IID_IStream);
             auto* control = new CHostControl();
             control->SetAppDomainManager(1, other->Unknown());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ShowReportsOnStderr();
                c.misuse();
            },
            AbortedByAssertion(), std::string("Assertion failed.*") + c.source);
    }
}

}  // namespace
