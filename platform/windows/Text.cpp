#include "platform/Text.h"

#include <clocale>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TextUnits.h"
#include "platform/windows/Win32.h"

namespace kiv {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");

void InitProcessLocale() {
    // The C library's functions that take narrow text then use the ANSI code page too.
    std::setlocale(LC_ALL, "");
}

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at text[i] and its code point, or 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t* c) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        *c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *c = value;
    return length;
}

// One call of the system's converter for the whole text; an embedded zero is an ordinary
// character to it when the length is given.
std::u16string FromCodePage(UINT codePage, std::string_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    if (needed <= 0)
        return std::u16string(text.size(), u'\uFFFD');
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, out.data(), needed);
    return std::u16string(out.begin(), out.end());
}

}  // namespace

// The C library here knows no UTF-8 locale, so the code page itself is asked.
std::size_t WholeCharacters(const char* text, std::size_t length) {
    const std::string_view view(text, length);
    const UINT codePage = GetACP();
    std::size_t position = 0;
    while (position < length) {
        std::size_t n = 1;
        if (codePage == CP_UTF8) {
            char32_t c;
            n = DecodeUtf8(view, position, &c);
            if (n == 0) {
                // A sequence cut off at the end is cut inside its character; others are bad bytes.
                const unsigned char lead = static_cast<unsigned char>(text[position]);
                const std::size_t want = lead >= 0xF0 && lead < 0xF8   ? 4
                                         : lead >= 0xE0 && lead < 0xF0 ? 3
                                         : lead >= 0xC0 && lead < 0xE0 ? 2
                                                                       : 1;
                bool prefixOfOne = want > 1 && position + want > length;
                for (std::size_t k = 1; prefixOfOne && position + k < length; ++k)
                    prefixOfOne = (static_cast<unsigned char>(text[position + k]) & 0xC0) == 0x80;
                if (prefixOfOne)
                    break;
                n = 1;
            }
        } else if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[position]))) {
            if (position + 1 >= length)
                break;
            n = 2;
        }
        position += n;
    }
    return position;
}

std::u16string AnsiToUtf16(std::string_view text) {
    std::u16string ascii;
    if (CopyIfAscii(text, &ascii))
        return ascii;
    if (GetACP() == CP_UTF8)
        return Utf8ToUtf16(text);
    return FromCodePage(CP_ACP, text);
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string ascii;
    if (CopyIfAscii(text, &ascii))
        return ascii;
    if (GetACP() == CP_UTF8)
        return Utf16ToUtf8(text);
    const std::wstring wide(text.begin(), text.end());
    const int size = static_cast<int>(wide.size());
    // The default character for what the code page lacks is '?'.
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, "?", nullptr);
    if (needed <= 0)
        return std::string(text.size(), '?');
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, out.data(), needed, "?", nullptr);
    return out;
}

// UTF-8 is converted here rather than by the system so that bad input is replaced exactly as on
// every other system: one U+FFFD per bad byte or lone surrogate.
std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    if (CopyIfAscii(text, &out))
        return out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    if (CopyIfAscii(text, &out))
        return out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const std::size_t n = DecodeUtf8(text, i, &c);
        if (n == 0) {
            out.push_back(u'\uFFFD');
            ++i;
        } else {
            AppendUtf16(out, c);
            i += n;
        }
    }
    return out;
}

std::wstring Widen(std::string_view text) {
    const std::u16string wide = AnsiToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(std::wstring_view text) {
    return Utf16ToAnsi(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        return "Error " + std::to_string(code);
    return Narrow(text);
}

}  // namespace kiv
