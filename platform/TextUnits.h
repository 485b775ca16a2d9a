// Code-unit helpers that each system's text conversions (platform/<system>/Text.cpp) share; not
// for use outside the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// Appends `c` in UTF-16: a surrogate pair above U+FFFF, U+FFFD for what is no code point
// (surrogates, values past U+10FFFF).
inline void AppendUtf16(std::u16string& out, char32_t c) {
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

// Identities, paths and entry names are nearly always plain ASCII, which reads the same in UTF-8,
// UTF-16 and every charset or code page: such text is widened or narrowed unit by unit, without
// the converters (a request for an assembly converts several of its names). False, with `out`
// left alone, when `text` holds anything else.
template <typename Out, typename In>
bool CopyIfAscii(std::basic_string_view<In> text, std::basic_string<Out>* out) {
    for (const In c : text) {
        if (static_cast<std::uint32_t>(c) >= 0x80)
            return false;
    }
    out->assign(text.begin(), text.end());
    return true;
}

}  // namespace kiv
