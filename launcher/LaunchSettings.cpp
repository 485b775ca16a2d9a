/*
 * Defines the global LaunchSettings record, which lives until the process ends.
 */
#include "launcher/LaunchSettings.h"

LaunchSettingsRecord LaunchSettings;
