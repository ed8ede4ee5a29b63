#pragma once
// The file operations behind the page's file service. Each acts on a path already resolved (and
// checked against the scope): on the name in the folder that was held open while checking, never
// on another walk of the page's spelling. Messages name the resolved path.

#include <expected>
#include <string>
#include <string_view>

#include "shell/file_scope.hpp"

namespace morvik::shell {

std::expected<bool, std::string> path_exists(const ResolvedPath& path);
std::expected<std::string, std::string> read_text_file(const ResolvedPath& path);

// Replaces the file as one step: the text goes to a temporary file in the same folder, is
// flushed to disk, renamed over the target, and the folder is flushed, so a crash leaves either
// the old or the new text, never a torn file.
std::expected<void, std::string> write_text_file(const ResolvedPath& path, std::string_view text);

std::expected<void, std::string> make_folder(const ResolvedPath& path, bool recursive);

}  // namespace morvik::shell
