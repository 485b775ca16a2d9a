#include <gtest/gtest.h>

#include "config/Manifest.h"
#include "core/LaunchSettings.h"
#include "tests/config/ConfigTestSupport.h"

using namespace kiv;

namespace {

std::string Neutral(const std::string& name) {
    return name + ", Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
}

// One row of the table below: the first three fields set the case up, the rest are what the step
// must produce.
struct ManifestCase {
    const char* what;
    std::string archive;
    std::vector<ZipEntry> entries;
    std::string assemblyName;
    std::string typeName;
    std::string appConfig;
    // The name the step looked for, not the spelling found in the archive: an entry
    // "tools.KIV.manifest" is still reported as "Tools.kiv.manifest". With no manifest at all it
    // is "KIV.manifest", the last name tried.
    std::string manifestName;
    // The output line that comes before the three value traces, with its line feed.
    std::string firstTrace;
};

const std::string kWarning = "MFT Manifest: WARNING - No manifest found in archive!\n";

const char kDeclaresUtf16[] =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
    "<KIVLoader><Start Type=\"Enc.Type\"/></KIVLoader>\0<<garbage";

TEST(Manifest, ValuesAndTraces) {
    const ManifestCase cases[] = {
        {"no manifest: defaults from the archive name",
         "Tools.kiv",
         {{"Tools.dll", "MZ"}},
         Neutral("Tools"),
         "Tools.Program",
         "Tools.exe.config",
         "KIV.manifest",
         kWarning},
        {"Assembly only re-derives AppConfig",
         "Tools.kiv",
         {{"Tools.kiv.manifest", "<KIVLoader><Start Assembly=\"Shell\"/></KIVLoader>"}},
         Neutral("Shell"),
         "Tools.Program",
         "Shell.exe.config",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
        {"archive manifest wins over KIV.manifest",
         "Tools.kiv",
         {{"KIV.manifest", "<KIVLoader><Start Type=\"Wrong.Type\"/></KIVLoader>"},
          {"tools.KIV.manifest", "<KIVLoader><Start Type=\"Right.Type\"/></KIVLoader>"}},
         Neutral("Tools"),
         "Right.Type",
         "Tools.exe.config",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
        {"KIV.manifest as the fallback",
         "Tools.kiv",
         {{"KIV.manifest", "<KIVLoader><Start Type=\"A.B\" AppConfig=\"x.config\"/></KIVLoader>"}},
         Neutral("Tools"),
         "A.B",
         "x.config",
         "KIV.manifest",
         "MFT Manifest: KIV.manifest\n"},
        {"AppConfig attribute beats the assembly-derived name, whatever the attribute order",
         "Tools.kiv",
         {{"Tools.kiv.manifest",
           "<KIVLoader><Start AppConfig=\"app.cfg\" Assembly=\"Shell\"/></KIVLoader>"}},
         Neutral("Shell"),
         "Tools.Program",
         "app.cfg",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
        {"full display name taken apart and formatted again",
         "Tools.kiv",
         {{"Tools.kiv.manifest",
           "<KIVLoader><Start Assembly=\"Shell, Version=1.2, Culture=de, "
           "PublicKeyToken=0123456789abcdef\"/></KIVLoader>"}},
         "Shell, Version=1.2.0.0, Culture=de, PublicKeyToken=0123456789abcdef",
         "Tools.Program",
         "Shell.exe.config",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
        {"other root element: defaults stand",
         "Tools.kiv",
         {{"Tools.kiv.manifest", "<Loader><Start Assembly=\"Shell\" Type=\"S.A\"/></Loader>"}},
         Neutral("Tools"),
         "Tools.Program",
         "Tools.exe.config",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
        {"Start in a namespace: defaults stand",
         "Tools.kiv",
         {{"Tools.kiv.manifest",
           "<KIVLoader><Start xmlns=\"urn:x\" Assembly=\"Shell\"/></KIVLoader>"}},
         Neutral("Tools"),
         "Tools.Program",
         "Tools.exe.config",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
        {"several Start elements: each attribute from the first that has it",
         "Tools.kiv",
         {{"Tools.kiv.manifest",
           "<KIVLoader><Start Type=\"First.Type\"/><Start Assembly=\"Second\" "
           "Type=\"Second.Type\"/></KIVLoader>"}},
         Neutral("Second"),
         "First.Type",
         "Second.exe.config",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
        {"archive name without extension",
         "Tools",
         {{"Tools.manifest", "<KIVLoader><Start Type=\"T.P\"/></KIVLoader>"}},
         Neutral("Tools"),
         "T.P",
         "Tools.exe.config",
         "Tools.manifest",
         "MFT Manifest: Tools.manifest\n"},
        {"declared encoding has no effect; bytes after a zero byte are ignored",
         "Tools.kiv",
         {{"Tools.kiv.manifest", std::string(kDeclaresUtf16, sizeof kDeclaresUtf16 - 1)}},
         Neutral("Tools"),
         "Enc.Type",
         "Tools.exe.config",
         "Tools.kiv.manifest",
         "MFT Manifest: Tools.kiv.manifest\n"},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch;
        launch.UseArchive(c.archive, c.entries);
        StdoutCapture capture;
        const int result = launch.ProcessManifest();
        const std::string traces = capture.Text();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(launch.settings.AssemblyName, c.assemblyName);
        EXPECT_EQ(launch.settings.TypeName, c.typeName);
        EXPECT_EQ(launch.manifest.AppConfig, c.appConfig);
        EXPECT_EQ(launch.manifest.ManifestName, c.manifestName);
        EXPECT_EQ(traces, c.firstTrace + "MFT StartAssembly: " + c.assemblyName +
                              "\nMFT StartType: " + c.typeName + "\nMFT AppConfig: " + c.appConfig +
                              "\n");
    }
}

// The limit applies to the formatted display name, not to the name in the manifest. With 1100
// letters the cut falls inside the simple name, so the version, culture and token parts disappear
// entirely.
TEST(Manifest, CanonicalNameIsCutAt1023Characters) {
    LaunchFixture launch(false);
    const std::string longName(1100, 'N');
    launch.UseArchive("Tools.kiv", {{"Tools.kiv.manifest", "<KIVLoader><Start Assembly=\"" +
                                                               longName + "\"/></KIVLoader>"}});
    ASSERT_EQ(launch.ProcessManifest(), 0);
    EXPECT_EQ(launch.settings.AssemblyName, std::string(1023, 'N'));
    // Derived from the uncut name: 1100 letters plus the 11 of ".exe.config" make 1111 characters.
    EXPECT_EQ(launch.manifest.AppConfig, longName + ".exe.config");
}

TEST(Manifest, UnparsableManifestStopsWithTheComReport) {
    const char* const manifests[] = {"", "   \n", "<KIVLoader><Start Assembly=\"x\">",
                                     "not xml at all"};
    for (const char* manifest : manifests) {
        SCOPED_TRACE(std::string("manifest \"") + manifest + "\"");
        LaunchFixture launch;
        launch.UseArchive("T.kiv", {{"T.kiv.manifest", manifest}});
        StdoutCapture capture;
        const int result = launch.ProcessManifest();
        const std::string out = capture.Text();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out.rfind("MFT Manifest: T.kiv.manifest\n", 0), 0u) << out;
        EXPECT_NE(out.find(Reported("COM Exception while parsing manifest (T.kiv.manifest) XML  ")),
                  std::string::npos)
            << out;
        // The parser's reason follows the system's text; the code would only repeat it.
        EXPECT_EQ(out.find("0x80004003"), std::string::npos) << out;
        const std::size_t reason = out.find("XML  ");
        ASSERT_NE(reason, std::string::npos) << out;
        EXPECT_NE(out[reason + 5], '\n') << out;
        EXPECT_EQ(out.find("MFT StartAssembly"), std::string::npos) << out;
        EXPECT_EQ(launch.settings.AssemblyName, "T");  // the canonical rewrite was skipped
    }
}

// A damaged manifest must not be treated as a missing one, or the launch would go on with the
// wrong program. In the first case an intact KIV.manifest lies beside the damaged entry and must
// not be used.
TEST(Manifest, AManifestThatCannotBeReadStopsTheLaunchInsteadOfTheDefaults) {
    const struct {
        const char* what;
        std::vector<ZipEntry> entries;
        // Text whose first letter UseArchive alters. "Own.Type" turns into "own.Type", which
        // leaves the XML well formed, so only the checksum can stop the step.
        std::string damage;
        std::string entry;
    } cases[] = {
        {"the archive's own manifest, with KIV.manifest beside it",
         {{"T.kiv.manifest", "<KIVLoader><Start Type=\"Own.Type\"/></KIVLoader>", false},
          {"KIV.manifest", "<KIVLoader><Start Type=\"Fallback.Type\"/></KIVLoader>", false}},
         "Own.Type",
         "T.kiv.manifest"},
        {"the fallback manifest",
         {{"KIV.manifest", "<KIVLoader><Start Type=\"Fallback.Type\"/></KIVLoader>", false}},
         "Fallback.Type",
         "KIV.manifest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchFixture launch;
        launch.UseArchive("T.kiv", c.entries, c.damage);
        StdoutCapture capture;
        EXPECT_EQ(launch.ProcessManifest(), 1);
        const std::string out = capture.Text();
        EXPECT_NE(out.find(Reported("Unable to read the archive entry \"" + c.entry + "\"")),
                  std::string::npos)
            << out;
        // The value traces come after a successful read, so their absence shows that no defaults
        // were put in place of the unreadable manifest.
        EXPECT_EQ(out.find("MFT StartAssembly"), std::string::npos) << out;
    }
}

TEST(Manifest, AManifestBeyondItsLimitIsReportedBeforeItIsRead) {
    LaunchFixture launch;
    // Well-formed XML that exceeds the limit by the 23 characters of its two tags, so size is the
    // only ground for refusing it.
    const std::string huge = "<KIVLoader>" + std::string(kMaxManifestSize, ' ') + "</KIVLoader>";
    launch.UseArchive("T.kiv", {{"T.kiv.manifest", huge}});
    StdoutCapture capture;
    EXPECT_EQ(launch.ProcessManifest(), 1);
    const std::string out = capture.Text();
    EXPECT_NE(out.find(Reported("Manifest (T.kiv.manifest) is larger than the limit of " +
                                std::to_string(kMaxManifestSize) + " bytes")),
              std::string::npos)
        << out;
}

// The value must match exactly: "caller" checks case and "Callers" a mere prefix match. An empty
// attribute is an error, whereas a missing one means the same as "Archive".
TEST(Manifest, WorkingFolderAttribute) {
    const struct {
        const char* attribute;  // null: none
        int result;
        bool keepCallerFolder;
    } cases[] = {
        {nullptr, 0, false}, {"Archive", 0, false}, {"Caller", 0, true}, {"caller", 1, false},
        {"", 1, false},      {"Callers", 1, false}, {"/tmp", 1, false},
    };
    for (const auto& c : cases) {
        // A null attribute must not reach std::string, so that row gets a Start element without
        // the attribute.
        const std::string start =
            c.attribute ? std::string("<Start WorkingFolder=\"") + c.attribute + "\"/>"
                        : "<Start/>";
        SCOPED_TRACE(start);
        LaunchFixture launch;
        launch.UseArchive("T.kiv", {{"T.kiv.manifest", "<KIVLoader>" + start + "</KIVLoader>"}});
        launch.settings.KeepCallerFolder = true;  // a value left from before never counts
        StdoutCapture capture;
        EXPECT_EQ(launch.ProcessManifest(), c.result);
        const std::string out = capture.Text();
        // Checked for the failing rows too: the flag has to be cleared even when the value is
        // rejected.
        EXPECT_EQ(launch.settings.KeepCallerFolder, c.keepCallerFolder);
        if (c.result != 0) {
            // Rows with an error have a non-null attribute, so it can be appended here. The
            // message ends in a line feed, so Reported adds a tab after it and the search covers
            // that tab as well.
            EXPECT_NE(
                out.find(Reported(std::string("Manifest (T.kiv.manifest): WorkingFolder \"") +
                                  c.attribute + "\" is neither \"Archive\" nor \"Caller\"\n")),
                std::string::npos)
                << out;
        }
    }
}

}  // namespace
