#include "launcher/RunSequence.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
    // Arguments, paths and texts are in the user's charset.
    InitProcessLocale();
    return RunLoader(argc, argv);
}
