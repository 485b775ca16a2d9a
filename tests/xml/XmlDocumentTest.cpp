/*
 * Exercises XmlDocument and XmlNode through their public calls: loading, XPath selection,
 * namespaces, whitespace, editing and saving. Most tests parse a small text with Parse, or take a
 * bare document from NewDocument when the load itself is under test, and then compare node names,
 * texts or the serialised document. Expected errors go through CodeOf, which turns a raised
 * ComError into its result code and description. Tests with several inputs run through a table of
 * cases, with SCOPED_TRACE naming the row that fails. Tests that touch the disk work in a TempDir
 * of their own, so they share no state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "config/XmlDocument.h"
#include "platform/ComError.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

using namespace kiv;

namespace {

// How the system words a failure: the POSIX text, or on Windows the system's message for its error
// `windowsCode` without the closing period.
std::string SystemReason(const char* posixText, int windowsCode) {
#ifdef _WIN32
    (void)posixText;
    std::string text = std::system_category().message(windowsCode);
    // Several characters may have to go, as in a message ending in a period and a line break. What
    // remains is searched for inside a longer description, where such an ending need not occur.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
#else
    (void)windowsCode;
    return posixText;
#endif
}

std::unique_ptr<XmlDocument> NewDocument() {
    std::unique_ptr<XmlDocument> doc;
    // EXPECT and not ASSERT: GoogleTest's ASSERT macros return without a value and so cannot stand
    // in a function that returns one. The same holds for Parse, which hands back its document even
    // when the load failed.
    EXPECT_EQ(XmlDocument::Create(&doc), S_OK);
    return doc;
}

std::unique_ptr<XmlDocument> Parse(std::u16string_view text, bool preserveWhiteSpace = true) {
    auto doc = NewDocument();
    // Set before LoadXml so that it already holds for this load.
    doc->SetPreserveWhiteSpace(preserveWhiteSpace);
    EXPECT_TRUE(doc->LoadXml(text));
    return doc;
}

// ASCII passes through and any other code unit becomes its decimal number in a visible mark, so
// this is a readable form for messages and comparisons, not real UTF-8: U+00E9 gives <U+233>. A
// character outside the 16-bit range gives two marks, one for each surrogate.
std::string Utf8(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "<U+" + std::to_string(c) + ">";
        }
    }
    return out;
}

// The result code of what `action` raises, or S_OK when it raises nothing.
HRESULT CodeOf(const std::function<void()>& action, std::string* description = nullptr) {
    // Another type of exception is not caught here and fails the test through GoogleTest.
    // `description` is written only when a ComError arrives, so a string used for two calls keeps
    // the first text if the second raises nothing.
    try {
        action();
    } catch (const ComError& e) {
        if (description)
            *description = e.Description();
        return e.Code();
    }
    return S_OK;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The name KIVLoader occurs twice under All_Code: first as a grandchild without a Description,
// then as a direct child with one. A search that goes too deep would meet the wrong one first. The
// two PolicyLevel elements likewise tell a first match from a second.
const char16_t kPolicy[] =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    u"<configuration>\n"
    u"  <mscorlib><security><policy>\n"
    u"    <PolicyLevel version=\"1\">\n"
    u"      <CodeGroup class=\"UnionCodeGroup\" Name=\"All_Code\">\n"
    u"        <CodeGroup Name=\"My_Computer_Zone\"><CodeGroup Name=\"KIVLoader\"/></CodeGroup>\n"
    u"        <CodeGroup Name=\"Other\" Description=\"second\"/>\n"
    u"        <CodeGroup Name=\"KIVLoader\" Description=\"direct\"/>\n"
    u"      </CodeGroup>\n"
    u"    </PolicyLevel>\n"
    u"    <PolicyLevel version=\"2\"/>\n"
    u"  </policy></security></mscorlib>\n"
    u"</configuration>\n";

TEST(XmlDocument, SelectSingleNodeFindsTheFirstMatchInDocumentOrder) {
    auto doc = Parse(kPolicy);
    XmlNode root = doc->DocumentElement();
    XmlNode allCode = root.SelectSingleNode(
        u"/configuration/mscorlib/security/policy/PolicyLevel/CodeGroup[@Name='All_Code']");
    // The rows below copy this node as their starting point, so the test stops here if it is
    // absent.
    ASSERT_TRUE(allCode);
    struct Case {
        XmlNode from;
        std::u16string xpath;
        std::u16string expectedName;  // empty: no match
        std::u16string expectedText;
    } cases[] = {
        {root, u"/configuration/mscorlib/security/policy/PolicyLevel/@version", u"version", u"1"},
        {root, u"//PolicyLevel[2]/@version", u"version", u"2"},
        {root, u"mscorlib/security/policy/PolicyLevel", u"PolicyLevel", u""},
        // Relative to All_Code only direct children count.
        {allCode, u"CodeGroup[@Name='KIVLoader']/@Description", u"Description", u"direct"},
        {allCode, u"CodeGroup[@Name='Other'] | CodeGroup[@Name='My_Computer_Zone']", u"CodeGroup",
         u""},
        {allCode, u"CodeGroup[@Name='Missing']", u"", u""},
        {allCode, u"IMembershipCondition", u"", u""},
        {allCode, u"/", u"#document", u""},
        {allCode, u"@class", u"class", u"UnionCodeGroup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.xpath));
        XmlNode found = c.from.SelectSingleNode(c.xpath);
        if (c.expectedName.empty()) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(Utf8(found.NodeName()), Utf8(c.expectedName));
        // An empty expectedText means that the row makes no statement about the text, not that the
        // text must be empty: the PolicyLevel found above contains layout whitespace.
        if (!c.expectedText.empty()) {
            EXPECT_EQ(Utf8(found.Text()), Utf8(c.expectedText));
        }
    }
    // The union's first node in document order is My_Computer_Zone, although named second.
    EXPECT_EQ(Utf8(allCode.SelectSingleNode(u"CodeGroup[@Name='Other'] | CodeGroup[1]")
                       .GetAttribute(u"Name")
                       .Text()),
              "My_Computer_Zone");
}

// The same expression is evaluated twice, before and after its prefix is declared on the document.
// The node taken before the change is used again afterwards, so the new property must reach nodes
// already handed out.
TEST(XmlDocument, SelectionNamespacesGivePrefixesToXPath) {
    auto doc = Parse(
        u"<configuration><runtime>"
        u"<assemblyBinding xmlns=\"urn:schemas-microsoft-com:asm.v1\">"
        u"<probing privatePath=\"bin;lib\"/></assemblyBinding></runtime></configuration>");
    XmlNode root = doc->DocumentElement();
    const std::u16string xpath = u"runtime/asm:assemblyBinding/asm:probing/@privatePath";

    std::string description;
    EXPECT_EQ(CodeOf([&] { root.SelectSingleNode(xpath); }, &description), E_FAIL)
        << "an undeclared prefix is an error";
    EXPECT_NE(description, "");

    doc->SetProperty(u"SelectionLanguage", u"XPath");
    // The value mixes both kinds of quotes and has two spaces between the declarations; both have
    // to be accepted.
    doc->SetProperty(u"SelectionNamespaces",
                     u"xmlns:asm='urn:schemas-microsoft-com:asm.v1'  xmlns:x=\"urn:other\"");
    XmlNode path = root.SelectSingleNode(xpath);
    ASSERT_TRUE(path);
    EXPECT_EQ(Utf8(path.Text()), "bin;lib");
    // The prefix x is declared but bound to another URI, so this is an ordinary miss and not the
    // error that an undeclared prefix gives.
    EXPECT_FALSE(root.SelectSingleNode(u"runtime/x:assemblyBinding"));
    EXPECT_FALSE(root.SelectSingleNode(u"runtime/assemblyBinding"))
        << "an unprefixed name means no namespace";
}

TEST(XmlDocument, BadPropertiesAndExpressionsRaiseWithADescription) {
    auto doc = Parse(u"<a><b/></a>");
    XmlNode root = doc->DocumentElement();
    // Two codes are told apart: E_INVALIDARG for a property, value or name that is refused, E_FAIL
    // for an expression that cannot be evaluated to nodes. count(b) belongs to the second group
    // although it is valid XPath, since its result is a number.
    struct Case {
        const char* what;
        std::function<void()> action;
        HRESULT code;
    } cases[] = {
        {"unknown property", [&] { doc->SetProperty(u"ProhibitDTD", u"true"); }, E_INVALIDARG},
        {"other language", [&] { doc->SetProperty(u"SelectionLanguage", u"XSLPattern"); },
         E_INVALIDARG},
        {"namespaces without quotes",
         [&] { doc->SetProperty(u"SelectionNamespaces", u"xmlns:a=b"); }, E_INVALIDARG},
        {"namespaces without xmlns",
         [&] { doc->SetProperty(u"SelectionNamespaces", u"asm='urn:x'"); }, E_INVALIDARG},
        {"unclosed predicate", [&] { root.SelectSingleNode(u"b[@x='1'"); }, E_FAIL},
        {"empty expression", [&] { root.SelectSingleNode(u""); }, E_FAIL},
        {"not a node set", [&] { root.SelectSingleNode(u"count(b)"); }, E_FAIL},
        {"unknown function", [&] { root.SelectSingleNode(u"nosuch(b)"); }, E_FAIL},
        {"bad element name", [&] { doc->CreateElement(u"a b"); }, E_INVALIDARG},
        {"bad attribute name", [&] { root.SetAttribute(u"1x", u"v"); }, E_INVALIDARG},
        {"namespace declaration", [&] { root.SetAttribute(u"xmlns:p", u"urn:p"); }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each row, so that a text found in it comes from this row's error.
        std::string description;
        EXPECT_EQ(CodeOf(c.action, &description), c.code);
        EXPECT_NE(description, "");
    }
}

TEST(XmlDocument, AFailedLoadLeavesNoRootAndItsUseRaisesEPointerWithTheReason) {
    TempDir dir;
    WriteFile(dir / "malformed.xml", "<configuration><a></b></configuration>");
    WriteFile(dir / "empty.xml", "");
    WriteFile(dir / "good.xml", "<ok/>");
    // reasonPart is searched for in the description. An empty one is found in any string, so the
    // row for the empty file demands E_POINTER but no particular wording.
    struct Case {
        std::string path;
        std::string reasonPart;
    } cases[] = {
        {dir / "missing.xml", SystemReason("No such file or directory", 2)},
        {dir / "malformed.xml", "line 1"},
        {dir / "empty.xml", ""},
        {dir.Path(), SystemReason("Is a directory", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto doc = NewDocument();
        // A good document is loaded first, so the checks below show that a failed Load discards
        // the earlier content instead of leaving it in place.
        ASSERT_TRUE(doc->Load(dir / "good.xml"));
        ASSERT_TRUE(doc->DocumentElement());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(doc->Load(c.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library must stay quiet";
        XmlNode root = doc->DocumentElement();
        EXPECT_FALSE(root);
        EXPECT_EQ(doc->Xml(), u"");
        // The load itself reports just false. Its reason is kept and comes out when the absent
        // root is used.
        std::string description;
        EXPECT_EQ(CodeOf([&] { root.SelectSingleNode(u"/configuration"); }, &description),
                  E_POINTER);
        EXPECT_NE(description.find(c.reasonPart), std::string::npos) << description;
        // Saving without a document must raise and must not create the target. The folder is
        // shared by the rows, so a file left by one would also show up in the next.
        EXPECT_NE(CodeOf([&] { doc->Save(dir / "out.xml"); }), S_OK);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.xml"));
    }
}

// A missed selection gives a node that tests false. IsElement may be asked of it and answers
// false; the calls in the table raise E_POINTER, whether the absent node is the object of the call
// or its argument.
TEST(XmlDocument, EveryUseOfAnAbsentNodeRaisesEPointer) {
    auto doc = Parse(u"<a/>");
    XmlNode present = doc->DocumentElement();
    XmlNode absent = present.SelectSingleNode(u"nothing");
    ASSERT_FALSE(absent);
    EXPECT_FALSE(absent.IsElement());
    struct Case {
        const char* what;
        std::function<void()> action;
    } cases[] = {
        {"select", [&] { absent.SelectSingleNode(u"x"); }},
        {"text", [&] { absent.Text(); }},
        {"set text", [&] { absent.SetText(u"x"); }},
        {"name", [&] { absent.NodeName(); }},
        {"get attribute", [&] { absent.GetAttribute(u"x"); }},
        {"set attribute", [&] { absent.SetAttribute(u"x", u"y"); }},
        {"append to", [&] { absent.AppendChild(present); }},
        {"append", [&] { present.AppendChild(absent); }},
        {"remove from", [&] { absent.RemoveChild(present); }},
        {"remove", [&] { present.RemoveChild(absent); }},
        {"default node", [&] { XmlNode().Text(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodeOf(c.action), E_POINTER);
    }
}

// Each text refers to something outside itself. Refusing the text and loading it without the
// outside content are both accepted; what must not happen is that the content shows up in the tree
// or that something is printed.
TEST(XmlDocument, ParsingReadsNothingOutsideTheText) {
    TempDir dir;
    WriteFile(dir / "secret.txt", "SECRET");
    WriteFile(dir / "external.dtd",
              "<!ENTITY fromdtd \"FROMDTD\">\n<!ATTLIST a injected CDATA \"INJECTED\">\n");
    const std::string base = "file://" + dir.Path() + "/";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"external general entity",
         "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + base + "secret.txt\">]><a>&x;</a>"},
        {"relative external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"secret.txt\">]><a>&x;</a>"},
        {"external subset", "<!DOCTYPE a SYSTEM \"" + base + "external.dtd\"><a>&fromdtd;</a>"},
        {"parameter entity",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + base + "external.dtd\"> %p;]><a>&fromdtd;</a>"},
        {"network subset", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/x.dtd\"><a>text</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading from a file matters for the relative name: doc.xml lies beside secret.txt, so a
        // parser that resolved names against the document's own place would find it. From a string
        // there is no such place.
        for (bool fromFile : {false, true}) {
            auto doc = NewDocument();
            testing::internal::CaptureStderr();
            if (fromFile) {
                WriteFile(dir / "doc.xml", c.text);
                doc->Load(dir / "doc.xml");
            } else {
                // Each char is widened by itself, which is exact for ASCII text.
                std::u16string text(c.text.begin(), c.text.end());
                doc->LoadXml(text);
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            XmlNode root = doc->DocumentElement();
            if (!root)
                continue;  // refusing the document is safe as well
            // The markers are in capitals because the document may echo its DTD, where secret.txt
            // and fromdtd stand in small letters. Only the content of the outside files can match.
            // The serialised form and the text are both searched, since a value might appear in
            // one and not the other.
            const std::string all = Utf8(doc->Xml()) + Utf8(root.Text());
            EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
            EXPECT_EQ(all.find("FROMDTD"), std::string::npos) << all;
            EXPECT_FALSE(root.GetAttribute(u"injected")) << "no default attribute from a DTD";
        }
    }
}

TEST(XmlDocument, NoEntityIsEverExpanded) {
    // Declared in the document itself: the reference is refused, never replaced by the text.
    for (const char16_t* text :
         {u"<!DOCTYPE a [<!ENTITY i \"INTERNAL\">]><a>&i;</a>",
          u"<!DOCTYPE a [<!ENTITY i \"INTERNAL\">]><a v='&i;'/>",
          u"<!DOCTYPE a [<!ENTITY i \"INTERNAL\"><!ATTLIST a d CDATA \"DEFAULTED\">]><a/>",
          u"<a>&undeclared;</a>", u"<a>a & b</a>"}) {
        SCOPED_TRACE(Utf8(text));
        auto doc = NewDocument();
        testing::internal::CaptureStderr();
        const bool loaded = doc->LoadXml(text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        XmlNode root = doc->DocumentElement();
        // A refusal must leave no root and must give a reason; a text that loads goes on to the
        // checks below.
        if (!loaded) {
            EXPECT_FALSE(root);
            std::string description;
            EXPECT_EQ(CodeOf([&] { root.Text(); }, &description), E_POINTER);
            EXPECT_NE(description, "");
            continue;
        }
        // The DTD itself is written back as it was; what follows it holds none of its text.
        const std::string xml = Utf8(doc->Xml());
        // The declarations contain the very words searched for, so everything before the last "]>"
        // is cut off. The two texts without a DTD have no such mark and must have been refused by
        // now: substr would throw for npos.
        const std::string all = xml.substr(xml.rfind("]>")) + Utf8(root.Text());
        EXPECT_EQ(all.find("INTERNAL"), std::string::npos) << all;
        EXPECT_EQ(all.find("DEFAULTED"), std::string::npos) << all;
        EXPECT_FALSE(root.GetAttribute(u"d")) << "no default attribute from a DTD";
    }
    // Refused for the reference, which the reason names.
    auto refused = NewDocument();
    // The reference stands on the third line of this text, after the declaration and the DTD,
    // which is the line the reason has to give.
    EXPECT_FALSE(refused->LoadXml(
        u"<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY x SYSTEM 'secret.txt'>]>\n<a v='&x;'/>"));
    std::string reason;
    EXPECT_EQ(CodeOf([&] { refused->DocumentElement().Text(); }, &reason), E_POINTER);
    EXPECT_NE(reason.find("Entity 'x' not defined (line 3"), std::string::npos) << reason;

    // The predefined entities and character references are what they always were.
    auto doc = Parse(u"<a v='&lt;&#x20AC;&quot;'>&amp;&#233;&apos;&gt;</a>");
    // 233 is E9 in hexadecimal, so &#233; must read as U+00E9.
    EXPECT_EQ(doc->DocumentElement().Text(), u"&\u00E9'>");
    EXPECT_EQ(doc->DocumentElement().GetAttribute(u"v").Text(), u"<\u20AC\"");
}

TEST(XmlDocument, OnlyOneRootElementAndNothingBesideIt) {
    // Besides a second root and text outside the root, the rows hold a repeated attribute, a bare
    // '<' in a value and a space before the XML declaration. XML forbids each of them, so the
    // whole text is refused.
    for (const char16_t* text : {u"<a/><b/>", u"<a/>text", u"text<a/>", u"<a b='1' b='2'/>",
                                 u"<a b='<'/>", u" <?xml version='1.0'?><a/>"}) {
        SCOPED_TRACE(Utf8(text));
        auto doc = NewDocument();
        EXPECT_FALSE(doc->LoadXml(text));
        EXPECT_FALSE(doc->DocumentElement());
    }
    // Comments and processing instructions may stand outside, each on its own line when written.
    auto doc = Parse(u"<?xml version='1.0'?>\n<!--top--><?pi data?>\n<a/>\n<!--after-->\n");
    EXPECT_EQ(Utf8(doc->Xml()),
              "<?xml version=\"1.0\"?>\n<!--top-->\n<?pi data?>\n<a/>\n<!--after-->\n");
}

// Short attribute lists are compared pair by pair, long ones through a set: a name given twice is
// refused wherever it stands, in either.
TEST(XmlDocument, AnAttributeGivenTwiceIsRefusedInShortAndLongLists) {
    // Builds an element with `count` attributes n0, n1 and so on, where the one at `repeatedAt` is
    // called n0 again: element(2, 1) gives <a n0='v' n0='v'/>. With -1 no position matches and all
    // names differ.
    const auto element = [](int count, int repeatedAt) {
        std::u16string text = u"<a";
        for (int i = 0; i < count; ++i) {
            const int name = i == repeatedAt ? 0 : i;
            for (char c : " n" + std::to_string(name) + "='v'")
                text += static_cast<char16_t>(c);
        }
        return text + u"/>";
    };
    // The lengths 16, 17 and 40 also appear without a repeat, which shows that a refusal comes
    // from the repeated name and not from the length. With 40 the repeat stands once at the end
    // and once in the middle.
    const struct {
        int count;
        int repeatedAt;  // the position that repeats the first name, -1 for none
        bool loads;
    } cases[] = {
        {2, 1, false},  {16, 15, false}, {16, -1, true},  {17, 16, false},
        {17, -1, true}, {40, 39, false}, {40, 20, false}, {40, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " attributes, repeated at " +
                     std::to_string(c.repeatedAt));
        auto doc = NewDocument();
        EXPECT_EQ(doc->LoadXml(element(c.count, c.repeatedAt)), c.loads);
        EXPECT_EQ(static_cast<bool>(doc->DocumentElement()), c.loads);
    }
}

// An element that directly holds text is written on one line with its whole subtree, because added
// line breaks would become part of its content. So <d/> stays inline inside <b>, and CDATA counts
// as text for <g>. <e> has just a comment and an element and is indented.
TEST(XmlDocument, ElementsHoldingTextAreWrittenAsTheyAre) {
    auto doc = Parse(u"<a><b>t<c><d/></c></b><e><!--x--><f/></e><g><![CDATA[<]]><h/></g></a>");
    EXPECT_EQ(Utf8(doc->Xml()),
              "<?xml version=\"1.0\"?>\n<a>\n  <b>t<c><d/></c></b>\n  <e>\n    <!--x-->\n"
              "    <f/>\n  </e>\n  <g><![CDATA[<]]><h/></g>\n</a>\n");
    // Kept whitespace is text as well: the layout stays as loaded.
    const std::u16string laidOut = u"<a>\n  <b>x</b>\n  <c><d/></c>\n</a>";
    // The whitespace between the tags makes <a> an element with text, so no layout is added. The
    // output gains only the declaration and the final line break.
    EXPECT_EQ(Parse(laidOut)->Xml(), u"<?xml version=\"1.0\"?>\n" + laidOut + u"\n");
}

// Two elements have the same URI, one through the prefix x and one through a default namespace.
// Expressions must find both through asm, a prefix the document does not contain.
TEST(XmlDocument, NamespacesMatchByUriWhateverThePrefix) {
    auto doc = Parse(
        u"<configuration xmlns:x='urn:schemas-microsoft-com:asm.v1'><runtime>"
        u"<x:assemblyBinding><x:probing privatePath='bin'/></x:assemblyBinding>"
        u"<assemblyBinding xmlns='urn:schemas-microsoft-com:asm.v1' xmlns:y='urn:y'>"
        u"<dependentAssembly y:a='1' b='2'/></assemblyBinding>"
        u"<plain/></runtime></configuration>");
    // SelectionLanguage is not set here: the prefixes work without it.
    doc->SetProperty(u"SelectionNamespaces",
                     u"xmlns:asm='urn:schemas-microsoft-com:asm.v1' xmlns:q='urn:y'");
    XmlNode root = doc->DocumentElement();
    struct Case {
        std::u16string xpath;
        std::u16string expectedName;  // empty: no match
    } cases[] = {
        {u"runtime/asm:assemblyBinding/asm:probing/@privatePath", u"privatePath"},
        {u"runtime/asm:assemblyBinding/asm:dependentAssembly", u"dependentAssembly"},
        {u"//asm:dependentAssembly/@q:a", u"y:a"},
        {u"//asm:dependentAssembly/@q:*", u"y:a"},
        {u"runtime/asm:*[2]/asm:*", u"dependentAssembly"},
        {u"runtime/child::asm:assemblyBinding/attribute::*", u""},
        {u"runtime/*[2]/@*", u""},
        {u"runtime/*[2]/attribute::node()", u""},
        {u"runtime/*[2]/@xmlns", u""},
        {u"//dependentAssembly", u""},
        {u"runtime/*[last()][self::plain]", u"plain"},
        {u"runtime/*[local-name()='assemblyBinding'][2]/*", u"dependentAssembly"},
        {u"count(//asm:*)", u"-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.xpath));
        if (c.expectedName == u"-") {
            EXPECT_EQ(CodeOf([&] { root.SelectSingleNode(c.xpath); }), E_FAIL);
            continue;
        }
        // Declared outside the lambda so that the node survives it, while an exception still
        // becomes a code that stops the test.
        XmlNode found;
        ASSERT_EQ(CodeOf([&] { found = root.SelectSingleNode(c.xpath); }), S_OK);
        // An absent node would raise on NodeName, hence the test first. The name found is the
        // document's own: @q:a comes back as y:a.
        EXPECT_EQ(Utf8(found ? found.NodeName() : u""), Utf8(c.expectedName));
    }
    EXPECT_FALSE(root.GetAttribute(u"xmlns:x")) << "a declaration is not an attribute";
    EXPECT_EQ(CodeOf([&] { root.SelectSingleNode(u"//x:probing"); }), E_FAIL)
        << "the document's own prefixes mean nothing to XPath";
}

// The text arrives as UTF-16, so the encoding it declares must not be applied to it. ISO-8859-1
// has no euro sign and no U+1F600; decoding by the declaration would damage them. The last row
// puts a byte order mark in front instead of a declaration.
TEST(XmlDocument, LoadXmlIgnoresTheDeclaredEncoding) {
    for (const std::u16string declaration :
         {u"<?xml version='1.0' encoding='ISO-8859-1'?>",
          u"<?xml version='1.0' encoding='UTF-16'?>", u"<?xml version='1.0'?>", u"\uFEFF"}) {
        SCOPED_TRACE(Utf8(declaration));
        auto doc = Parse(declaration + u"<a v='\u00E9\u20AC'>\u00E9 \U0001F600</a>");
        XmlNode root = doc->DocumentElement();
        ASSERT_TRUE(root);
        EXPECT_EQ(root.Text(), u"\u00E9 \U0001F600");
        EXPECT_EQ(root.GetAttribute(u"v").Text(), u"\u00E9\u20AC");
    }
}

TEST(XmlDocument, WhitespaceOnlyTextIsDroppedWhenNotPreserved) {
    const std::u16string text =
        u"<a>\n  <b>  </b>\n  <c> x </c>\n  <d xml:space='preserve'>  </d>\n</a>";
    // With whitespace kept, the first child of <a> is the line break before <b>, so firstChildIsB
    // is false. With it dropped, <b> moves to the front and loses its own blank content.
    struct Case {
        bool preserve;
        std::u16string bText;
        bool firstChildIsB;
    } cases[] = {{true, u"  ", false}, {false, u"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preserve);
        auto doc = Parse(text, c.preserve);
        XmlNode root = doc->DocumentElement();
        EXPECT_EQ(root.SelectSingleNode(u"b").Text(), c.bText);
        EXPECT_EQ(root.SelectSingleNode(u"c").Text(), u" x ") << "text with content is kept";
        EXPECT_EQ(root.SelectSingleNode(u"d").Text(), u"  ") << "xml:space='preserve' wins";
        // node()[1] takes the first child of any kind, text included, and self::b then accepts it
        // only if it is <b>. Plain *[1] would pass over the whitespace and match in both rows.
        EXPECT_EQ(static_cast<bool>(root.SelectSingleNode(u"node()[1][self::b]")), c.firstChildIsB);
    }
}

// xml:space holds for the element's whole subtree, and the nearest one decides; an element beside
// the text's ancestors has no say.
TEST(XmlDocument, XmlSpaceOfTheNearestAncestorDecidesWhetherBlankTextStays) {
    const struct {
        const char16_t* text;
        bool kept;
    } cases[] = {
        {u"<a><b>  </b></a>", false},
        {u"<a xml:space='preserve'><c><b>  </b></c></a>", true},
        {u"<a xml:space='preserve'><c xml:space='default'><b>  </b></c></a>", false},
        {u"<a xml:space='default'><c xml:space='preserve'><b>  </b></c></a>", true},
        {u"<a><c xml:space='preserve'/><b>  </b></a>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        // Preserving is switched off, since otherwise the blank text would stay whatever xml:space
        // says.
        auto doc = Parse(c.text, false);
        EXPECT_EQ(doc->DocumentElement().SelectSingleNode(u"//b").Text(), c.kept ? u"  " : u"");
    }
}

// A value is taken as plain characters and escaped only on output: '&', '<' and the double quote
// become entities, while the apostrophe stays, as values are written in double quotes.
TEST(XmlDocument, EditingAttributesKeepsOrderAndTakesValuesLiterally) {
    auto doc = Parse(u"<a first='1' second='2'/>");
    XmlNode root = doc->DocumentElement();
    EXPECT_TRUE(root.IsElement());
    EXPECT_FALSE(root.GetAttribute(u"first").IsElement());

    root.SetAttribute(u"third", u"a&b<c\"d'e");
    root.SetAttribute(u"first", u"one");  // replaced where it is
    // The attribute node is a handle into the tree, not a copy: the change shows in the serialised
    // document below.
    root.GetAttribute(u"second").SetText(u"two & more");
    EXPECT_EQ(root.GetAttribute(u"third").Text(), u"a&b<c\"d'e");
    EXPECT_FALSE(root.GetAttribute(u"missing"));
    EXPECT_EQ(Utf8(doc->Xml()),
              "<?xml version=\"1.0\"?>\n"
              "<a first=\"one\" second=\"two &amp; more\" third=\"a&amp;b&lt;c&quot;d'e\"/>\n");

    // The serialised text reads back to the same values.
    auto again = Parse(doc->Xml());
    EXPECT_EQ(again->DocumentElement().GetAttribute(u"third").Text(), u"a&b<c\"d'e");
}

// A created element belongs to the document but stays outside its tree until it is appended. Its
// handle remains valid through appending and removing, and the test relies on this throughout.
TEST(XmlDocument, ElementsAreCreatedAppendedAndRemovedWithTheirSubtree) {
    auto doc = Parse(u"<root><keep/><old><inner/></old></root>", false);
    XmlNode root = doc->DocumentElement();
    XmlNode group = doc->CreateElement(u"CodeGroup");
    EXPECT_EQ(group.NodeName(), u"CodeGroup");
    EXPECT_FALSE(root.SelectSingleNode(u"CodeGroup")) << "not in the tree before it is appended";
    root.AppendChild(group);
    XmlNode condition = doc->CreateElement(u"IMembershipCondition");
    // The group is already in the tree when its child is added and given an attribute; the output
    // below must show both.
    group.AppendChild(condition);
    condition.SetAttribute(u"class", u"StrongNameMembershipCondition");
    EXPECT_TRUE(root.SelectSingleNode(u"*[last()][self::CodeGroup]")) << "appended last";

    XmlNode old = root.SelectSingleNode(u"old");
    root.RemoveChild(old);
    // Removing <old> takes its subtree along, and <inner> must come back with it further down.
    EXPECT_FALSE(root.SelectSingleNode(u"//inner"));
    EXPECT_EQ(Utf8(doc->Xml()),
              "<?xml version=\"1.0\"?>\n<root>\n  <keep/>\n  <CodeGroup>\n"
              "    <IMembershipCondition class=\"StrongNameMembershipCondition\"/>\n"
              "  </CodeGroup>\n</root>\n");

    // A removed node is still usable and can come back.
    EXPECT_EQ(old.NodeName(), u"old");
    root.AppendChild(old);
    EXPECT_TRUE(root.SelectSingleNode(u"old/inner"));

    // Each action would break the tree: removing a node that is not a direct child, making a
    // cycle, placing an attribute among the children, or giving the document node a second root.
    // All are refused as bad arguments.
    struct Case {
        const char* what;
        std::function<void()> action;
    } cases[] = {
        {"remove a grandchild", [&] { root.RemoveChild(condition); }},
        {"append an ancestor", [&] { group.AppendChild(root); }},
        {"append itself", [&] { group.AppendChild(group); }},
        {"append an attribute", [&] { group.AppendChild(condition.GetAttribute(u"class")); }},
        {"second root", [&] { doc->DocumentElement().SelectSingleNode(u"/").AppendChild(group); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodeOf(c.action), E_INVALIDARG);
    }
    // A node can be appended only within the document that created it.
    auto other = Parse(u"<x/>");
    EXPECT_EQ(CodeOf([&] { other->DocumentElement().AppendChild(group); }), E_INVALIDARG);
}

// Prefixed names are used in their written form, prefix included. The text of an element joins
// that of its descendants and leaves comments out, which gives "onetwo".
TEST(XmlDocument, TextOfElementsAndNamesOfPrefixedNodes) {
    auto doc = Parse(u"<p:a xmlns:p='urn:p' p:x='1'><b>one</b><!--c--><b>two</b></p:a>");
    XmlNode root = doc->DocumentElement();
    EXPECT_EQ(root.NodeName(), u"p:a");
    EXPECT_EQ(root.GetAttribute(u"p:x").NodeName(), u"p:x");
    EXPECT_EQ(root.Text(), u"onetwo");
    // The prefix p is in scope because the element declares it itself.
    root.SetAttribute(u"p:y", u"2");
    EXPECT_EQ(root.GetAttribute(u"p:y").Text(), u"2");

    XmlNode b = root.SelectSingleNode(u"b");
    // Replaces the content of <b> with literal text: the angle brackets do not become an element.
    b.SetText(u"<new> & text");
    EXPECT_EQ(b.Text(), u"<new> & text");
    EXPECT_EQ(root.Text(), u"<new> & texttwo");
}

TEST(XmlDocument, SaveWritesTheWholeDocumentInOneStep) {
    TempDir dir;
    const std::string path = dir / "security.config";
    WriteFile(path, "<configuration><a/></configuration>");
#ifndef _WIN32
    // A new file usually gets 0644 under the common umask 022, so 0640 shows whether the mode was
    // carried over from the old file.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
#endif

    auto doc = NewDocument();
    ASSERT_TRUE(doc->Load(path));
    XmlNode root = doc->DocumentElement();
    root.AppendChild(doc->CreateElement(u"b"));
    root.SelectSingleNode(u"a").SetAttribute(u"v", u"\u00E9");
    doc->Save(path);

    // The saved file names UTF-8 in its declaration, unlike the string from Xml(), and U+00E9
    // becomes the two bytes C3 A9.
    EXPECT_EQ(ReadFile(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<configuration>\n  <a v=\"\xC3\xA9\"/>\n  <b/>\n</configuration>\n");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns with the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its mode";
#endif
    // One name alone in the folder: saving must not leave a helper file beside the target.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"security.config"});

#ifdef _WIN32
    // Windows has no symbolic links for unprivileged users; a second file stands in its place.
    WriteFile(dir / "link.config", "<configuration/>");
    doc->Save(dir / "link.config");
#else
    // A symbolic link keeps pointing at the replaced file.
    std::filesystem::create_symlink(path, dir / "link.config");
    doc->Save(dir / "link.config");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.config"));
#endif

    // A file that cannot be written stays as it was, and nothing else is left behind.
    const std::string before = ReadFile(path);
    // Changes the document after the last good save, so a failed save that still touched the file
    // would differ from `before`.
    root.AppendChild(doc->CreateElement(u"c"));
    std::string description;
    // The target is an existing folder, which a file cannot replace.
    EXPECT_EQ(CodeOf([&] { doc->Save(dir.Path()); }, &description), E_FAIL);
    EXPECT_NE(description, "");
    // The parent folder does not exist and Save must not create it; the folder list below would
    // show it. This call overwrites the description of the one before.
    EXPECT_EQ(CodeOf([&] { doc->Save(dir / "no/such/folder/x.config"); }, &description), E_FAIL);
    EXPECT_NE(description.find(SystemReason("No such file", 3)), std::string::npos) << description;
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"link.config", "security.config"}));
}

}  // namespace
