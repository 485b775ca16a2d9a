#include "install/FileAssociation.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "config/XmlDocument.h"
#include "core/Diagnostics.h"
#include "install/UserDirs.h"
#include "platform/Ascii.h"
#include "platform/ComError.h"
#include "platform/FileSystem.h"
#include "platform/Programs.h"

namespace kiv {

namespace {

constexpr char kMimeNamespace[] = "http://www.freedesktop.org/standards/shared-mime-info";
constexpr char kDefaultSection[] = "[Default Applications]";
constexpr char kAddedSection[] = "[Added Associations]";
// The largest mimeapps.list read: real ones hold a few kilobytes.
constexpr std::uint64_t kMaxListSize = std::uint64_t{16} << 20;

// ---- Names -----------------------------------------------------------------------------------

std::string MimeTypeFor(const std::string& extensionName) {
    return "application/x-" + ToLowerAscii(extensionName);
}

// A desktop file id as mimeapps.list and the applications folder know it: one plain file name.
bool IsPlainDesktopId(const std::string& id) {
    if (id.empty() || id[0] == '.' || id.find('/') != std::string::npos)
        return false;
    for (unsigned char c : id)
        if (c < 0x21 || c == 0x7F || c == ';' || c == '=' || c == '[' || c == ']')
            return false;
    return true;
}

bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t c;
        if (b < 0x80) {
            length = 1, c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3, c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4, c = b & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

struct Places {
    std::string packageFile;   // the extension's shared-mime-info package
    std::string mimeFolder;    // what update-mime-database rebuilds
    std::string applications;  // desktop entries
    std::string mimeApps;      // mimeapps.list
};

bool PlacesFor(const std::string& extensionName, Places* places) {
    const std::string data = UserDataHome();
    const std::string config = UserConfigHome();
    if (data.empty() || config.empty())
        return false;
    places->mimeFolder = data + "/mime";
    places->packageFile =
        places->mimeFolder + "/packages/kiv-loader-" + ToLowerAscii(extensionName) + ".xml";
    places->applications = data + "/applications";
    places->mimeApps = config + "/mimeapps.list";
    return true;
}

// ---- Desktop entry ---------------------------------------------------------------------------

// One argument of an Exec line in double quotes: '"', '`', '$' and '\' take a backslash, and a
// percent sign is doubled so that it is not read as a field code.
std::string QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

bool NeedsQuoting(const std::string& argument) {
    return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") != std::string::npos;
}

// A desktop file's string value: backslashes and the control characters it may hold are escaped
// on top of whatever the value's own syntax did.
std::string EscapeDesktopString(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::vector<std::string> SplitOptions(const std::string& options) {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : options) {
        if (c == ' ' || c == '\t') {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty())
        tokens.push_back(token);
    return tokens;
}

bool HasUnwritableControl(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F)
            return true;
    return false;
}

std::string DesktopEntry(const std::string& mimeType, const std::string& extensionName,
                         const std::string& programPath, const std::string& options) {
    bool debug = false;
    for (const std::string& option : SplitOptions(options))
        if (option == "-d")
            debug = true;
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Version=1.0\n";
    entry += "Name=KIV Loader\n";
    entry += "Comment=Runs the application packed in a ." + extensionName + " archive\n";
    entry += "Exec=" + DesktopExecValue(programPath, options) + "\n";
    entry += "MimeType=" + mimeType + ";\n";
    entry += "NoDisplay=true\n";
    // In debug mode the loader traces and waits for Enter: it needs a terminal to do so.
    entry += std::string("Terminal=") + (debug ? "true" : "false") + "\n";
    return entry;
}

std::string MimePackage(const std::string& mimeType, const std::string& extensionName) {
    const std::string upper = ToUpperAscii(extensionName);
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mime-info xmlns=\"") +
           kMimeNamespace + "\">\n  <mime-type type=\"" + mimeType + "\">\n    <comment>" + upper +
           " archive</comment>\n    <sub-class-of type=\"application/zip\"/>\n    <glob "
           "pattern=\"*." +
           extensionName + "\"/>\n  </mime-type>\n</mime-info>\n";
}

// ---- mimeapps.list ---------------------------------------------------------------------------
// Edited line by line: every line this does not change is written back exactly as it was.

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string Trim(std::string_view text) {
    return std::string(TrimAscii(text));
}

bool IsHeader(const std::string& line) {
    return Trim(line).rfind('[', 0) == 0;
}

// The key of a "key=value" line, or empty for headers, comments and blank lines.
std::string KeyOf(const std::string& line) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '[')
        return {};
    const std::size_t equals = trimmed.find('=');
    return equals == std::string::npos ? std::string() : Trim(trimmed.substr(0, equals));
}

std::string ValueOf(const std::string& line) {
    const std::size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : Trim(line.substr(equals + 1));
}

