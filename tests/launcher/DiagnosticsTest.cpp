/*
 * Checks the texts that errors and traces produce: the error box, the debug output on stdout, and
 * the wording for HRESULT codes. ReportError joins a formatted message with the text HResultText
 * finds for the code and shows both in a box, while TraceDebug and ConsoleLine print only when
 * ProcessState.isDebug is set. That flag and the recorded boxes are shared state, so the loops set
 * or clear them for each case.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Diagnostics.h"
#include "core/ProcessState.h"
#include "tests/launcher/LauncherTest.h"

using namespace kiv;

namespace {

using DiagnosticsTest = LauncherTest;

// Labels cases in failure messages, always with eight digits; the tested texts do not pad, so code
// 7 is "0x00000007" here but "0x7" there. The cast is needed because %X takes an unsigned value.
std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// The shapes are message alone, message and code, code alone, and nothing. Each line break inside
// the message is followed by a tab, so "one\ntwo" lines up under "Error:\t". A code of 0 adds no
// text, and an argument such as "100%d" is not formatted a second time.
TEST_F(DiagnosticsTest, ReportErrorShowsOneOfFourShapesInTheErrorBox) {
    const struct {
        HRESULT code;
        const char* format;
        const char* argument;
        std::string expected;
    } cases[] = {
        {0, "Unable to open Archive \"%s\"\n", "x.kiv",
         "Error:\tUnable to open Archive \"x.kiv\"\n\t\n"},
        {E_FAIL, "Start CLR", nullptr, "Error:\tStart CLR\n\t0x80004005 Unspecified failure\n"},
        {E_FAIL, "%s", "", "Error:\t0x80004005 Unspecified failure\n"},
        {0, "%s", "", ""},
        {0, "one\ntwo\n\nthree", nullptr, "Error:\tone\n\ttwo\n\t\n\tthree\n"},
        {static_cast<HRESULT>(0x80040201), "%s", "x",
         "Error:\tx\n\t0x80040201 IDispatch error #1\n"},
        {HRESULT_FILE_NOT_FOUND, "%s", "100%d",
         "Error:\t100%d\n\t0x80070002 The file was not found\n"},
        {0x7, "%s", "x", "Error:\tx\n\t0x7 Unknown error 0x7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("format: ") + c.format + " code " + Hex(c.code));
        dialogs.boxes.clear();
        // The result is 1 for every case, even with code 0 and an empty message, and a box is
        // shown each time.
        EXPECT_EQ(ReportError(c.code, c.format, c.argument), 1);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, c.expected);
        EXPECT_EQ(dialogs.boxes[0].caption, "Error");
        EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Error);
    }
}

TEST_F(DiagnosticsTest, LongMessagesAreCutAt1023CharactersOnACharacterBoundary) {
    const std::string ascii(2000, 'a');
    // 1022 single bytes and a two-byte character: the cut at 1023 would split that character.
    const std::string wide = std::string(1022, 'b') + "\xC3\xA9" + "tail";
    // In the last row the 1022 single bytes fill positions 0 to 1021 and the two-byte character
    // takes 1022 and 1023. A cut after 1023 bytes would keep only its first half, so the whole
    // character goes.
    const struct {
        std::string argument;
        std::string message;
    } cases[] = {
        {ascii, ascii.substr(0, 1023)},
        {std::string(1023, 'c'), std::string(1023, 'c')},
        {wide, wide.substr(0, 1022)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("argument of " + std::to_string(c.argument.size()) + " bytes");
        dialogs.boxes.clear();
        ReportError(0, "%s", c.argument.c_str());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        // The limit applies to the message alone; "Error:\t" and the final line break come on top
        // of it.
        EXPECT_EQ(dialogs.boxes[0].text, "Error:\t" + c.message + "\n");

        // TraceDebug has the same limit but needs debug mode, which is switched off again so that
        // the next case's ReportError runs without it.
        ProcessState.isDebug = true;
        testing::internal::CaptureStdout();
        TraceDebug("%s", c.argument.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        ProcessState.isDebug = false;
    }
}

TEST_F(DiagnosticsTest, TracesAndConsoleLinesSpeakOnlyInDebugMode) {
    // Longer than the 1023 characters a trace may have: ConsoleLine must print all 3000.
    const std::string longLine(3000, 'z');
    const struct {
        bool debug;
        std::string expected;
    } cases[] = {
        {false, ""},
        {true, "KIV BaseFilePath: /a%s/%d%%/\nCTOR-1 CHostControl\n" + longLine + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug ? "debug mode" : "normal mode");
        ProcessState.isDebug = c.debug;
        testing::internal::CaptureStdout();
        TraceDebug("KIV BaseFilePath: %s\n", "/a%s/%d%%/");
        TraceDebug("%s", "");
        ConsoleLine("CTOR-1 %s\n", "CHostControl");
        ConsoleLine("%s\n", longLine.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

// From 0x80040201 to 0x8004FFFF the number shown is the code less 0x80040200, so 0x8004FFFF gives
// 0xFFFF - 0x200 = 65023. The codes just outside that range, 0x80040200 among them, get the
// general text with unpadded hex digits.
TEST(HResultText, OwnTextsThenTheTwoFallbacks) {
    const struct {
        HRESULT code;
        std::string text;
    } fallbacks[] = {
        {static_cast<HRESULT>(0x80040201), "IDispatch error #1"},
        {static_cast<HRESULT>(0x8004FFFF), "IDispatch error #65023"},
        {static_cast<HRESULT>(0x80040200), "Unknown error 0x80040200"},
        {static_cast<HRESULT>(0x80050000), "Unknown error 0x80050000"},
        {static_cast<HRESULT>(0x800401FF), "Unknown error 0x800401FF"},
        {static_cast<HRESULT>(0xABCDEF), "Unknown error 0xABCDEF"},
    };
    for (const auto& c : fallbacks) {
        SCOPED_TRACE(Hex(c.code));
        EXPECT_EQ(HResultText(c.code), c.text);
    }

    // Every code this program produces has a text of its own, without a line end of its own.
    const HRESULT produced[] = {E_POINTER,
                                E_NOINTERFACE,
                                E_FAIL,
                                E_OUTOFMEMORY,
                                E_INVALIDARG,
                                HRESULT_FILE_NOT_FOUND,
                                E_NOTIMPL,
                                E_UNEXPECTED,
                                HRESULT_MOD_NOT_FOUND,
                                HRESULT_PROC_NOT_FOUND,
                                HRESULT_INSUFFICIENT_BUFFER,
                                CLASS_E_CLASSNOTAVAILABLE,
                                DISP_E_BADINDEX,
                                STG_E_INVALIDFUNCTION};
    for (HRESULT code : produced) {
        SCOPED_TRACE(Hex(code));
        const std::string text = HResultText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("Unknown error"), std::string::npos);
        // A line break inside the text would start an extra line in the error box, which adds its
        // own at the end.
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

// One "\r\n" or "\n" is removed, never a lone "\r", and of two breaks only the last goes. A text
// that is just "\n" stays as it is, while "\r\n" becomes empty.
TEST(TrimMessageEnd, RemovesOneFinalLineBreak) {
    const std::pair<std::string, std::string> cases[] = {
        {"Text.\r\n", "Text."},
        {"Text.\n", "Text."},
        {"Text.\r", "Text.\r"},
        {"Text.\n\n", "Text.\n"},
        {"\r\n", ""},
        {"\n", "\n"},
        {"", ""},
    };
    for (const auto& [input, output] : cases) {
        // Printed with escapes, so that the line ends which tell the cases apart can be read.
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(TrimMessageEnd(input), output);
    }
}

}  // namespace
