#include "platform/Text.h"

#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/TextUnits.h"

namespace kiv {

void InitProcessLocale() {
    std::setlocale(LC_ALL, "");
}

namespace {

// The C and POSIX locales name plain ASCII as their charset, yet file names and arguments on this
// platform are UTF-8; the runtime reads them as UTF-8 there too. So such a locale counts as UTF-8.
bool CharsetIsPlainAscii() {
    return std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0;
}

}  // namespace

std::size_t WholeCharacters(const char* text, std::size_t length) {
    std::mbstate_t state{};
    std::size_t position = 0;
    while (position < length) {
        const std::size_t n = std::mbrlen(text + position, length - position, &state);
        if (n == static_cast<std::size_t>(-2))
            break;  // cut inside this character
        if (n == static_cast<std::size_t>(-1) || n == 0) {
            state = std::mbstate_t{};
            ++position;
        } else {
            position += n;
        }
    }
    return position;
}

// wchar_t is UTF-32 on this platform, so mbrtowc/wcrtomb give code points.
std::u16string AnsiToUtf16(std::string_view text) {
    std::u16string ascii;
    if (CopyIfAscii(text, &ascii))
        return ascii;
    if (CharsetIsPlainAscii())
        return Utf8ToUtf16(text);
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
    std::string ascii;
    if (CopyIfAscii(text, &ascii))
        return ascii;
    if (CharsetIsPlainAscii())
        return Utf16ToUtf8(text);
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

// char16_t text is handed to iconv as UTF-16LE.
static_assert(std::endian::native == std::endian::little);

namespace {

// One conversion direction of iconv; invalid input is replaced, never fatal.
class Converter {
  public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in` (units of `inUnit` bytes), writing `replacement` for each unit that does not
    // convert.
    std::string Convert(const char* in, std::size_t inBytes, std::size_t inUnit,
                        std::string_view replacement) {
        std::string out;
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return out;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char buffer[4096];
        while (inBytes > 0) {
            char* next = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t rc = iconv(m_cd, const_cast<char**>(&in), &inBytes, &next, &room);
            out.append(buffer, static_cast<std::size_t>(next - buffer));
            if (rc != static_cast<std::size_t>(-1) || errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a sequence cut off at the end): replace one unit and go on.
            const std::size_t skip = inBytes < inUnit ? inBytes : inUnit;
            in += skip;
            inBytes -= skip;
            out.append(replacement);
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t m_cd;
};

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string ascii;
    if (CopyIfAscii(text, &ascii))
        return ascii;
    Converter converter("UTF-8", "UTF-16LE");
    return converter.Convert(reinterpret_cast<const char*>(text.data()),
                             text.size() * sizeof(char16_t), sizeof(char16_t), "\xEF\xBF\xBD");
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string ascii;
    if (CopyIfAscii(text, &ascii))
        return ascii;
    Converter converter("UTF-16LE", "UTF-8");
    static constexpr char16_t kReplacement[] = u"\uFFFD";
    const std::string bytes =
        converter.Convert(text.data(), text.size(), 1,
                          std::string_view(reinterpret_cast<const char*>(kReplacement), 2));
    std::u16string out(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
    return out;
}

}  // namespace kiv
