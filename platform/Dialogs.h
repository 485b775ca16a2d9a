// Message boxes. A box is a desktop dialog when a graphical session is present and a dialog
// program is installed (on Windows the system's MessageBoxW); otherwise its caption and text go to
// standard error and it does not block.
#pragma once

#include <string_view>

#include "platform/Seam.h"

namespace kiv {

enum class BoxIcon { Error, Information };

class Dialogs : public Seam<Dialogs> {
  public:
    virtual ~Dialogs() = default;
    // Shows `text` under `caption` with one OK button and returns when the user closed it.
    virtual void MessageBox(std::string_view text, std::string_view caption, BoxIcon icon) = 0;

    // Current() and Install(): the process's dialogs, the real ones unless a test installed
    // others (platform/Seam.h).

  protected:
    // A box as text where none can be shown: "[<caption>]", a line feed and `text` (ending in a
    // line feed) on standard error, after what the program wrote to standard output.
    static void WriteToStandardError(std::string_view text, std::string_view caption);

  private:
    friend class Seam<Dialogs>;
    // The system's own boxes, made on first use and kept until the process ends; each platform's
    // implementation supplies them.
    static Dialogs& System();
};

// The message box as the managed side reaches it ([DllImport("__Internal")]), so both sides show
// boxes the same way. Texts are UTF-16; icon 16 is the error icon, 64 the information icon.
extern "C" void KivMessageBox(const char16_t* text, const char16_t* caption, int icon);

}  // namespace kiv
