// The ".kiv" file association for the current user (freedesktop MIME type, desktop entry and
// default application; on Windows the user's registry classes, see install/windows/).
//
// Files: a shared-mime-info package "$XDG_DATA_HOME/mime/packages/kiv-loader-<ext>.xml" that gives
// the glob "*.<ext>" the MIME type "application/x-<ext>"; a desktop entry
// "$XDG_DATA_HOME/applications/<programId>.desktop" that starts the program with the options and
// the file; and the default application of that MIME type in "$XDG_CONFIG_HOME/mimeapps.list".
// Every file is written in one step (see ReplaceFile), so none is ever left half-written. Main
// thread only.
#pragma once

#include <chrono>
#include <string>

#include "core/Status.h"

namespace kiv {

// How long -i or -u waits for another -i or -u of the same user to end. Far longer than either
// takes; one that is still at it after this long hangs (or waits for its box to be closed).
inline constexpr std::chrono::seconds kInstallLockWait{30};

// Serialises -i and -u of one user: waits until no other loader of the user is installing or
// removing, and keeps the others waiting until this process ends (the lock file is
// "<data home>/kiv-loader/install.lock"). Waits at most `wait`; a failure when another loader
// still holds the lock then, which names the lock file and the wait. When the lock cannot be had
// at all (no data home, say) the work goes on unserialised, reporting its own failures: no
// failure here.
Status LockInstallation(std::chrono::milliseconds wait = kInstallLockWait);

// The program identifier of the loader's association ("KIV.Loader.1").
inline constexpr char kProgramId[] = "KIV.Loader.1";

// "kiv" for ".kiv" or "kiv": the extension's bare name; empty when it is anything but letters,
// digits and "+-_." (it must stand in a glob, a MIME type, a file name and a registry key as it
// is).
std::string ExtensionName(const std::string& extension);

// Makes `programPath`, started with `options` (blank-separated, for example "-d -l "), the
// current user's handler of files ending in `extension` (a leading '.' is added when missing),
// then refreshes the desktop's MIME and application databases when their tools are installed.
// False when an argument cannot be expressed (an extension other than letters, digits and "+-_.",
// a program identifier with '/', blanks or ';', a path that is not UTF-8 text), the user's
// mimeapps.list is there but cannot be read (no regular file, larger than 16 MiB; nothing is
// written then) or a file cannot be written; the files written before the failing one then get
// back what they held (one that was not there goes again). On Windows a program key written before
// a failing extension key stays, named by no extension. A file that cannot be read or written is
// named in `error` (optional), with the reason.
bool RegisterFileType(const std::string& extension, const std::string& programId,
                      const std::string& programPath, const std::string& options,
                      std::string* error = nullptr);

// Removes what the extension's association names at this moment: the extension's MIME package
// first, then the applications named as the default of its MIME type (their desktop entries in
// the user's folder and their mentions in mimeapps.list); on Windows the extension's key, then the
// program identifier it names. Without the package (the extension's key) nothing is removed and
// that is success. False, with the file (key) and the reason in `error` (optional), when the
// package (key) cannot be removed: then nothing was removed and the association stands. What
// cannot be deleted after it stays, opening nothing, and is no failure.
bool UnregisterFileType(const std::string& extension, std::string* error = nullptr);

// The desktop entry's Exec value (escaped as it stands in the file) that starts `programPath` with
// `options` and the opened file: the path always quoted, so blanks, quotes, backslashes, '$', '`'
// and '%' reach the program unchanged.
std::string DesktopExecValue(const std::string& programPath, const std::string& options);

// Windows: the open command that the program identifier's "shell\open\command" holds, the path
// quoted, the options as given (blank-terminated) and the opened file as "%1":
// "\"<programPath>\" <options>\"%1\"".
std::string OpenCommandValue(const std::string& programPath, const std::string& options);

}  // namespace kiv
