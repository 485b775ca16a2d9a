#include "platform/Dialogs.h"

#include <cstdio>
#include <string>

#include "platform/windows/Win32.h"

namespace kiv {

namespace {

// The system's message box: modal, one OK button, in front of the other windows (a launcher
// started from the file manager has no window of its own to own the box).
class SystemDialogs final : public Dialogs {
  public:
    void MessageBox(std::string_view text, std::string_view caption, BoxIcon icon) override {
        const std::wstring wideText = Widen(text);
        const std::wstring wideCaption = Widen(caption);
        const UINT style = MB_OK | MB_SETFOREGROUND | MB_TASKMODAL |
                           (icon == BoxIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION);
        // 0: the box could not be shown (no desktop, as for a service); the text is not lost.
        if (MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), style) == 0)
            WriteToStandardError(text, caption);
    }
};

}  // namespace

Dialogs& Dialogs::System() {
    static SystemDialogs system;
    return system;
}

}  // namespace kiv