std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string::npos)
            end = value.size();
        const std::string item = Trim(value.substr(start, end - start));
        if (!item.empty())
            items.push_back(item);
        start = end + 1;
    }
    return items;
}

// [first, last) of the lines below `header`; nothing when there is no such section.
std::optional<std::pair<std::size_t, std::size_t>> SectionRange(
    const std::vector<std::string>& lines, const std::string& header) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Trim(lines[i]) != header)
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !IsHeader(lines[end]))
            ++end;
        return std::pair{i + 1, end};
    }
    return std::nullopt;
}

void SetDefaultApplication(std::vector<std::string>& lines, const std::string& mimeType,
                           const std::string& desktopId) {
    const std::string entry = mimeType + "=" + desktopId;
    const auto section = SectionRange(lines, kDefaultSection);
    if (!section) {
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.push_back("");
        lines.push_back(kDefaultSection);
        lines.push_back(entry);
        return;
    }
    auto [first, last] = *section;
    bool set = false;
    for (std::size_t i = first; i < last; ++i) {
        if (KeyOf(lines[i]) != mimeType)
            continue;
        if (!set) {
            lines[i] = entry;
            set = true;
        } else {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            --i, --last;
        }
    }
    if (set)
        return;
    std::size_t at = last;
    while (at > first && Trim(lines[at - 1]).empty())
        --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
}

std::vector<std::string> DefaultApplications(const std::vector<std::string>& lines,
                                             const std::string& mimeType) {
    const auto section = SectionRange(lines, kDefaultSection);
    if (!section)
        return {};
    for (std::size_t i = section->first; i < section->second; ++i)
        if (KeyOf(lines[i]) == mimeType)
            return SplitList(ValueOf(lines[i]));
    return {};
}

// Takes `desktopId` out of every list of the association sections; answers whether anything
// changed. A list left empty goes with its line.
bool RemoveDesktopId(std::vector<std::string>& lines, const std::string& desktopId) {
    bool changed = false;
    for (const char* header : {kDefaultSection, kAddedSection}) {
        const auto section = SectionRange(lines, header);
        if (!section)
            continue;
        auto [first, last] = *section;
        for (std::size_t i = first; i < last; ++i) {
            const std::string key = KeyOf(lines[i]);
            if (key.empty())
                continue;
            const std::string value = ValueOf(lines[i]);
            std::vector<std::string> items = SplitList(value);
            const std::size_t before = items.size();
            std::erase(items, desktopId);
            if (items.size() == before)
                continue;
            changed = true;
            if (items.empty()) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                --i, --last;
                continue;
            }
            std::string rebuilt = key + "=";
            for (std::size_t k = 0; k < items.size(); ++k)
                rebuilt += (k ? ";" : "") + items[k];
            if (!value.empty() && value.back() == ';')
                rebuilt += ";";
            lines[i] = rebuilt;
        }
    }
    return changed;
}

// The lines of the list `path`, none when there is no such file. Nothing (the reason in `error`)
// when there is one that cannot be read whole: no regular file, or larger than any real list. It
// must then not be written either, which would lose what it holds.
std::optional<std::vector<std::string>> ReadLines(const std::string& path,
                                                  std::string* error = nullptr) {
    std::error_code absent;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, absent)))
        return std::vector<std::string>();
    std::string text, why;
    if (ReadRegularFile(path, kMaxListSize, &text, &why) != ReadResult::Read) {
        if (error)
            *error = "Unable to read " + path + ": " + why;
        return std::nullopt;
    }
    return SplitLines(text);
}

// The files a registration replaced, with what each held before (nothing: there was none), so that
// a registration that fails half-way can put them back.
class WrittenFiles {
  public:
    // Writes `text` into `path`, having kept what it holds.
    bool Write(const std::string& path, const std::string& text, std::string* error);
    // Every file written goes back to what it held; one that held nothing is removed.
    void PutBack();

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_before;
};

bool WriteIn(const std::string& path, const std::string& text, std::string* error) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::string why;
    if (ReplaceFile(path, text, &why))
        return true;
    if (error)
        *error = "Unable to write " + path + ": " + why;
    return false;
}

bool WrittenFiles::Write(const std::string& path, const std::string& text, std::string* error) {
    std::error_code absent;
    std::optional<std::string> held;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, absent))) {
        std::string bytes;
        // What cannot be read whole is no file of ours to keep (nor one that a reader took).
        if (ReadRegularFile(path, kMaxListSize, &bytes) != ReadResult::Read)
            return WriteIn(path, text, error);
        held = std::move(bytes);
    }
    if (!WriteIn(path, text, error))
        return false;
    m_before.emplace_back(path, std::move(held));
    return true;
}

void WrittenFiles::PutBack() {
    for (auto it = m_before.rbegin(); it != m_before.rend(); ++it) {
        std::error_code ignored;
        if (it->second)
            ReplaceFile(it->first, *it->second);
        else
            std::filesystem::remove(it->first, ignored);
    }
    m_before.clear();
}

