// SPDX-License-Identifier: MIT
// Device text on its way to a reader: every character that could steer a
// terminal or a list (move the cursor, end a line, reverse the text) is shown
// as a visible escape instead. The window, the text report, the watch's lines
// and JSON all escape through here.
#pragma once

#include <string>
#include <string_view>

// Whether a character of record text must not reach a reader as itself: the
// C0 controls, DEL, the C1 controls, the bidirectional controls, and the line
// and paragraph separators.
bool isHiddenCharacter(char32_t c);

// The one escaping of record text for display, in the window's list and on a
// terminal: valid UTF-8 in, the same text out with each hidden character as a
// visible escape, \xHH below U+0080 (ESC is \x1b, CR \x0d) and \uHHHH above
// (\u202e), so that the text shown stays one line of what it says. A
// backslash that would read as the start of such an escape is itself written
// \x5c; every other backslash stays, so Windows device paths look as always.
std::string escapeForDisplay(std::string_view utf8);
