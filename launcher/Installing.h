// -i and -u as the user meets them: the loader's code group in the security policy and the .kiv
// file association change together or not at all, and the user learns the outcome once.
#pragma once

#include "core/LaunchSettings.h"
#include "launcher/CommandLine.h"

namespace kiv {

// -i: waits for the user's install lock, adds the code group (the policy is saved with a backup),
// then registers the association, which starts the loader with -d in debug mode and with -l when
// settings.ListenerEnabled. Shows "KIV Load installed" ("Info") when both are done. A failure on
// the way is shown once and leaves both as they were: a damaged or unwritable policy changes
// nothing; an association that cannot be registered puts the policy back. Answers Installed
// (exit code 10) after either, or Failed when the lock or the loader's own path cannot be had
// (reported; nothing changed). Main thread only.
Verdict InstallLoader(const LaunchSettingsRecord& settings);

// -u: the same for the removal: takes the code group out, then the association, and shows "KIV
// Loader uninstalled" ("Info"), also when nothing was installed. An association that cannot be
// removed puts the code group back. Answers Removed (exit code 11), or Failed when the lock
// cannot be had.
Verdict UninstallLoader(const LaunchSettingsRecord& settings);

}  // namespace kiv
