// Quote: the double-quoted, escaped form of a text that messages use for
// names and values from outside (Go's %q). Printable UTF-8 is kept; control
// characters, invalid bytes, quotes and backslashes are escaped, so a quoted
// value can never break a message or a terminal line.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

std::string Quote(std::string_view s);

}  // namespace velkor
