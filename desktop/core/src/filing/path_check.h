// Path comparisons for opening filed documents: whether a path lies in one
// of the application's own folders. A path is compared in its resolved form,
// so neither ".." nor a link can lead out of a folder that it seems to lie in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qzt {

// The path made absolute, its longest existing prefix canonical (links, "."
// and ".." resolved) and the rest appended as written, "." parts dropped;
// none when that fails (a folder that cannot be searched).
std::optional<std::filesystem::path> resolved_form(const std::filesystem::path& path);

// The resolved form of a path to be opened; none for an empty path or one
// with a ".." component anywhere, which is never followed.
std::optional<std::filesystem::path> resolved_target(std::string_view path);

// Whether `path` is `base` or lies below it, compared whole component by
// component ("/a/b2" does not lie in "/a/b").
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& base);

// Whether the two paths have the same components, ignoring repeated
// separators, "." components and a trailing separator; letter case counts.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qzt
