// The usage screen as users see it, written out in full so that any change to it shows.
#pragma once

#include <string>

namespace kiv {

// The program's name goes in twice, in the usage line and in the -v entry, by plain joining, so
// blanks or a percent sign in it come through unchanged. Callers compare the result with UsageText
// byte for byte: a tab, a blank line or a letter changed in the screen has to be changed here as
// well.
inline std::string ExpectedUsage(const std::string& program) {
    return "\nUsage: " + program +
           " -[dliu] Archive [...] | -v | -h\n"
           "\n"
           "\t-d\tTurns debugging on.\n"
           "\n"
           "\t-l\tEnables the TCP listener which is disabled by default.\n"
           "\t\tThis is necessarry for some feature like satellite resouce\n"
           "\t\tassemblies.\n"
           "\n"
           "\t-i\tInstalles the loader to handle .kiv files.\n"
           "\t\t(When specifying -i with -d or -l the loader is installed\n"
           "\t\t with debug and/or listener support.)\n"
           "\n"
           "\t-u\tRemoves the handling of .kiv files.\n"
           "\n"
           "\t-v\tShows " +
           program +
           " version information.\n"
           "\n"
           "\t-h\tShows this help screen.\n"
           "\n"
           "\tArchive\tIs the filename of a KIV archive.\n"
           "\n"
           "\t[...]\tEverything following the archive name will be the\n"
           "\t\tcommand line for the application inside the archive.\n"
           "\n";
}

}  // namespace kiv
