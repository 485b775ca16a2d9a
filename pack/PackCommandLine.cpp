#include "pack/PackCommandLine.h"

#include <cstdlib>

namespace kiv {

namespace {

PackArguments Invalid(std::string error) {
    PackArguments result;
    result.Command = PackCommand::Invalid;
    result.Error = std::move(error);
    return result;
}

bool ParseLevel(const std::string& text, int* level) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9')
        return false;
    *level = text[0] - '0';
    return true;
}

PackArguments ParseCreate(const std::vector<std::string>& args) {
    PackArguments result;
    result.Command = PackCommand::Create;
    CreateOptions& options = result.Create;
    std::vector<std::string> positional;
    bool optionsEnd = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "-e" || arg == "--executable") {
            options.Executable = true;
            continue;
        }
        if (arg == "-n" || arg == "--dry-run") {
            options.DryRun = true;
            continue;
        }
        if (arg == "--aot") {
            options.Aot = true;
            continue;
        }
        if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
            options.Level = arg[1] - '0';
            continue;
        }
        // Options with a value: "-o FILE", "--output FILE" or "--output=FILE".
        std::string name = arg, value;
        bool hasValue = false;
        if (const std::size_t equals = arg.find('=');
            arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        const bool takesValue = name == "-o" || name == "--output" || name == "-t" ||
                                name == "--type" || name == "-c" || name == "--config" ||
                                name == "-x" || name == "--exclude" || name == "-l" ||
                                name == "--level" || name == "-w" || name == "--working-folder";
        if (!takesValue)
            return Invalid("unknown option " + arg);
        if (!hasValue) {
            if (i + 1 >= args.size())
                return Invalid("option " + arg + " needs a value");
            value = args[++i];
        }
        if (name == "-o" || name == "--output")
            options.Output = value;
        else if (name == "-t" || name == "--type")
            options.Type = value;
        else if (name == "-c" || name == "--config")
            options.Config = value;
        else if (name == "-x" || name == "--exclude")
            options.Exclude.push_back(value);
        else if (name == "-w" || name == "--working-folder") {
            if (value != "Archive" && value != "Caller")
                return Invalid("the working folder must be Archive or Caller, not " + value);
            options.WorkingFolder = value;
        } else if (!ParseLevel(value, &options.Level))
            return Invalid("the compression level must be 0 to 9, not " + value);
        if (value.empty())
            return Invalid("option " + name + " needs a value");
    }
    if (positional.empty())
        return Invalid("create needs the program to pack");
    if (options.Output.empty())
        return Invalid("create needs the archive to write (-o Tool.kiv)");
    options.Program = positional.front();
    options.Paths.assign(positional.begin() + 1, positional.end());
    return result;
}

}  // namespace

PackArguments ParsePackArguments(const std::vector<std::string>& args) {
    if (args.empty())
        return Invalid("no command given");
    const std::string& command = args.front();
    if (command == "-h" || command == "--help" || command == "help") {
        PackArguments result;
        result.Command = PackCommand::Help;
        return result;
    }
    if (command == "--version") {
        PackArguments result;
        result.Command = PackCommand::Version;
        return result;
    }
    if (command == "create")
        return ParseCreate(args);
    if (command == "list" || command == "verify") {
        if (args.size() != 2 || args[1].empty() || (args[1][0] == '-' && args[1] != "-"))
            return Invalid(command + " takes exactly one archive");
        PackArguments result;
        result.Command = command == "list" ? PackCommand::List : PackCommand::Verify;
        result.Archive = args[1];
        return result;
    }
    return Invalid("unknown command " + command);
}

std::string PackUsage() {
    return "Usage:\n"
           "  kivpack create [options] Program.exe [path...] -o Tool.kiv\n"
           "  kivpack list Tool.kiv\n"
           "  kivpack verify Tool.kiv\n"
           "  kivpack -h | --help | --version\n"
           "\n"
           "create packs the program's folder as the program sees it (every file below it, where\n"
           "it lies, but the framework's own), its configuration (Program.exe.config beside it),\n"
           "the assemblies it references that the framework lacks (a copy in the program's folder\n"
           "comes first), their satellite assemblies and .config files, and the files and\n"
           "folders named after it, and writes the manifest. A program in a shared folder (the\n"
           "framework's, /usr/bin, /usr/lib/cli, ...) packs only what it references.\n"
           "  -o, --output FILE     the archive to write (its manifest is KIV.manifest, so it\n"
           "                        keeps working when renamed)\n"
           "  -t, --type NAME       the type whose Main the loader runs (default: the entry "
           "point's)\n"
           "  -c, --config FILE     the configuration to pack instead of Program.exe.config\n"
           "  -x, --exclude ENTRY   leave out an entry, or a folder of entries (repeatable)\n"
           "  -l, --level N, -N     compression level 0 (stored) to 9 (default 9)\n"
           "  -w, --working-folder Archive|Caller\n"
           "                        where the program runs: the folder the loader was started\n"
           "                        in (Caller, the default, as under mono) or the archive's\n"
           "  -e, --executable      start the archive with #!/usr/bin/env kivloader and make it\n"
           "                        executable, so that ./Tool.kiv runs it\n"
           "  -n, --dry-run         show what would go in, where from, and what is left out and\n"
           "                        why; write nothing\n"
           "      --aot             store each assembly's ahead-of-time code beside it\n"
           "                        (<entry>.so, compiled by the runtime the loader binds), which\n"
           "                        the runtime uses instead of compiling the code at start\n"
           "Entries and time stamps are fixed (SOURCE_DATE_EPOCH when set): the same input gives\n"
           "the same archive.\n"
           "\n"
           "list shows the manifest's values, every entry, and what create left out and why;\n"
           "verify checks what a launch needs without running the program (every reference\n"
           "loads, every library map's native library is found), one line per finding.\n"
           "\n"
           "Exit codes: 0 done (verify: nothing wrong), 1 bad input or a problem found, 2 usage\n"
           "error.\n";
}

}  // namespace kiv
