// Purely lexical path arithmetic: no file-system access, symbolic links not consulted.
#pragma once

#include <string>
#include <string_view>

namespace backup_monitor {

// The shortest path naming the same file by lexical processing alone: runs of "/" become one,
// "." elements are dropped, an element followed by ".." is dropped together with it (".." at the
// start of a relative path stays, ".." right after the root "/" goes), no "/" is left at the end,
// and an empty result becomes ".". So "./backups/" gives "backups" and "a/x/../b" gives "a/b".
std::string CleanPath(std::string_view path);

// `dir` (already clean) and one entry `name` (no "/", not "." or ".."), joined in clean form:
// JoinPath(".", "x") is "x" and JoinPath("/", "x") is "/x".
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace backup_monitor
