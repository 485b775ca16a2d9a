// The XML library is bound when a document needs it and can leave the process again.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "config/XmlDocument.h"
#include "config/XmlLibrary.h"

using namespace kiv;

namespace {

// Searches the process's own memory map, which Linux offers as a text file. The match is a
// substring, so "libxml2.so" also finds a name with a version after it.
bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

// The document is destroyed on return, so a call leaves nothing behind that would keep the library
// loaded. A failure gives "(none)", which matches no expected name.
std::u16string RootName(const std::u16string& text) {
    std::unique_ptr<XmlDocument> document;
    EXPECT_EQ(XmlDocument::Create(&document), S_OK);
    if (!document || !document->LoadXml(text))
        return u"(none)";
    return document->DocumentElement().NodeName();
}

TEST(XmlLibrary, LeavesWhenUnusedAndComesBackWhenNeeded) {
    EXPECT_EQ(RootName(u"<first/>"), u"first");
    EXPECT_TRUE(Mapped("libxml2.so"));

    {
        // Not while a document exists.
        std::unique_ptr<XmlDocument> open;
        ASSERT_EQ(XmlDocument::Create(&open), S_OK);
        ASSERT_TRUE(open->LoadXml(u"<kept a='1'/>"));
        // The request is ignored while `open` lives; its nodes depend on the library, as the read
        // below confirms.
        UnloadXmlLibrary();
        EXPECT_TRUE(Mapped("libxml2.so"));
        EXPECT_EQ(open->DocumentElement().GetAttribute(u"a").Text(), u"1");
    }

    UnloadXmlLibrary();
    EXPECT_FALSE(Mapped("libxml2.so"));
    EXPECT_FALSE(Mapped("libicuuc.so"));
    UnloadXmlLibrary();  // nothing loaded: nothing to do

    // Creating a document is enough to bind the library again; the test makes no explicit load
    // call.
    EXPECT_EQ(RootName(u"<second><child/></second>"), u"second");
    EXPECT_TRUE(Mapped("libxml2.so"));
}

}  // namespace
