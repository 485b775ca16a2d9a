/*
 * Keeps what has been noted about a launch's failures behind one mutex and gives it back as
 * copies, or as UTF-16 text to the managed side. Refusals and the host failure keep their first
 * note, whereas the details hint is replaced by each call. The exports read through the same
 * functions as native callers, then store the converted text in the shared record so that the
 * returned pointer stays valid.
 */
#include "core/ReportNotes.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/Ascii.h"
#include "platform/Text.h"

namespace kiv {

namespace {

struct Notes {
    std::mutex lock;
    std::map<std::string, std::string> refusals;  // by upper-case simple name
    std::string hint;
    std::optional<Status> hostFailure;
    // What the exports handed out: kept, so the managed side may read it whenever it likes.
    std::deque<std::u16string> handedOut;
};

// Never destroyed: a runtime thread may still report while the process exits.
Notes& TheNotes() {
    static Notes* notes = new Notes;
    return *notes;
}

// A word the shell takes as it is, else the text in single quotes.
std::string ShellWord(const std::string& text) {
    // Empty text must not count as plain: unquoted it would vanish from the command, so it comes
    // out as ''.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789._/+-=:,@%") == std::string::npos;
    if (plain)
        return text;
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Needs the deque: its push_back leaves existing elements in place, so earlier pointers hold even
// for short strings stored inside the string object. A growing vector would move them.
const char16_t* HandOut(std::u16string text) {
    Notes& notes = TheNotes();
    const std::lock_guard<std::mutex> lock(notes.lock);
    notes.handedOut.push_back(std::move(text));
    return notes.handedOut.back().c_str();
}

}  // namespace

void NoteRefusedAssembly(std::string_view simpleName, std::string_view reason) {
    Notes& notes = TheNotes();
    const std::lock_guard<std::mutex> lock(notes.lock);
    notes.refusals.emplace(ToUpperAscii(simpleName), std::string(reason));
}

void NoteHostFailure(const Status& failure) {
    Notes& notes = TheNotes();
    const std::lock_guard<std::mutex> lock(notes.lock);
    if (!notes.hostFailure)
        notes.hostFailure = failure;
}

std::optional<Status> HostFailure() {
    Notes& notes = TheNotes();
    const std::lock_guard<std::mutex> lock(notes.lock);
    return notes.hostFailure;
}

std::optional<std::string> RefusalOf(std::string_view simpleName) {
    Notes& notes = TheNotes();
    const std::lock_guard<std::mutex> lock(notes.lock);
    const auto found = notes.refusals.find(ToUpperAscii(simpleName));
    if (found == notes.refusals.end())
        return std::nullopt;
    return found->second;
}

void SetDetailsHint(const std::string& archivePath) {
    const std::string archive = ShellWord(archivePath);
    Notes& notes = TheNotes();
    const std::lock_guard<std::mutex> lock(notes.lock);
    notes.hint =
        "Run `kivpack verify " + archive + "` or `kivloader -d " + archive + "` for details.";
}

std::string DetailsHint() {
    Notes& notes = TheNotes();
    const std::lock_guard<std::mutex> lock(notes.lock);
    return notes.hint;
}

}  // namespace kiv

extern "C" __attribute__((visibility("default"))) const char16_t* kiv_refusal_note(
    const char16_t* simpleName) {
    if (!simpleName)
        return nullptr;
    // RefusalOf has released the lock before HandOut takes it; the mutex is not recursive, so the
    // two must not nest.
    const std::optional<std::string> note = kiv::RefusalOf(kiv::Utf16ToAnsi(simpleName));
    return note ? kiv::HandOut(kiv::AnsiToUtf16(*note)) : nullptr;
}

extern "C" __attribute__((visibility("default"))) const char16_t* kiv_details_hint() {
    return kiv::HandOut(kiv::AnsiToUtf16(kiv::DetailsHint()));
}
