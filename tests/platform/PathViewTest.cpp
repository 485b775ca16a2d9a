// The view over a folder, seen through the C library's own functions as any code in the process
// calls them, with a fake source. A process shows one view for good, so every test here shares
// one folder and keeps to names of its own in it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/PathView.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Files by their place; folders are implied by them. "broken" cannot be read.
class FakeSource : public PathViewSource {
  public:
    // Keys are relative to the shown folder and use forward slashes. both.txt also exists on disk,
    // with other content.
    std::map<std::string, std::string> files = {
        {"view.txt", "0123456789"}, {"both.txt", "from the view"},      {"data/a.txt", "a"},
        {"data/b.txt", "bb"},       {"only/deep/c.txt", "ccc"},         {"update.txt", "kept|"},
        {"broken", "never read"},   {"lib/notelf.so", "not a library"},
    };

    // The size is written only when the name is found. "broken" is found too, with its size of 10,
    // so it has a status and fails only when read.
    bool FindFile(std::string_view relative, std::uint64_t* size) override {
        const auto found = files.find(std::string(relative));
        if (found == files.end())
            return false;
        *size = found->second.size();
        return true;
    }
    // The empty name is the shown folder itself. The slash added to the prefix keeps partial names
    // out: "onl" is no folder although "only/deep/c.txt" starts with it.
    bool IsFolder(std::string_view relative) override {
        if (relative.empty())
            return true;
        const std::string prefix = std::string(relative) + "/";
        return std::any_of(files.begin(), files.end(),
                           [&](const auto& file) { return file.first.rfind(prefix, 0) == 0; });
    }
    // Answers direct children only. For "only", the file "only/deep/c.txt" leaves "deep/c.txt",
    // which is cut at the slash to the folder "deep". For an unknown folder the caller's list
    // stays as it was.
    bool List(std::string_view relative, std::vector<Child>* children) override {
        if (!IsFolder(relative))
            return false;
        const std::string prefix = relative.empty() ? "" : std::string(relative) + "/";
        children->clear();
        for (const auto& [name, bytes] : files) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            const std::string rest = name.substr(prefix.size());
            const std::size_t cut = rest.find('/');
            const Child child{rest.substr(0, cut), cut != std::string::npos};
            // Several files can imply the same folder: data/a.txt and data/b.txt both give "data"
            // at the top, which must be listed once.
            if (std::none_of(children->begin(), children->end(),
                             [&](const Child& c) { return c.name == child.name; }))
                children->push_back(child);
        }
        return true;
    }
    // The caller receives the buffer and owns it. It is one byte longer than the file, and that
    // byte is not counted in the size.
    bool Read(std::string_view relative, std::unique_ptr<unsigned char[]>* bytes,
              std::size_t* size) override {
        const auto found = files.find(std::string(relative));
        if (found == files.end() || relative == "broken")
            return false;
        bytes->reset(new unsigned char[found->second.size() + 1]);
        std::memcpy(bytes->get(), found->second.data(), found->second.size());
        *size = found->second.size();
        return true;
    }
};

class PathViewTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (m_folder)
            return;  // shown once for the whole process
        m_folder = new TempDir;
        m_root = std::filesystem::canonical(m_folder->Path()).string() + "/shown";
        std::filesystem::create_directories(m_root + "/data");
        WriteFile(m_root + "/both.txt", "from the disk");
        WriteFile(m_root + "/data/disk.txt", "disk");
        WriteFile(m_root + "/T.kiv", "the archive");
        std::string error;
        ASSERT_TRUE(ShowPathView(m_root, m_root + "/T.kiv", new FakeSource, &error)) << error;
    }

    static std::string At(const std::string& relative) { return m_root + "/" + relative; }

    // Stops at the end of the file or at an error, so a descriptor that failed to open gives an
    // empty string.
    static std::string ReadThrough(int fd) {
        std::string text;
        char buffer[64];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    // A folder that cannot be opened gives one entry with the error text in angle brackets, so
    // callers compare failures like listings. Folders get a trailing slash, and names are sorted
    // because readdir promises no order. "../" sorts before "./" since a dot comes before a slash.
    static std::vector<std::string> ListFolder(const std::string& path) {
        std::vector<std::string> names;
        DIR* dir = opendir(path.c_str());
        if (!dir)
            return {"<" + std::string(std::strerror(errno)) + ">"};
        while (const dirent* entry = readdir(dir))
            names.push_back(std::string(entry->d_name) + (entry->d_type == DT_DIR ? "/" : ""));
        EXPECT_EQ(closedir(dir), 0);
        std::sort(names.begin(), names.end());
        return names;
    }

    static inline TempDir* m_folder = nullptr;
    static inline std::string m_root;
};

