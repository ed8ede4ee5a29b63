#pragma once
// The file operations behind the page's file service. Paths are already checked against the scope.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvik::shell {

std::expected<bool, std::string> path_exists(const std::filesystem::path& path);
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file as one step: the text goes to a temporary file in the same folder, is
// flushed to disk, renamed over the target, and the folder is flushed, so a crash leaves either
// the old or the new text, never a torn file.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text);

std::expected<void, std::string> make_folder(const std::filesystem::path& path, bool recursive);

}  // namespace morvik::shell
