/*
 * Defines one launch settings record whose fields start at their defaults.
 */
#include "core/LaunchSettings.h"

LaunchSettingsRecord LaunchSettings;
