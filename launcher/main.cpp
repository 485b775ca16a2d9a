#include "launcher/RunSequence.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
    // Arguments, paths and texts are in the user's charset.
    kiv::InitProcessLocale();
    return kiv::RunLoader(argc, argv);
}
