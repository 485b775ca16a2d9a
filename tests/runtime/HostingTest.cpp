/*
 * Drives the hosting entry points in two ways: first against a fake backend that records its
 * calls, then, in tests that set up no fake, against the Mono backend. The fake shows which
 * requests pass the argument checks, and the Mono tests check the version text and the interface
 * lookup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "runtime/Hosting.h"
#include "tests/support/FakeRuntime.h"

using namespace kiv;

namespace {

TEST(Hosting, BindingChecksItsArgumentsBeforeTheBackend) {
    FakeRuntime backend;
    backend.entryPointResult = E_NOTIMPL;
    const IID other = IID_IHostControl;
    const struct {
        const char* description;
        const CLSID* clsid;
        const IID* iid;
        bool out;
        HRESULT expected;
    } cases[] = {
        {"no out pointer", &CLSID_CLRRuntimeHost, &IID_ICLRRuntimeHost, false, E_POINTER},
        {"another class", &IID_ICLRControl, &IID_ICLRRuntimeHost, true, CLASS_E_CLASSNOTAVAILABLE},
        {"another interface", &CLSID_CLRRuntimeHost, &other, true, E_NOINTERFACE},
        {"the runtime host", &CLSID_CLRRuntimeHost, &IID_ICLRRuntimeHost, true, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The log starts empty for each case, so StartupFlags below shows this case's bind alone.
        backend.ForgetCalls();
        ComPtr<ICLRRuntimeHost> host;
        const HRESULT hr = CorBindToRuntimeEx(nullptr, u"wks", 3, *c.clsid, *c.iid,
                                              c.out ? host.PutVoid() : nullptr);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(host.Get() == &backend.host, SUCCEEDED(c.expected));
        EXPECT_EQ(backend.StartupFlags(), SUCCEEDED(c.expected) ? std::vector<std::uint32_t>{3}
                                                                : std::vector<std::uint32_t>{});
    }
    // Each host pointer left its scope with its case, so a count above 0 means a reference was
    // leaked.
    EXPECT_EQ(backend.host.refs.Value(), 0u);

    // A non-null start value, so that the null check proves the failed lookup cleared it.
    void* proc = &backend;
    EXPECT_EQ(GetRealProcAddress("GetCLRIdentityManager", &proc), E_NOTIMPL);
    EXPECT_EQ(proc, nullptr);
    EXPECT_EQ(backend.ProcNames(), std::vector<std::string>{"GetCLRIdentityManager"});
    EXPECT_EQ(GetRealProcAddress("GetCLRIdentityManager", nullptr), E_POINTER);
    // ForgetCalls last ran before the successful bind, so the log holds that bind and one lookup;
    // the call with the null out pointer left no trace.
    EXPECT_EQ(backend.Calls(),
              (std::vector<std::string>{"BindRuntime 3", "GetProcAddress GetCLRIdentityManager"}))
        << "nothing else reached the backend";
}

TEST(Hosting, MonoBackendReportsTheFrameworkVersion) {
    const struct {
        std::uint32_t size;
        HRESULT expected;
        std::u16string text;
    } cases[] = {
        {64, S_OK, u"v4.0.30319"},
        {11, S_OK, u"v4.0.30319"},
        {10, HRESULT_INSUFFICIENT_BUFFER, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("buffer of " + std::to_string(c.size));
        std::u16string buffer(64, u'\0');
        std::uint32_t length = 0;
        EXPECT_EQ(GetCORVersion(buffer.data(), c.size, &length), c.expected);
        // v4.0.30319 has 10 characters and the terminating zero makes 11. A buffer of 11 therefore
        // fits exactly, one of 10 fails, and the length needed is reported either way.
        EXPECT_EQ(length, 11u);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.text);
    }
}

TEST(Hosting, MonoBackendHandsOutARuntimeHost) {
    ComPtr<ICLRRuntimeHost> host;
    ASSERT_EQ(CorBindToRuntimeEx(nullptr, u"wks", 3, CLSID_CLRRuntimeHost, IID_ICLRRuntimeHost,
                                 host.PutVoid()),
              S_OK);
    ASSERT_TRUE(host);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(host->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(host.Get()));
    ComPtr<IUnknown> none;
    EXPECT_EQ(host->QueryInterface(IID_IHostControl, none.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
}

}  // namespace
