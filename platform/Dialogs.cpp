#include "platform/Dialogs.h"

#include <cstdio>
#include <string>

#include "platform/Text.h"

namespace kiv {

void Dialogs::WriteToStandardError(std::string_view text, std::string_view caption) {
    // Flushed first so that earlier buffered output comes before the report when both streams
    // share a terminal.
    std::fflush(stdout);
    std::string report = "[" + std::string(caption) + "]\n";
    report.append(text);
    // The caption line is already in the report, so back() is valid even when the text is empty.
    if (report.back() != '\n')
        report.push_back('\n');
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

extern "C" void KivMessageBox(const char16_t* text, const char16_t* caption, int icon) {
    constexpr int kIconMask = 0xF0;
    constexpr int kErrorIcon = 0x10;
    const std::string ansiText = Utf16ToAnsi(text ? std::u16string_view(text) : u"");
    const std::string ansiCaption = Utf16ToAnsi(caption ? std::u16string_view(caption) : u"");
    // Only bits 4 to 7 choose the icon: 0x11 masks to 0x10 and gives Error, 0x40 gives
    // Information.
    Dialogs::Current().MessageBox(
        ansiText, ansiCaption,
        (icon & kIconMask) == kErrorIcon ? BoxIcon::Error : BoxIcon::Information);
}

}  // namespace kiv
