#include "pack/PackCommandLine.h"

#include <cstdlib>

namespace kiv {

namespace {

// Starts from a fresh PackArguments, so options gathered before the error do not reach the caller.
PackArguments Invalid(std::string error) {
    PackArguments result;
    result.Command = PackCommand::Invalid;
    result.Error = std::move(error);
    return result;
}

// Takes exactly one digit. "10", "-1" and the empty string are refused, and *level then keeps its
// old value.
bool ParseLevel(const std::string& text, int* level) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9')
        return false;
    *level = text[0] - '0';
    return true;
}

// The options of create that take no value.
struct FlagOption {
    const char* shortName;  // or null
    const char* longName;
    bool CreateOptions::*field;
};
constexpr FlagOption kFlagOptions[] = {
    {"-e", "--executable", &CreateOptions::Executable},
    {"-n", "--dry-run", &CreateOptions::DryRun},
    {nullptr, "--aot", &CreateOptions::Aot},
};

// The options of create that take a value ("-o FILE", "--output FILE" or "--output=FILE"), each
// with what takes it into the options: an error text when the value is not one it takes.
struct ValueOption {
    const char* shortName;
    const char* longName;
    std::string (*take)(CreateOptions& options, const std::string& value);
};
constexpr ValueOption kValueOptions[] = {
    {"-o", "--output",
     [](CreateOptions& o, const std::string& v) { return (o.Output = v, std::string()); }},
    {"-t", "--type",
     [](CreateOptions& o, const std::string& v) { return (o.Type = v, std::string()); }},
    {"-c", "--config",
     [](CreateOptions& o, const std::string& v) { return (o.Config = v, std::string()); }},
    {"-x", "--exclude",
     [](CreateOptions& o, const std::string& v) {
         return (o.Exclude.push_back(v), std::string());
     }},
    {"-l", "--level",
     [](CreateOptions& o, const std::string& v) {
         return ParseLevel(v, &o.Level) ? std::string()
                                        : "the compression level must be 0 to 9, not " + v;
     }},
    {"-w", "--working-folder",
     [](CreateOptions& o, const std::string& v) {
         if (v != "Archive" && v != "Caller")
             return "the working folder must be Archive or Caller, not " + v;
         o.WorkingFolder = v;
         return std::string();
     }},
};

template <typename Option, std::size_t N>
const Option* FindOption(const Option (&options)[N], const std::string& name) {
    for (const Option& option : options)
        if ((option.shortName && name == option.shortName) || name == option.longName)
            return &option;
    return nullptr;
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
        if (const FlagOption* flag = FindOption(kFlagOptions, arg)) {
            options.*(flag->field) = true;
            continue;
        }
        if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
            options.Level = arg[1] - '0';
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (const std::size_t equals = arg.find('=');
            arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        const ValueOption* option = FindOption(kValueOptions, name);
        if (!option)
            return Invalid("unknown option " + arg);
        if (!hasValue) {
            if (i + 1 >= args.size())
                return Invalid("option " + arg + " needs a value");
            value = args[++i];
        }
        if (const std::string error = option->take(options, value); !error.empty())
            return Invalid(error);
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
    // Help and version look at the first argument only; whatever follows is ignored.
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
        // The order of the tests matters: the size proves that args[1] exists, and the empty test
        // protects args[1][0]. A lone "-" passes as an archive name, while "-x" is taken for a
        // misplaced option.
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
