/*
 * Bridges BSTRs and the multibyte charset, passing explicit lengths so that embedded zeros do not
 * end a BSTR early.
 */
#include "platform/Text.h"

namespace kiv {

BSTR AnsiToBstr(std::string_view text) {
    const std::u16string wide = AnsiToUtf16(text);
    return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

std::string BstrToAnsi(BSTR text) {
    return Utf16ToAnsi(std::u16string_view(text ? text : u"", SysStringLen(text)));
}

}  // namespace kiv
