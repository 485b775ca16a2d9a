// The source folders are layers: a file includes project headers only from its own layer and the
// layers below it, and only the code that speaks to the system or to the runtime includes their
// headers. The system is reached only from the OS layer's folder for that system (platform/posix/,
// platform/windows/), so the interfaces in platform/ stay the same whatever system is built. The README's source map
// states the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first. A layer may include from itself and from every layer before it, except those
// kSiblings names for it.
const std::vector<std::string> kLayers = {"platform", "core", "archive", "identity", "config",
                                          "runtime",  "host", "install", "launcher", "pack"};

// The two programs stand side by side on the shared layers: the packer uses what names and reads
// an archive as the loader does, and nothing of what only the loader does (its host objects, its
// installation, its launch).
const std::map<std::string, std::vector<std::string>> kSiblings = {
    {"pack", {"host", "install", "launcher"}},
};

bool IsSiblingOf(const std::string& layer, const std::string& other) {
    const auto found = kSiblings.find(layer);
    return found != kSiblings.end() &&
           std::find(found->second.begin(), found->second.end(), other) != found->second.end();
}

// Headers of the operating systems: only the OS layer's folders for the systems include them.
const std::regex kSystemHeader(
    R"(^(unistd|fcntl|dlfcn|signal|spawn|poll|pthread|iconv|langinfo|strings|syscall|termios|pwd|)"
    R"(grp|dirent|sys/.*|linux/.*|arpa/.*|netinet/.*|)"
    R"(windows|winbase|winreg|winuser|bcrypt|psapi|shlobj|shellapi|io|process|direct)\.h$)",
    std::regex::icase);
const std::vector<std::string> kSystemFolders = {"platform/posix/", "platform/windows/"};

// The system's folder that `path` lies in, or empty.
std::string SystemFolderOf(const std::string& path) {
    for (const std::string& folder : kSystemFolders)
        if (path.rfind(folder, 0) == 0)
            return folder;
    return {};
}
// Headers of the managed runtime: only its backend includes them.
const std::regex kRuntimeHeader(R"(^mono/.*)");

struct Include {
    std::string file;  // relative to the source folder
    int line;
    std::string target;
    bool quoted;
};

std::vector<Include> IncludesOf(const fs::path& root, const fs::path& file) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> found;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::smatch match;
        if (std::regex_search(text, match, include))
            found.push_back(
                {fs::relative(file, root).generic_string(), line, match[2], match[1] == "\""});
    }
    return found;
}

int Rank(const std::string& layer) {
    for (std::size_t i = 0; i < kLayers.size(); ++i) {
        if (kLayers[i] == layer)
            return static_cast<int>(i);
    }
    return -1;
}

std::string FirstFolder(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// Every include of every source below the layer folders.
std::vector<Include> AllIncludes() {
    const fs::path root = KIV_SOURCE_DIR;
    std::vector<Include> all;
    for (const std::string& layer : kLayers) {
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) {
                for (Include& include : IncludesOf(root, entry.path()))
                    all.push_back(std::move(include));
            }
        }
    }
    return all;
}

TEST(Layering, EveryLayerFolderExists) {
    for (const std::string& layer : kLayers)
        EXPECT_TRUE(fs::is_directory(fs::path(KIV_SOURCE_DIR) / layer)) << layer;
}

TEST(Layering, ProjectIncludesPointDown) {
    int checked = 0;
    for (const Include& include : AllIncludes()) {
        if (!include.quoted)
            continue;
        const int from = Rank(FirstFolder(include.file));
        const int to = Rank(FirstFolder(include.target));
        if (to < 0)
            continue;  // a generated header or one of a folder outside the layers
        ++checked;
        EXPECT_LE(to, from) << include.file << ":" << include.line << " includes " << include.target
                            << ", a layer above its own";
        EXPECT_FALSE(IsSiblingOf(FirstFolder(include.file), FirstFolder(include.target)))
            << include.file << ":" << include.line << " includes " << include.target
            << ", a layer beside its own";
    }
    EXPECT_GT(checked, 0) << "no project include was read";
}

