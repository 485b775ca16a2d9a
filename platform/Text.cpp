#include "platform/Text.h"

#include <clocale>
#include <climits>
#include <cwchar>

void InitProcessLocale() { std::setlocale(LC_ALL, ""); }

namespace {

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        out.push_back(u'\uFFFD');
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

}  // namespace

// wchar_t is UTF-32 on this platform, so mbrtowc/wcrtomb give code points.
std::u16string AnsiToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t wc;
        const std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out.push_back(u'\uFFFD');
            state = std::mbstate_t{};
            ++i;
        } else if (n == 0) {  // an embedded zero byte
            out.push_back(u'\0');
            ++i;
        } else {
            AppendUtf16(out, static_cast<char32_t>(wc));
            i += n;
        }
    }
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c == 0) {
            out.push_back('\0');
            continue;
        }
        const std::size_t n = std::wcrtomb(buffer, static_cast<wchar_t>(c), &state);
        if (n == static_cast<std::size_t>(-1)) {
            out.push_back('?');
            state = std::mbstate_t{};
        } else {
            out.append(buffer, n);
        }
    }
    return out;
}

BSTR AnsiToBstr(std::string_view text) {
    const std::u16string wide = AnsiToUtf16(text);
    return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

std::string BstrToAnsi(BSTR text) {
    return Utf16ToAnsi(std::u16string_view(text ? text : u"", SysStringLen(text)));
}
