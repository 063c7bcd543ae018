// Splitting an SQL backup text into statements, the first step of the
// import.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzt {

// The statements of the text in order, each trimmed of Unicode white space
// and none empty. Outside a quoted string, "--" and everything up to and
// including the next line feed is dropped (nothing takes its place), "'"
// opens a string and ";" ends a statement. Inside a string every character
// is kept; "''" keeps both quotes and the string goes on; any other "'"
// closes it. An open string at the end is no error: it runs to the end of
// the last statement. Nothing else is recognised: block comments and
// double-quoted names are ordinary characters.
std::vector<std::string> split_sql_statements(std::string_view text);

}  // namespace qzt
