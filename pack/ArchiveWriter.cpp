#include "pack/ArchiveWriter.h"

#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/TempFile.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;

// Runs only when WriteArchive leaves early: the file is about to be removed, so the result of
// closing is dropped and no comment is written.
struct ZipCloser {
    void operator()(void* handle) const { zipClose(handle, nullptr); }
};
// Closing writes the central directory; Finish does it while the result still counts.
using ZipHandle = std::unique_ptr<void, ZipCloser>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Removes the temporary file unless it was renamed into place.
class TemporaryArchive {
  public:
    explicit TemporaryArchive(std::string path) : m_path(std::move(path)) {}
    ~TemporaryArchive() {
        if (!m_kept) {
            std::error_code ignored;
            fs::remove(m_path, ignored);
        }
    }
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;
    const std::string& Path() const { return m_path; }
    void Keep() { m_kept = true; }

  private:
    std::string m_path;
    bool m_kept = false;
};

// The entry time as ZIP's fields hold it (UTC, as no zone is recorded).
tm_zip ZipTime(std::int64_t stamp) {
    using namespace std::chrono;
    // Both bounds are seconds since 1970, and the stamp is clamped between them. Stamp 0 becomes
    // 315532800, which is 1980-01-01 00:00:00; anything past the start of 2107-12-31 becomes that
    // midnight.
    const std::int64_t earliest = sys_days(year{1980} / January / 1).time_since_epoch() / 1s;
    const std::int64_t latest = sys_days(year{2107} / December / 31).time_since_epoch() / 1s;
    const sys_seconds when{seconds(std::max(earliest, std::min(latest, stamp)))};
    const sys_days day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss time(when - day);
    tm_zip zipTime{};
    zipTime.tm_sec = static_cast<int>(time.seconds().count());
    zipTime.tm_min = static_cast<int>(time.minutes().count());
    zipTime.tm_hour = static_cast<int>(time.hours().count());
    zipTime.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    // Months count from 0 here, so January is 0, while the year below is passed in full and
    // minizip subtracts 1980 itself.
    zipTime.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    zipTime.tm_year = static_cast<int>(date.year());
    return zipTime;
}

Status WriteFailure(const std::string& target, const std::string& reason) {
    return Status::Failure(0, "Unable to write %s: %s", target.c_str(), reason.c_str());
}

// Whether deflating `bytes` at `level` makes them smaller: otherwise they are stored, as the
// reader then has nothing to inflate.
bool WorthDeflating(const std::string& bytes, int level) {
    if (level == 0 || bytes.empty())
        return false;
    // The buffer holds the worst case, so a single deflate call with Z_FINISH can take the whole
    // input.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::unique_ptr<Bytef[]> packed(new Bytef[size]);
    z_stream stream{};
    // Negative window bits give raw deflate data without zlib's header and trailer, the form ZIP
    // entries hold, so the size compares fairly with the stored one. If zlib cannot start, the
    // entry is deflated without a trial.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return true;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = packed.get();
    stream.avail_out = static_cast<uInt>(size);
    const int result = deflate(&stream, Z_FINISH);
    const uLong out = stream.total_out;
    deflateEnd(&stream);
    // A tie counts as not worth it: 100 bytes that deflate to 100 are stored.
    return result == Z_STREAM_END && out < bytes.size();
}

}  // namespace

Status ReproducibleTimestamp(std::int64_t* timestamp) {
    *timestamp = 0;
    // Unset and empty are treated alike: success with the stamp left at 0.
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (!value || !*value)
        return Status::Ok();
    char* end = nullptr;
    const long long seconds = std::strtoll(value, &end, 10);
    // The whole value has to be consumed, so "12x" fails because parsing stops at the x. The stamp
    // stays 0 on failure.
    if (*end != '\0' || seconds < 0)
        return Status::Failure(0, "SOURCE_DATE_EPOCH (%s) is not a number of seconds", value);
    *timestamp = seconds;
    return Status::Ok();
}

Status WriteArchive(const std::string& target, const std::vector<PackEntry>& entries,
                    const ArchiveWriteOptions& options) {
    const fs::path targetPath(target);
    const std::string folder =
        targetPath.has_parent_path() ? targetPath.parent_path().string() : std::string(".");
    std::string temporaryName;
    std::error_code error;
    std::unique_ptr<std::FILE, FileCloser> file(CreateTemporaryFile(
        folder, "." + targetPath.filename().string() + ".", &temporaryName, &error));
    if (!file)
        return WriteFailure(target, error.message());
    TemporaryArchive temporary(temporaryName);
    if (options.Executable && std::fputs(kExecutablePrefix, file.get()) == EOF)
        return WriteFailure(target, "the first line could not be written");
    if (std::fclose(file.release()) != 0)
        return WriteFailure(target, "the new file could not be closed");

    // After a leading line the archive starts where the file ends; minizip then records every
    // offset from the file's start, which readers take as they are.
    ZipHandle zip(zipOpen64(temporary.Path().c_str(),
                            options.Executable ? APPEND_STATUS_CREATEAFTER : APPEND_STATUS_CREATE));
    if (!zip)
        return WriteFailure(target, "the archive could not be started");
    const tm_zip when = ZipTime(options.Timestamp);
    for (const PackEntry& entry : entries) {
        zip_fileinfo info{};
        info.tmz_date = when;
        const bool deflate = !entry.Stored && WorthDeflating(entry.Bytes, options.Level);
        if (zipOpenNewFileInZip64(zip.get(), entry.Name.c_str(), &info, nullptr, 0, nullptr, 0,
                                  nullptr, deflate ? Z_DEFLATED : 0, deflate ? options.Level : 0,
                                  /*zip64=*/0) != ZIP_OK ||
            (!entry.Bytes.empty() &&
             zipWriteInFileInZip(zip.get(), entry.Bytes.data(),
                                 static_cast<unsigned>(entry.Bytes.size())) != ZIP_OK) ||
            zipCloseFileInZip(zip.get()) != ZIP_OK) {
            return WriteFailure(target, "the entry " + entry.Name + " could not be written");
        }
    }
    if (zipClose(zip.release(), options.Comment.empty() ? nullptr : options.Comment.c_str()) !=
        ZIP_OK)
        return WriteFailure(target, "the archive could not be completed");

    using fs::perms;
    perms mode = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    if (options.Executable)
        mode |= perms::owner_exec | perms::group_exec | perms::others_exec;
    fs::permissions(temporary.Path(), mode, error);
    if (error)
        return WriteFailure(target, error.message());
    fs::rename(temporary.Path(), target, error);
    if (error)
        return WriteFailure(target, error.message());
    temporary.Keep();
    return Status::Ok();
}

}  // namespace kiv
