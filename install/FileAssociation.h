// The ".kiv" file association for the current user (freedesktop MIME type, desktop entry and
// default application).
#pragma once

// -i and -u: register or remove the association and tell the user in a message box.
void InstallFileAssociation();
void UninstallFileAssociation();
