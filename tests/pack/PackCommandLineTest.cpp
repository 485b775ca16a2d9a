#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/PackCommandLine.h"

using namespace kiv;

namespace {

// The rows fill these fields by position, so a new field belongs at the end with a default, as
// dryRun has; rows that stop earlier then still hold. Put in the middle, it would shift the values
// that follow it.
struct CommandCase {
    std::vector<std::string> args;
    PackCommand command;
    std::string program;  // create: the program, else the archive
    std::string output;
    std::vector<std::string> paths;
    // Also the level expected from a command line that names none.
    int level = 9;
    bool executable = false;
    std::string type;
    std::string config;
    std::vector<std::string> exclude;
    bool dryRun = false;
};

// Brackets keep arguments apart in the trace: create and -o give [create][-o], and an empty
// argument shows as [].
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args)
        text += "[" + arg + "]";
    return text;
}

TEST(PackCommandLine, ReadsEveryCommand) {
    // The create rows fix the rules for reading arguments. Options may stand before or after the
    // program; the first bare word is the program and later ones are extra paths. A value may
    // follow its option or be joined with =, and -3 means the same as --level 3. -x and --exclude
    // add to one list in the order given. After -- a word with a leading dash is taken as a name,
    // so -odd.exe becomes the program.
    const CommandCase cases[] = {
        {{"-h"}, PackCommand::Help, "", "", {}, 9, false, "", "", {}},
        {{"--help"}, PackCommand::Help, "", "", {}, 9, false, "", "", {}},
        {{"--version"}, PackCommand::Version, "", "", {}, 9, false, "", "", {}},
        {{"list", "Tool.kiv"}, PackCommand::List, "Tool.kiv", "", {}, 9, false, "", "", {}},
        {{"verify", "a/Tool.kiv"}, PackCommand::Verify, "a/Tool.kiv", "", {}, 9, false, "", "", {}},
        {{"create", "Tool.exe", "-o", "Tool.kiv"},
         PackCommand::Create,
         "Tool.exe",
         "Tool.kiv",
         {},
         9,
         false,
         "",
         "",
         {}},
        {{"create", "-o", "T.kiv", "Tool.exe", "data", "x.txt"},
         PackCommand::Create,
         "Tool.exe",
         "T.kiv",
         {"data", "x.txt"},
         9,
         false,
         "",
         "",
         {}},
        {{"create", "--output=T.kiv", "-3", "-e", "Tool.exe"},
         PackCommand::Create,
         "Tool.exe",
         "T.kiv",
         {},
         3,
         true,
         "",
         "",
         {}},
        {{"create", "Tool.exe", "--level", "0", "--executable", "-o", "T.kiv"},
         PackCommand::Create,
         "Tool.exe",
         "T.kiv",
         {},
         0,
         true,
         "",
         "",
         {}},
        {{"create", "Tool.exe", "-t", "Ns.Main", "-c", "other.config", "-x", "lib/a.dll",
          "--exclude=doc", "-o", "T.kiv"},
         PackCommand::Create,
         "Tool.exe",
         "T.kiv",
         {},
         9,
         false,
         "Ns.Main",
         "other.config",
         {"lib/a.dll", "doc"}},
        {{"create", "-n", "Tool.exe", "-o", "T.kiv"},
         PackCommand::Create,
         "Tool.exe",
         "T.kiv",
         {},
         9,
         false,
         "",
         "",
         {},
         true},
        {{"create", "Tool.exe", "--dry-run", "-o", "T.kiv"},
         PackCommand::Create,
         "Tool.exe",
         "T.kiv",
         {},
         9,
         false,
         "",
         "",
         {},
         true},
        {{"create", "-o", "T.kiv", "--", "-odd.exe"},
         PackCommand::Create,
         "-odd.exe",
         "T.kiv",
         {},
         9,
         false,
         "",
         "",
         {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const PackArguments parsed = ParsePackArguments(c.args);
        ASSERT_EQ(parsed.Command, c.command) << parsed.Error;
        if (c.command == PackCommand::Create) {
            EXPECT_EQ(parsed.Create.Program, c.program);
            EXPECT_EQ(parsed.Create.Output, c.output);
            EXPECT_EQ(parsed.Create.Paths, c.paths);
            EXPECT_EQ(parsed.Create.Level, c.level);
            EXPECT_EQ(parsed.Create.Executable, c.executable);
            EXPECT_EQ(parsed.Create.Type, c.type);
            EXPECT_EQ(parsed.Create.Config, c.config);
            EXPECT_EQ(parsed.Create.Exclude, c.exclude);
            EXPECT_EQ(parsed.Create.DryRun, c.dryRun);
        } else if (c.command == PackCommand::List || c.command == PackCommand::Verify) {
            EXPECT_EQ(parsed.Archive, c.program);
        }
    }
}

TEST(PackCommandLine, ReadsTheWorkingFolder) {
    const struct {
        std::vector<std::string> args;
        std::string workingFolder;
    } cases[] = {
        {{"create", "Tool.exe", "-o", "T.kiv"}, "Caller"},
        {{"create", "Tool.exe", "-w", "Archive", "-o", "T.kiv"}, "Archive"},
        {{"create", "Tool.exe", "--working-folder=Archive", "-o", "T.kiv"}, "Archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const PackArguments parsed = ParsePackArguments(c.args);
        ASSERT_EQ(parsed.Command, PackCommand::Create) << parsed.Error;
        EXPECT_EQ(parsed.Create.WorkingFolder, c.workingFolder);
    }
}

TEST(PackCommandLine, ReadsTheAotOption) {
    const struct {
        std::vector<std::string> args;
        bool aot;
    } cases[] = {
        {{"create", "Tool.exe", "-o", "T.kiv"}, false},
        {{"create", "--aot", "Tool.exe", "-o", "T.kiv"}, true},
        {{"create", "Tool.exe", "-o", "T.kiv", "-n", "--aot"}, true},
        {{"create", "-o", "T.kiv", "--", "--aot"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const PackArguments parsed = ParsePackArguments(c.args);
        ASSERT_EQ(parsed.Command, PackCommand::Create) << parsed.Error;
        EXPECT_EQ(parsed.Create.Aot, c.aot);
    }
}

TEST(PackCommandLine, RefusesWhatItDoesNotUnderstand) {
    // Some rows could be answered in more than one way and fix which message is given. verify
    // --deep is told about the missing archive, not about the option. With --output= the value is
    // empty and T.kiv after it is not taken instead. The working folder's name must match in case,
    // so caller is refused.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "no command given"},
        {{"pack", "Tool.exe"}, "unknown command pack"},
        {{"list"}, "list takes exactly one archive"},
        {{"verify", "a.kiv", "b.kiv"}, "verify takes exactly one archive"},
        {{"verify", "--deep"}, "verify takes exactly one archive"},
        {{"create", "-o", "T.kiv"}, "create needs the program to pack"},
        {{"create", "Tool.exe"}, "create needs the archive to write (-o Tool.kiv)"},
        {{"create", "Tool.exe", "-o"}, "option -o needs a value"},
        {{"create", "Tool.exe", "-o", "T.kiv", "--level", "10"},
         "the compression level must be 0 to 9, not 10"},
        {{"create", "Tool.exe", "-o", "T.kiv", "--fast"}, "unknown option --fast"},
        {{"create", "Tool.exe", "-o", "T.kiv", "-w", "caller"},
         "the working folder must be Archive or Caller, not caller"},
        {{"create", "Tool.exe", "--output=", "T.kiv"}, "option --output needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const PackArguments parsed = ParsePackArguments(c.args);
        EXPECT_EQ(parsed.Command, PackCommand::Invalid);
        EXPECT_EQ(parsed.Error, c.error);
    }
}

}  // namespace
