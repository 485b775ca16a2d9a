// The layout of a box's text for the dialog programs, so that a long text fits the screen. For the
// POSIX implementation only; nothing outside platform/posix/ sees it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// `text` with every line that is wider than `columns` (at least 1) broken into lines that are not:
// at the last blank (space or tab) that still fits, which the line break replaces, or, in a run
// without a blank (a long path), after the last character that fits. A tab reaches the next
// multiple of 8 columns; each character of the locale's charset takes the columns the C library
// gives it (wcwidth), a byte that starts no valid character one. The text's own line breaks stay.
std::string WrapLines(std::string_view text, std::size_t columns);

// `text` with every run of characters without a blank or a line break that is wider than `columns`
// broken as WrapLines breaks it; everything else stays as it is, for a program that breaks lines
// at blanks itself but would widen its window for an unbroken run.
std::string BreakLongRuns(std::string_view text, std::size_t columns);

// How many lines `text` shows: its line breaks, and one more when it does not end in one.
std::size_t CountLines(std::string_view text);

}  // namespace kiv
