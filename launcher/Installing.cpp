#include "launcher/Installing.h"

#include <string>

#include "core/Diagnostics.h"
#include "core/ProcessState.h"
#include "install/FileAssociation.h"
#include "install/SecurityPolicy.h"
#include "platform/Dialogs.h"
#include "platform/Programs.h"

namespace kiv {

namespace {

// The association's failure and, when the policy could not be put back, that too: the user then
// has to know that the two disagree.
void ShowAssociationFailure(const char* what, const std::string& error, const Status& undone) {
    std::string text = what;
    if (!error.empty())
        text += "\n" + error;
    if (!undone.IsOk())
        text += "\n" + undone.Message();
    Dialogs::Current().MessageBox(text, "Error", BoxIcon::Error);
}

// The policy's part: whether it now holds what `mode` asks for; a failure is reported, and then
// the policy is as it was.
bool ChangePolicy(PolicyMode mode, const LaunchSettingsRecord& settings, PolicyChange* change) {
    const Status changed =
        UpdateSecurityPolicy(mode, settings.ProgramFileName, &SystemLocalTime, change);
    if (!changed.IsOk())
        ReportFailure(changed);
    return changed.IsOk();
}

}  // namespace

Verdict InstallLoader(const LaunchSettingsRecord& settings) {
    // The association and the code group change together: another loader's -i or -u must not
    // come in between (the lock goes with this process).
    if (Status locked = LockInstallation(); !locked.IsOk())
        return AfterReport(ReportFailure(locked));
    std::string programPath;
    if (!GetModuleFileName(&programPath))
        return AfterReport(ReportError(E_FAIL, "GetModuleFileName"));

    PolicyChange change;
    if (!ChangePolicy(PolicyMode::Add, settings, &change))
        return Verdict::Installed;
    const std::string options =
        std::string(ProcessState.isDebug ? "-d " : "") + (settings.ListenerEnabled ? "-l " : "");
    std::string error;
    if (!RegisterFileType(".kiv", kProgramId, programPath, options, &error)) {
        ShowAssociationFailure("Unable to install KIV Loader", error, UndoPolicyChange(change));
        return Verdict::Installed;
    }
    // Spelled as the system's own text is; keep it.
    std::string text = "KIV Load installed ";
    if (ProcessState.isDebug)
        text += "\n(with Debugging turned on)";
    Dialogs::Current().MessageBox(text, "Info", BoxIcon::Information);
    return Verdict::Installed;
}

Verdict UninstallLoader(const LaunchSettingsRecord& settings) {
    if (Status locked = LockInstallation(); !locked.IsOk())
        return AfterReport(ReportFailure(locked));
    PolicyChange change;
    if (!ChangePolicy(PolicyMode::Remove, settings, &change))
        return Verdict::Removed;
    std::string error;
    if (!UnregisterFileType(".kiv", &error)) {
        ShowAssociationFailure("Unable to uninstall KIV Loader", error, UndoPolicyChange(change));
        return Verdict::Removed;
    }
    Dialogs::Current().MessageBox("KIV Loader uninstalled", "Info", BoxIcon::Information);
    return Verdict::Removed;
}

}  // namespace kiv
