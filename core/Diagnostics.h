// The one diagnostic channel of the native side: debug traces, the host objects' console lines,
// error reports, the wait for Enter and the text for a result code.
//
// Threads: every operation may be called from any thread. Traces and console lines write their
// whole text with one call and flush it at once, so that they stay in order with what the managed
// runtime writes to the same descriptor directly.
#pragma once

#include <string>

#include "core/Status.h"
#include "platform/Com.h"

namespace kiv {

// Formats printf-style (cut at 1023 characters) and, in debug mode, writes the text to standard
// output as it is. Writes nothing in normal mode or when the text is empty.
void TraceDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A host object's console line ("CTOR-1 CHostControl\n", "Probing found: (...)\n"), written to
// standard output with one call, unlimited in length. On this platform standard output is the
// packed program's own channel, so console lines are written in debug mode only.
void ConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports a failure: formats the message (cut at 1023 characters), puts a tab after each of its
// line feeds and builds "Error:\t<message>\n\t0x<code> <text>\n" (or the shapes without code or
// without message). Debug mode: writes it to standard output and waits for Enter. Normal mode:
// shows it in the message box "Error". Always returns 1. `code` 0 means none.
int ReportError(HRESULT code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The outcome of an operation as a step's result: 0 when it went well, else its failure reported
// as ReportError reports (its message is already formatted; one that tells MoreInDetails gets the
// details line of core/ReportNotes.h after it) and the report's result, 1.
int ReportFailure(const Status& outcome);

// Writes "Press Enter to continue.\n" and reads one character from standard input (returns at
// once at end of input).
void WaitForEnter();

// The text for a result code: our own table of the codes this program produces, else
// "IDispatch error #<n>" for 0x80040201..0x8004FFFF, else "Unknown error 0x<CODE>".
std::string HResultText(HRESULT code);

// A message text as a message table holds it ends in a line break, which a report puts in
// itself: removes one final line feed and a carriage return before it (texts of one character
// stay as they are).
std::string TrimMessageEnd(std::string text);

}  // namespace kiv