// What the build links says the same: the packer's library takes no library of its siblings.
TEST(Layering, ThePackerLinksNoLibraryOfTheLoadersOwn) {
    std::ifstream in(fs::path(KIV_SOURCE_DIR) / "pack" / "CMakeLists.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("kiv_archive"), std::string::npos) << "pack/CMakeLists.txt was not read";
    for (const std::string& sibling : kSiblings.at("pack"))
        EXPECT_EQ(text.find("m_kiv" + sibling), std::string::npos)
            << "pack/CMakeLists.txt links m_kiv" << sibling;
}

TEST(Layering, SystemAndRuntimeHeadersStayInTheirLayers) {
    int systemIncludes = 0;
    for (const Include& include : AllIncludes()) {
        if (include.quoted)
            continue;
        if (std::regex_match(include.target, kSystemHeader)) {
            ++systemIncludes;
            EXPECT_FALSE(SystemFolderOf(include.file).empty())
                << include.file << ":" << include.line << " includes <" << include.target
                << ">: calls to the system go through platform/'s interfaces, implemented below "
                   "platform/posix/ and platform/windows/";
        }
        if (std::regex_match(include.target, kRuntimeHeader)) {
            EXPECT_EQ(include.file.rfind("runtime/mono/", 0), 0u)
                << include.file << ":" << include.line << " includes <" << include.target
                << ">: only the Mono backend speaks to Mono";
        }
    }
    // The system is called somewhere; seeing none means the list above no longer matches.
    EXPECT_GT(systemIncludes, 0) << "no system header was found below the system folders";
}

// A system's implementation keeps its own helpers: only files in the same folder include them.
TEST(Layering, SystemFoldersAreIncludedOnlyFromThemselves) {
    int checked = 0;
    for (const Include& include : AllIncludes()) {
        const std::string folder = SystemFolderOf(include.target);
        if (!include.quoted || folder.empty())
            continue;
        ++checked;
        EXPECT_EQ(SystemFolderOf(include.file), folder)
            << include.file << ":" << include.line << " includes " << include.target
            << ": callers use the interfaces in platform/";
    }
    EXPECT_GT(checked, 0) << "no include of a header below the system folders was read";
}

// The interfaces in platform/ are what every system implements: they speak of no POSIX type and
// promise no errno value (a std::error_code or a message carries a failure).
TEST(Layering, PlatformInterfacesNameNoPosixType) {
    static const std::regex posixName(
        R"(\b(pid_t|mode_t|off_t|ssize_t|uid_t|gid_t|sigset_t|errno)\b|)"
        R"(\bstruct\s+(stat|sigaction)\b)");
    int headers = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(KIV_SOURCE_DIR) / "platform")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h")
            continue;
        ++headers;
        std::ifstream in(entry.path());
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            std::smatch match;
            EXPECT_FALSE(std::regex_search(text, match, posixName))
                << "platform/" << entry.path().filename().string() << ":" << line << " names "
                << match[0] << ": " << text;
        }
    }
    EXPECT_GT(headers, 0) << "no header was read in platform/";
}

// Only the programs' top layers tell the user anything or end the process: every layer below
// answers what happened and leaves the showing to the launcher. The OS layer implements the
// dialogs and the console; the diagnostic channel is the one way to them.
TEST(Layering, OnlyTheTopReportsShowsOrEndsTheProcess) {
    static const std::regex forbidden(
        R"((\bstd::|[^_a-zA-Z0-9:.>])(exit|_Exit|quick_exit|abort)\(|ExitProcess|Dialogs::Current)"
        R"(|MessageBox\(|\bReport(Error|Failure)\(|WaitForEnter\(|AllocateDebugConsole)"
        R"(|std::(cout|cerr)|\b(stdout|stderr)\b|[^_a-zA-Z0-9](printf|puts)\()");
    static const std::regex flush(R"(\bfflush\(stdout\))");  // ordering, not writing
    // Besides launcher/ and platform/, where they belong: the diagnostic channel itself, and the
    // host classes' assertions (a programming error: reported and aborted, as assert() does).
    const std::vector<std::string> allowed = {"core/Diagnostics.h", "core/Diagnostics.cpp",
                                              "host/HostAssert.cpp"};
    const fs::path root = KIV_SOURCE_DIR;
    int read = 0;
    for (const std::string& layer : kLayers) {
        if (layer == "launcher" || layer == "platform")
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
                continue;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            if (std::find(allowed.begin(), allowed.end(), file) != allowed.end())
                continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            // A program of its own (kivpack, the build's policy writer) writes its own output.
            if (std::regex_search(text, std::regex(R"(\nint main\()")))
                continue;
            ++read;
            std::istringstream lines(text);
            std::string line;
            for (int number = 1; std::getline(lines, line); ++number) {
                const std::string code = line.substr(0, line.find("//"));
                std::smatch match;
                if (std::regex_search(code, match, forbidden) && !std::regex_search(code, flush))
                    ADD_FAILURE() << file << ":" << number << " calls " << match[0]
                                  << ": only launcher/ reports, shows or ends the process: "
                                  << line;
            }
        }
    }
    EXPECT_GT(read, 0) << "no source below the top was read";
}

}  // namespace
