// Conversion between the process's multibyte charset (the locale's charset, set up by
// InitProcessLocale; a plain-ASCII locale such as C or POSIX counts as UTF-8; on Windows the ANSI
// code page, which the programs' manifest makes UTF-8) and UTF-16, which the runtime, the XML
// library and the managed side speak.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Com.h"

namespace kiv {

// Makes the user's locale the process's (LC_ALL from the environment). Called once at start.
void InitProcessLocale();

// The length of the longest prefix of `text` (`length` bytes) that ends on a character boundary
// of the charset. Bytes that start no valid character count as characters of their own.
std::size_t WholeCharacters(const char* text, std::size_t length);

// Bytes that are not valid in the charset are taken one by one as U+FFFD; never throws on bad
// input.
std::u16string AnsiToUtf16(std::string_view text);
// Characters the charset cannot represent become '?'.
std::string Utf16ToAnsi(std::u16string_view text);

// Conversion between UTF-8 (what the XML library and the runtime's embedding interface speak) and UTF-16,
// whatever the process's charset. Invalid input becomes U+FFFD, one per bad byte or lone surrogate.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// A new BSTR holding `text` converted to UTF-16; the caller frees it with SysFreeString.
BSTR AnsiToBstr(std::string_view text);
// The text of a BSTR (null is the empty text) converted to the multibyte charset.
std::string BstrToAnsi(BSTR text);

// Owner of one BSTR.
class BStr {
  public:
    BStr() = default;
    explicit BStr(std::string_view ansi) : m_text(AnsiToBstr(ansi)) {}
    static BStr Attach(BSTR text) {
        BStr result;
        result.m_text = text;
        return result;
    }
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    BStr(BStr&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    BStr& operator=(BStr&& other) noexcept {
        if (this != &other) {
            SysFreeString(m_text);
            m_text = other.m_text;
            other.m_text = nullptr;
        }
        return *this;
    }
    ~BStr() { SysFreeString(m_text); }

    BSTR Get() const { return m_text; }
    BSTR* Put() {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    std::u16string_view View() const { return {m_text ? m_text : u"", SysStringLen(m_text)}; }

  private:
    BSTR m_text = nullptr;
};

}  // namespace kiv
