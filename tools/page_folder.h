// Reads a page folder for the embedded asset table: every file byte for
// byte, with the build's address placeholders filled in the files that are
// named as carrying them, and nowhere else.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace asset_build {

struct PageFile {
  std::string key;    // "/" + the path inside the folder, "/" between folder names
  std::string bytes;  // what the table gives back for the key
};

// Placeholder name (the NAME of "@NAME@") -> the text that replaces it.
using PlaceholderValues = std::map<std::string, std::string, std::less<>>;

// Replaces every "@NAME@" whose NAME has a value. Anything else (an unknown
// name, a lone "@", a mail address) stays as it stands; values are not
// searched again.
std::string fill_placeholders(std::string_view text, const PlaceholderValues& values);

// Every regular file below the folder, sorted by key. The files named in
// filled_files (paths inside the folder, "/" between folder names) have
// their placeholders filled. Throws std::runtime_error when a file cannot be
// read or a named file is not in the folder.
std::vector<PageFile> read_page_folder(const std::filesystem::path& folder,
                                       const std::set<std::string>& filled_files,
                                       const PlaceholderValues& values);

}  // namespace asset_build
