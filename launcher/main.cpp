#include "launcher/RunSequence.h"
#include "platform/Console.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
    // Started with standard descriptors closed (as some service managers start programs), the
    // loader's own files would take their numbers and the program's console writes would land in
    // them. Nothing has been opened yet; there is nowhere to report a failure to.
    kiv::OpenClosedStandardDescriptors();
    // Arguments, paths and texts are in the user's charset.
    kiv::InitProcessLocale();
    return kiv::RunLoader(argc, argv);
}
