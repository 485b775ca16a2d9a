// The runtime's answers that the packer rests on: identities, references, entry points, the method
// the loader would run on a type, and what the installed framework provides.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/pack/PackFixture.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// Reads the file itself and hands the reader its bytes; the path goes along and turns up in the
// message about bytes that are not an assembly. Without a status pointer a failed read fails the
// test here. With one the check is left to the caller, and the returned facts mean something only
// if that status is OK.
AssemblyFacts ReadFacts(const std::string& path, Status* status = nullptr) {
    const std::string bytes = ReadFile(path);
    AssemblyFacts facts;
    const Status result = SharedReader().ReadFacts(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), path, &facts);
    if (status)
        *status = result;
    else
        EXPECT_TRUE(result.IsOk()) << result.Message();
    return facts;
}

TEST(AssemblyReader, ReadsIdentityReferencesAndEntryPoint) {
    const AssemblyFacts facts = ReadFacts(Fixture().Program);
    EXPECT_EQ(facts.Identity, kToolIdentity);
    // Looked up rather than compared as a whole list, so the order of the references and further
    // ones do not matter.
    EXPECT_NE(std::find(facts.References.begin(), facts.References.end(), kUtilIdentity),
              facts.References.end());
    EXPECT_NE(
        std::find(facts.References.begin(), facts.References.end(),
                  "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"),
        facts.References.end());
    ASSERT_TRUE(facts.HasEntryPoint);
    EXPECT_EQ(facts.EntryMethodName, "Main");
    EXPECT_EQ(facts.EntryStart.TypeName, "Tools.Program");
    EXPECT_EQ(facts.EntryStart.State, StartMethodState::Runnable);
    // The entry point and the method the loader would run on its type are separate answers; for
    // this program they are the same Main.
    EXPECT_TRUE(facts.EntryIsStartMethod);
}

TEST(AssemblyReader, LibraryHasNoEntryPointAndTextIsNoAssembly) {
    EXPECT_FALSE(ReadFacts(Fixture().Library).HasEntryPoint);
    EXPECT_EQ(ReadFacts(Fixture().Util).Identity, kUtilIdentity);
    Status status = Status::Ok();
    // The failure is wanted here, so the status is passed to keep the helper from reporting it.
    ReadFacts(Fixture().NotAnAssembly, &status);
    EXPECT_FALSE(status.IsOk());
    EXPECT_NE(status.Message().find(Fixture().NotAnAssembly + " is not an assembly"),
              std::string::npos)
        << status.Message();
}

TEST(AssemblyReader, ChoosesTheMainTheLoaderRuns) {
    // A type is found whatever its case, and the answer carries the declared spelling:
    // tools.PROGRAM gives Tools.Program. The namespace is required, so Program alone finds no
    // type, and a nested type is written with a plus sign. A type that is not found comes back
    // under the name asked for. NotRunnable means there is a static Main with parameters the
    // loader cannot supply, NoMain that no static Main is declared.
    const struct {
        const char* type;
        StartMethodState state;
        const char* typeName;
        const char* signature;
    } cases[] = {
        {"Tools.Program", StartMethodState::Runnable, "Tools.Program",
         "public static Main(string[])"},
        {"tools.PROGRAM", StartMethodState::Runnable, "Tools.Program",
         "public static Main(string[])"},
        {"Tools.NoArgs", StartMethodState::Runnable, "Tools.NoArgs", "non-public static Main()"},
        {"Tools.Several", StartMethodState::Runnable, "Tools.Several",
         "public static Main(string[])"},
        {"Tools.Hidden", StartMethodState::Runnable, "Tools.Hidden",
         "non-public static Main(string[])"},
        {"Tools.Outer+Inner", StartMethodState::Runnable, "Tools.Outer+Inner",
         "non-public static Main()"},
        {"Tools.BadMain", StartMethodState::NotRunnable, "Tools.BadMain", ""},
        {"Tools.Instance", StartMethodState::NoMain, "Tools.Instance", ""},
        {"Tools.NoMain", StartMethodState::NoMain, "Tools.NoMain", ""},
        {"Tools.Missing", StartMethodState::NoType, "Tools.Missing", ""},
        {"Program", StartMethodState::NoType, "Program", ""},
    };
    const std::string bytes = ReadFile(Fixture().Program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        StartMethod method;
        ASSERT_TRUE(SharedReader()
                        .FindStartMethod(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size(), "Tool.exe", c.type, &method)
                        .IsOk());
        EXPECT_EQ(method.State, c.state) << method.Reason;
        EXPECT_EQ(method.TypeName, c.typeName);
        EXPECT_EQ(method.Signature, c.signature);
        // A reason is given exactly when the method cannot be run.
        EXPECT_EQ(method.Reason.empty(), c.state == StartMethodState::Runnable) << method.Reason;
    }
}

TEST(AssemblyReader, FindsWhatTheFrameworkProvides) {
    // The last two rows must not be found: kUtilIdentity is the program's own library, and the
    // other differs from the first row just in its public key token, so a matching name and
    // version are not enough.
    const struct {
        const char* identity;
        bool found;
        const char* loaded;
    } cases[] = {
        {"System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", true,
         "System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"},
        // The runtime maps older framework versions to its own.
        {"System, Version=2.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", true,
         "System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"},
        {"System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", true,
         "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"},
        {kUtilIdentity, false, ""},
        {"System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        FrameworkAssembly found;
        EXPECT_EQ(SharedReader().FindInFramework(c.identity, &found), c.found);
        // Where nothing is found, loaded is empty, so the result must have been left without an
        // identity.
        EXPECT_EQ(found.Identity, c.loaded);
        if (c.found) {
            EXPECT_EQ(found.Path.rfind("/usr/lib/mono/", 0), 0u) << found.Path;
        }
    }
}

}  // namespace
