// Text that came from the network (a system's name, its version text, a
// server's reply, a notice) is shown to people but must never steer what
// shows it: a terminal obeys escape sequences, and a line break in a name
// would add a row to a listing or a line to a report. This is the one place
// that makes such text safe where it meets a terminal or a report.
#pragma once

#include <string>

// text with every control character made visible: tab, line feed and
// carriage return as \t, \n and \r; every other C0 control, DEL and the C1
// controls (U+0080 to U+009F) as \xHH; and each byte that is not part of
// well-formed UTF-8 as \xHH of that byte. Everything else, the backslash
// included, is kept as it is, so ordinary text and Windows paths read as
// before. The result holds no control character and is valid UTF-8.
std::string EscapeControls(const std::string& text);