void RefreshDatabases(const Places& places) {
    // Tools that are not installed simply do not run; the files are in place all the same.
    std::error_code ignored;
    if (std::filesystem::is_directory(places.mimeFolder + "/packages", ignored))
        RunProgram({"update-mime-database", places.mimeFolder});
    if (std::filesystem::is_directory(places.applications, ignored))
        RunProgram({"update-desktop-database", places.applications});
}

// The MIME type that the extension's package gives its glob, or empty.
std::string ReadPackageMimeType(const std::string& packageFile, const std::string& extensionName) {
    std::unique_ptr<XmlDocument> document;
    if (FAILED(XmlDocument::Create(&document)))
        return {};
    try {
        if (!document->Load(packageFile))
            return {};
        const std::string namespaces = std::string("xmlns:m='") + kMimeNamespace + "'";
        document->SetProperty(u"SelectionLanguage", u"XPath");
        document->SetProperty(u"SelectionNamespaces",
                              std::u16string(namespaces.begin(), namespaces.end()));
        const std::string glob = "*." + extensionName;
        const std::string xpath = "/m:mime-info/m:mime-type[m:glob/@pattern='" + glob + "']/@type";
        XmlNode type = document->DocumentElement().SelectSingleNode(
            std::u16string(xpath.begin(), xpath.end()));
        if (!type)
            return {};
        std::string mimeType;
        for (char16_t c : type.Text()) {
            if (c > 0x7E || c < 0x21)
                return {};
            mimeType += static_cast<char>(c);
        }
        return mimeType;
    } catch (const ComError&) {
        return {};
    }
}

// Everything of one application: its desktop entry in the user's folder and its mentions in
// mimeapps.list. One pass over each; what cannot be deleted stays.
void RemoveProgramEntries(const Places& places, const std::string& desktopId) {
    if (!IsPlainDesktopId(desktopId))
        return;
    std::error_code ignored;
    std::filesystem::remove(places.applications + "/" + desktopId, ignored);
    std::optional<std::vector<std::string>> lines = ReadLines(places.mimeApps);
    if (lines && RemoveDesktopId(*lines, desktopId))
        ReplaceFile(places.mimeApps, JoinLines(*lines));
}

}  // namespace

std::string DesktopExecValue(const std::string& programPath, const std::string& options) {
    std::string exec = QuoteExecArgument(programPath);
    for (const std::string& option : SplitOptions(options))
        exec += " " + (NeedsQuoting(option) ? QuoteExecArgument(option) : option);
    exec += " %f";
    return EscapeDesktopString(exec);
}

bool RegisterFileType(const std::string& extension, const std::string& programId,
                      const std::string& programPath, const std::string& options,
                      std::string* error) {
    const std::string extensionName = ExtensionName(extension);
    const std::string desktopId = programId + ".desktop";
    Places places;
    if (extensionName.empty() || !IsPlainDesktopId(desktopId) || programPath.empty() ||
        !IsUtf8(programPath) || !IsUtf8(options) || HasUnwritableControl(programPath) ||
        HasUnwritableControl(options) || !PlacesFor(extensionName, &places))
        return false;
    const std::string mimeType = MimeTypeFor(extensionName);

    // The list is read first: one that cannot be read leaves everything as it was.
    std::optional<std::vector<std::string>> lines = ReadLines(places.mimeApps, error);
    if (!lines)
        return false;
    SetDefaultApplication(*lines, mimeType, desktopId);
    WrittenFiles written;
    if (!written.Write(places.packageFile, MimePackage(mimeType, extensionName), error) ||
        !written.Write(places.applications + "/" + desktopId,
                       DesktopEntry(mimeType, extensionName, programPath, options), error) ||
        !WriteIn(places.mimeApps, JoinLines(*lines), error)) {
        written.PutBack();
        return false;
    }
    RefreshDatabases(places);
    return true;
}

bool UnregisterFileType(const std::string& extension, std::string* error) {
    const std::string extensionName = ExtensionName(extension);
    Places places;
    if (extensionName.empty() || !PlacesFor(extensionName, &places))
        return true;
    std::error_code absent;
    if (!std::filesystem::exists(places.packageFile, absent))
        return true;

    const std::string mimeType = ReadPackageMimeType(places.packageFile, extensionName);
    // The package goes first: without it no file has the type, so whatever of the rest cannot be
    // deleted opens nothing. While it stays, the association stands whole.
    std::string why;
    if (!RemoveFile(places.packageFile, &why)) {
        if (error)
            *error = "Unable to remove " + places.packageFile + ": " + why;
        return false;
    }
    const std::optional<std::vector<std::string>> lines = ReadLines(places.mimeApps);
    if (!mimeType.empty() && lines) {
        for (const std::string& desktopId : DefaultApplications(*lines, mimeType))
            RemoveProgramEntries(places, desktopId);
    }
    RefreshDatabases(places);
    return true;
}

}  // namespace kiv
