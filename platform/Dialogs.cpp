// Placeholder until the real implementation lands; answers failure everywhere.
#include "platform/Dialogs.h"

namespace {
Dialogs* installed = nullptr;
class NoDialogs : public Dialogs {
    void MessageBox(std::string_view, std::string_view, BoxIcon) override {}
};
}  // namespace
Dialogs& Dialogs::Current() {
    static NoDialogs none;
    return installed ? *installed : none;
}
void Dialogs::Install(Dialogs* dialogs) { installed = dialogs; }
extern "C" void KivMessageBox(const char16_t*, const char16_t*, int) {}
