#include "core/Diagnostics.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "core/LaunchSettings.h"
#include "core/ProcessState.h"
#include "core/ReportNotes.h"
#include "platform/Dialogs.h"
#include "platform/Text.h"

namespace kiv {

namespace {

// Traces and reports are formatted into a buffer of this size, terminating zero included.
constexpr std::size_t kMessageBufferSize = 1024;

// vsnprintf returns the length the whole text needs, not what it stored: for a need of 1500 the
// buffer holds 1023 bytes and a zero, so the length must be cut before the string is built. A
// negative result, a formatting error, gives an empty string.
std::string FormatLimited(const char* format, va_list args) {
    char buffer[kMessageBufferSize];
    const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (needed < 0)
        return {};
    std::size_t length = static_cast<std::size_t>(needed);
    // Cut on a character boundary of the process's charset.
    if (length >= sizeof buffer)
        length = WholeCharacters(buffer, sizeof buffer - 1);
    return std::string(buffer, length);
}

// The managed runtime writes to the same descriptor without going through this buffer.
void WriteToStandardOutput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The tab lines later lines up behind the "Error:\t" of the first: "a\nb" becomes "a\n\tb".
std::string ExpandLineFeeds(const std::string& message) {
    std::string out;
    out.reserve(message.size() + 8);
    for (char c : message) {
        out.push_back(c);
        if (c == '\n')
            out.push_back('\t');
    }
    return out;
}

// Code 0x80070005 with the message "Open" gives "Error:\tOpen\n\t0x80070005 Access denied\n"; code
// 0 with an empty message gives an empty string.
std::string ErrorReportText(HRESULT code, const std::string& message) {
    if (code == 0)
        return message.empty() ? std::string() : "Error:\t" + message + "\n";
    char codeText[16];
    std::snprintf(codeText, sizeof codeText, "0x%x", static_cast<std::uint32_t>(code));
    const std::string codeLine = std::string(codeText) + " " + HResultText(code) + "\n";
    if (message.empty())
        return "Error:\t" + codeLine;
    return "Error:\t" + message + "\n\t" + codeLine;
}

struct ResultText {
    HRESULT code;
    const char* text;
};

// The codes this program and its runtime layer produce.
constexpr ResultText kResultTexts[] = {
    {S_OK, "No error"},
    {S_FALSE, "Completed with nothing to do"},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "Interface not supported"},
    {E_POINTER, "Invalid pointer"},
    {E_FAIL, "Unspecified failure"},
    {E_UNEXPECTED, "Unexpected failure"},
    {E_OUTOFMEMORY, "Not enough memory to complete the operation"},
    {E_INVALIDARG, "Invalid argument"},
    {HRESULT_FILE_NOT_FOUND, "The file was not found"},
    {static_cast<HRESULT>(0x80070003), "The path was not found"},
    {static_cast<HRESULT>(0x80070005), "Access denied"},
    {HRESULT_MOD_NOT_FOUND, "The library was not found"},
    {HRESULT_PROC_NOT_FOUND, "A needed entry point was not found"},
    {HRESULT_INSUFFICIENT_BUFFER, "The buffer is too small"},
    {CLASS_E_CLASSNOTAVAILABLE, "Class not available"},
    {DISP_E_BADINDEX, "Index out of range"},
    {STG_E_INVALIDFUNCTION, "Invalid stream operation"},
};

}  // namespace

void TraceDebug(const char* format, ...) {
    // Formatting has no effect of its own, so normal mode can skip it.
    if (!ProcessState.isDebug)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatLimited(format, args);
    va_end(args);
    if (!text.empty())
        WriteToStandardOutput(text);
}

void ConsoleLine(const char* format, ...) {
    if (!ProcessState.isDebug)
        return;
    va_list args;
    va_start(args, format);
    // Formats straight to the stream instead of through FormatLimited, so a long line is not cut.
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

int ReportError(HRESULT code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The tabs go in after the cut, so they can take the text beyond 1023 characters.
    const std::string message = ExpandLineFeeds(FormatLimited(format, args));
    va_end(args);
    const std::string report = ErrorReportText(code, message);
    if (ProcessState.isDebug) {
        WriteToStandardOutput(report);
        WaitForEnter();
    } else {
        Dialogs::Current().MessageBox(report, "Error", BoxIcon::Error);
    }
    return 1;
}

int ReportFailure(const Status& outcome) {
    if (outcome.IsOk())
        return 0;
    const std::string hint = outcome.MoreInDetails() ? DetailsHint() : std::string();
    if (hint.empty())
        return ReportError(outcome.Code(), "%s", outcome.Message().c_str());
    // The message's own last line feed (the system's texts end with one) stays where it was.
    std::string message = outcome.Message();
    if (!message.empty() && message.back() != '\n')
        message += '\n';
    return ReportError(outcome.Code(), "%s%s", message.c_str(), hint.c_str());
}

Status Status::Failure(HRESULT code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Status failure;
    failure.m_failed = true;
    failure.m_code = code;
    failure.m_message = FormatLimited(format, args);
    va_end(args);
    return failure;
}

void WaitForEnter() {
    WriteToStandardOutput("Press Enter to continue.\n");
    std::getchar();
}

std::string TrimMessageEnd(std::string text) {
    if (text.size() > 1 && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

std::string HResultText(HRESULT code) {
    for (const ResultText& entry : kResultTexts)
        if (entry.code == code)
            return TrimMessageEnd(entry.text);

    constexpr std::uint32_t kFirstDispatchCode = 0x80040200;
    constexpr std::uint32_t kLastDispatchCode = 0x8004FFFF;
    const auto value = static_cast<std::uint32_t>(code);
    char text[32];
    // The lower bound is exclusive: 0x80040201 gives "IDispatch error #1", while 0x80040200 falls
    // through to the unknown text.
    if (value > kFirstDispatchCode && value <= kLastDispatchCode) {
        std::snprintf(text, sizeof text, "IDispatch error #%d",
                      static_cast<int>(value - kFirstDispatchCode));
    } else {
        // Without a width the zero flag pads nothing: code 5 shows as 0x5.
        std::snprintf(text, sizeof text, "Unknown error 0x%0lX", static_cast<unsigned long>(value));
    }
    return text;
}

}  // namespace kiv
