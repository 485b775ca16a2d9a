// Placeholder until the real implementation lands; answers failure everywhere.
#include "install/FileAssociation.h"

void InstallFileAssociation() {}
void UninstallFileAssociation() {}