TEST_F(PathViewTest, StatusTellsFilesAndFoldersOfTheView) {
    const struct {
        std::string relative;
        int error;  // 0: found
        mode_t type;
        off_t size;
    } cases[] = {
        {"view.txt", 0, S_IFREG, 10},      {"data/a.txt", 0, S_IFREG, 1},
        {"only", 0, S_IFDIR, 0},           {"only/deep", 0, S_IFDIR, 0},
        {"both.txt", 0, S_IFREG, 13},  // the disk's
        {"data/disk.txt", 0, S_IFREG, 4},  {"missing.txt", ENOENT, 0, 0},
        {"only/missing", ENOENT, 0, 0},    {"only/../view.txt", 0, S_IFREG, 10},
        {"./data/./b.txt", 0, S_IFREG, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        struct stat status;
        errno = 0;
        const int result = stat(At(c.relative).c_str(), &status);
        EXPECT_EQ(result, c.error ? -1 : 0);
        if (c.error) {
            EXPECT_EQ(errno, c.error);
            continue;
        }
        EXPECT_EQ(status.st_mode & S_IFMT, c.type);
        if (c.type == S_IFREG) {
            EXPECT_EQ(status.st_size, c.size);
        }
        struct stat linkStatus;
        EXPECT_EQ(lstat(At(c.relative).c_str(), &linkStatus), 0);
        struct statx extended;
        EXPECT_EQ(statx(AT_FDCWD, At(c.relative).c_str(), 0, STATX_BASIC_STATS, &extended), 0);
        EXPECT_EQ(extended.stx_mode & S_IFMT, c.type);
    }
    struct stat status;
    ASSERT_EQ(stat(At("view.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
    struct stat archive;
    ASSERT_EQ(stat(At("T.kiv").c_str(), &archive), 0);
    EXPECT_EQ(status.st_mtime, archive.st_mtime);
    // Outside the folder nothing changes.
    errno = 0;
    EXPECT_EQ(stat((m_folder->Path() + "/view.txt").c_str(), &status), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PathViewTest, FilesOpenForReadingWithOffsetsOfTheirOwn) {
    const int first = open(At("view.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int second = open(At("view.txt").c_str(), O_RDONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Moving one descriptor to offset 4 makes it read '4', while the other still reads all ten
    // digits from the start. A shared offset would leave the second with "56789".
    EXPECT_EQ(lseek(first, 4, SEEK_SET), 4);
    char byte = 0;
    EXPECT_EQ(read(first, &byte, 1), 1);
    EXPECT_EQ(byte, '4');
    EXPECT_EQ(ReadThrough(second), "0123456789");
    struct stat status;
    ASSERT_EQ(fstat(first, &status), 0);
    EXPECT_EQ(status.st_size, 10);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
    EXPECT_EQ(write(first, "x", 1), -1);  // read-only
    // Code that maps a file instead of reading it must get the same bytes from the descriptor.
    void* mapped = mmap(nullptr, 10, PROT_READ, MAP_PRIVATE, first, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    EXPECT_EQ(std::string(static_cast<const char*>(mapped), 10), "0123456789");
    munmap(mapped, 10);
    EXPECT_EQ(fcntl(first, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(first);
    close(second);

    FILE* stream = fopen(At("data/b.txt").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    char line[16] = {};
    EXPECT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "bb");
    fclose(stream);

    // The disk wins; what cannot be read is an I/O error, never a crash.
    const int both = open(At("both.txt").c_str(), O_RDONLY);
    EXPECT_EQ(ReadThrough(both), "from the disk");
    close(both);
    errno = 0;
    EXPECT_EQ(open(At("broken").c_str(), O_RDONLY), -1);
    // The source finds "broken" but refuses to read it, so the error has to differ from that of a
    // missing file.
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(open(At("only").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);  // folders of the view are listed, not opened
}

TEST_F(PathViewTest, PathsOfTheViewAreCanonicalAndNoLinks) {
    // realpath writes up to PATH_MAX bytes into a buffer it is given. With a null buffer, as
    // below, it allocates the result and the caller frees it.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(At("data/../data/a.txt").c_str(), resolved), nullptr);
    EXPECT_STREQ(resolved, At("data/a.txt").c_str());
    char* allocated = realpath(At("only/deep").c_str(), nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::string(allocated), At("only/deep"));
    std::free(allocated);
    EXPECT_EQ(realpath(At("only/none").c_str(), resolved), nullptr);
    char link[16];
    errno = 0;
    EXPECT_EQ(readlink(At("view.txt").c_str(), link, sizeof link), -1);
    // EINVAL is what readlink answers for something that exists but is no link; ENOENT would deny
    // the file.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(access(At("view.txt").c_str(), R_OK), 0);
    EXPECT_EQ(access(At("view.txt").c_str(), X_OK), -1);
    // On a folder, X_OK asks for permission to search it, so it holds here but not for the plain
    // file above.
    EXPECT_EQ(access(At("only").c_str(), X_OK), 0);
    // Relative to the current folder as well.
    const std::string was = std::filesystem::current_path();
    // data/ is on disk, so the process can really enter it. The second path then climbs out and
    // goes down into a folder that only the view has. The old folder is restored because it
    // applies to the whole process.
    ASSERT_EQ(chdir(At("data").c_str()), 0);
    struct stat status;
    EXPECT_EQ(stat("a.txt", &status), 0);
    EXPECT_EQ(stat("../only/deep/c.txt", &status), 0);
    ASSERT_EQ(chdir(was.c_str()), 0);
}

TEST_F(PathViewTest, FoldersListTheViewMergedWithTheDisk) {
    // a.txt and b.txt come from the view, disk.txt from the disk. This list and the next hold only
    // before the write test, which adds data/sub and only/deep/new.txt, so that test has to stay
    // after this one.
    EXPECT_EQ(ListFolder(At("data")),
              (std::vector<std::string>{"../", "./", "a.txt", "b.txt", "disk.txt"}));
    EXPECT_EQ(ListFolder(At("only/deep")), (std::vector<std::string>{"../", "./", "c.txt"}));
    EXPECT_EQ(ListFolder(At("missing")), std::vector<std::string>{"<No such file or directory>"});

    dirent** list = nullptr;
    const int count = scandir(At("data").c_str(), &list, nullptr, alphasort);
    ASSERT_EQ(count, 5);
    // "." and ".." sort first, which puts a.txt at index 2 of the five. scandir allocates each
    // entry and the array, so both are freed.
    EXPECT_STREQ(list[2]->d_name, "a.txt");
    for (int i = 0; i < count; ++i)
        std::free(list[i]);
    std::free(list);

    glob_t found{};
    // The pattern has a wildcard for the folder as well as for the file, so glob must list two
    // levels of the view to find the match.
    ASSERT_EQ(glob(At("only/*/*.txt").c_str(), 0, nullptr, &found), 0);
    ASSERT_EQ(found.gl_pathc, 1u);
    EXPECT_EQ(std::string(found.gl_pathv[0]), At("only/deep/c.txt"));
    globfree(&found);
}

TEST_F(PathViewTest, WritesMakeRealFilesThatThenWin) {
    // An update keeps the view's bytes; the real file is read from then on.
    const int appended = open(At("update.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appended, 0);
    EXPECT_EQ(write(appended, "added", 5), 5);
    close(appended);
    // The view's "kept|" must be copied to disk before the five bytes are appended; a file started
    // empty would hold only "added".
    EXPECT_EQ(ReadFile(At("update.txt")), "kept|added");

    // A new file in a folder that exists only in the view.
    FILE* stream = fopen(At("only/deep/new.txt").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    fputs("new", stream);
    fclose(stream);
    EXPECT_EQ(ReadFile(At("only/deep/new.txt")), "new");
    EXPECT_EQ(ListFolder(At("only/deep")),
              (std::vector<std::string>{"../", "./", "c.txt", "new.txt"}));
    EXPECT_EQ(mkdir(At("data/sub").c_str(), 0777), 0);  // data/ is on disk
    EXPECT_EQ(mkdir(At("only/made").c_str(), 0777), 0);

    errno = 0;
    // O_EXCL must fail on a name that only the view has, and the refused open must not leave a
    // file behind on disk.
    EXPECT_EQ(open(At("view.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666), -1);
    EXPECT_EQ(errno, EEXIST);
    // From here to the end of the test the checks look past the view, so they prove what is really
    // on disk.
    const DiskOnlyScope diskOnly;
    EXPECT_FALSE(std::filesystem::exists(At("view.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(At("only/made")));
}

TEST_F(PathViewTest, NamesHiddenFromAThreadAreNotInItsView) {
    struct stat status;
    // The upper-case spelling hides view.txt, so names are compared without regard to case. The
    // second name matches nothing in the view.
    HideFromViewOnThisThread({"VIEW.TXT", "other.dll"});
    errno = 0;
    EXPECT_EQ(stat(At("view.txt").c_str(), &status), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open(At("view.txt").c_str(), O_RDONLY), -1);
    EXPECT_EQ(stat(At("both.txt").c_str(), &status), 0);  // on disk: never hidden
    EXPECT_EQ(stat(At("data/a.txt").c_str(), &status), 0);
    // Hiding belongs to the calling thread, so a new thread still sees the file. The join comes
    // before status is used again, as both threads write to it.
    std::thread([&] { EXPECT_EQ(stat(At("view.txt").c_str(), &status), 0); }).join();
    // An empty list ends the hiding; without it, later tests on this thread would miss view.txt.
    HideFromViewOnThisThread({});
    EXPECT_EQ(stat(At("view.txt").c_str(), &status), 0);
}

TEST_F(PathViewTest, DiskOnlyScopeSeesNothingOfTheView) {
    struct stat status;
    {
        const DiskOnlyScope diskOnly;
        EXPECT_TRUE(DiskOnlyOnThisThread());
        errno = 0;
        EXPECT_EQ(stat(At("view.txt").c_str(), &status), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_FALSE(DiskOnlyOnThisThread());
    EXPECT_EQ(stat(At("view.txt").c_str(), &status), 0);
}

TEST_F(PathViewTest, ALibraryThatIsNoLibraryFailsToLoad) {
    // Clears any earlier loader error, so the message checked below can only come from this
    // dlopen.
    dlerror();
    EXPECT_EQ(dlopen(At("lib/notelf.so").c_str(), RTLD_NOW), nullptr);
    EXPECT_NE(dlerror(), nullptr);
}

}  // namespace
