#include "platform/Programs.h"

#include <cctype>
#include <optional>

#include "platform/windows/Win32.h"

namespace kiv {

bool GetModuleFileName(std::string* path, std::string* error) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (error)
                *error = SystemErrorText(GetLastError());
            return false;
        }
        // A cut path returns the full buffer size, so only a smaller count means a whole path. The
        // sizes tried are 260, 520, 1040 and so on.
        if (n < buffer.size()) {
            buffer.resize(n);
            *path = Narrow(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);  // the path was cut: try a larger buffer
    }
}

const char* OperatingSystemName() {
    return "WINDOWS";
}

// Boxes are the system's own message boxes here, and no manual pages are installed.
const char* SystemHelpText() {
    return "";
}

namespace {

// "C:\..." or "\\server\..." (also with forward slashes): a folder that does not depend on the
// current drive or folder.
bool IsAbsoluteFolder(const std::string& dir) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // The cast is needed because isalpha is undefined for negative values, which a plain char can
    // have. "C:tools", "\tools" and an empty entry pass neither test.
    if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
        separator(dir[2]))
        return true;
    return dir.size() >= 2 && separator(dir[0]) && separator(dir[1]);
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A dot before the last separator belongs to a folder: "v1.2\run" has no extension, "run.exe"
    // has one.
    return dot != std::string::npos && name.find_first_of("\\/", dot) == std::string::npos;
}

// A command line that CommandLineToArgvW and the C library's start-up split back into `argv`.
std::wstring QuoteArgument(const std::wstring& argument) {
    // Backslashes are special only before a quote, so an argument without blanks or quotes can
    // stay as it is. An empty one needs the quotes, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote itself, so one
        // becomes three; before other characters they are kept as they are.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    const std::optional<std::string> path = [] {
        std::wstring value(4096, L'\0');
        const DWORD n =
            GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size()));
        // A value that does not fit returns the size it needs; it counts as no PATH, like an unset
        // or empty one.
        if (n == 0 || n >= value.size())
            return std::optional<std::string>();
        value.resize(n);
        return std::optional<std::string>(Narrow(value));
    }();
    if (!path)
        return {};
    const std::string& search = *path;
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(';', start);
        if (end == std::string::npos)
            end = search.size();
        std::string dir = search.substr(start, end - start);
        start = end + 1;
        // Skipping relative entries, empty ones included, keeps the current folder out of the
        // search.
        if (!IsAbsoluteFolder(dir))
            continue;
        if (dir.back() != '\\' && dir.back() != '/')
            dir.push_back('\\');
        // A name without an extension is the program "<name>.exe", as the command processor finds it.
        for (const std::string& candidate :
             {dir + name, HasExtension(name) ? std::string() : dir + name + ".exe"}) {
            if (!candidate.empty() && IsRegularFile(candidate))
                return candidate;
        }
    }
    return {};
}

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty())
        return -1;
    const std::string program =
        argv[0].find_first_of("\\/") == std::string::npos ? FindProgram(argv[0]) : argv[0];
    if (program.empty())
        return -1;
    std::wstring commandLine;
    for (const std::string& arg : argv) {
        if (!commandLine.empty())
            commandLine.push_back(L' ');
        // Addresses are compared, not text, so only the first element is swapped for the path
        // found, and a later argument with the same text stays.
        commandLine += QuoteArgument(Widen(&arg == &argv[0] ? program : arg));
    }

    // Standard input, output and error on the null device, inherited by the child only.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    UniqueHandle output(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!input.IsValid() || !output.IsValid())
        return -1;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    PROCESS_INFORMATION process = {};
    // The program is named explicitly, so the system does not have to work it out from the command
    // line. That line is passed through data() because CreateProcessW may write into it.
    // Inheritance must be on for the child to get the NUL handles.
    if (!CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return -1;
    const UniqueHandle processHandle(process.hProcess);
    const UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code))
        return -1;
    // Codes above 0x7FFFFFFF come out negative: 0xC0000005 is returned as -1073741819.
    return static_cast<int>(code);
}

}  // namespace kiv
