#include "tests/host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/LaunchSettings.h"
#include "core/ProcessState.h"
#include "platform/Dialogs.h"
#include "tests/support/FakeRuntime.h"

namespace kiv {

const std::string kLoaderIdentity =
    "KIVLoaderManager, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef";

namespace {

const std::string& LoaderImage() {
    // Table entries hold pointers into this string rather than copies, so it must outlive every
    // table; as a static it stays at one address.
    static const std::string image = FakeImage(kLoaderIdentity, "managed part");
    return image;
}

std::vector<ResourceEntry> DefaultResources() {
    const std::string& image = LoaderImage();
    // The "TEXT" entry shares number 121 with the "BINARY" one and stands first, so a lookup that
    // ignores the type gets the wrong bytes.
    return {
        {"TEXT", 121, reinterpret_cast<const unsigned char*>("not this"), 8},
        {"BINARY", 121, reinterpret_cast<const unsigned char*>(image.data()), image.size()},
    };
}

class StderrDialogs : public Dialogs {
  public:
    void MessageBox(std::string_view text, std::string_view caption, BoxIcon) override {
        ++count;
        std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
    std::atomic<int> count{0};
};

StderrDialogs* stderrDialogs = nullptr;

void WriteReportCount() {
    std::fprintf(stderr, "reports=%d\n", stderrDialogs ? stderrDialogs->count.load() : -1);
    std::fflush(stderr);
}

}  // namespace

std::vector<ResourceEntry>& TestResources() {
    static std::vector<ResourceEntry> table = DefaultResources();
    return table;
}

void ResetTestResources() {
    TestResources() = DefaultResources();
}

std::span<const ResourceEntry> EmbeddedResources() {
    return TestResources();
}

ConsoleCapture::ConsoleCapture() {
    ProcessState.isDebug = true;
    testing::internal::CaptureStdout();
}

ConsoleCapture::~ConsoleCapture() {
    if (m_capturing)
        Take();
}

std::string ConsoleCapture::Take() {
    m_capturing = false;
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ProcessState.isDebug = false;
    return out;
}

void ShowReportsOnStderr() {
    ProcessState.isDebug = false;
    stderrDialogs = new StderrDialogs();  // lives until the process ends
    Dialogs::Install(stderrDialogs);
    std::atexit(WriteReportCount);
}

}  // namespace kiv
