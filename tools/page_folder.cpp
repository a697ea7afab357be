/*
 * Turns a page folder into sorted table entries: every regular file is read whole and keyed by "/"
 * plus its relative path, and only the files named in filled_files go through fill_placeholders.
 * The named set is used up as files are met, so a name left over fails the whole read.
 */
#include "tools/page_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace asset_build {

std::string fill_placeholders(std::string_view text, const PlaceholderValues& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('@', at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('@', open + 1);
    if (close == std::string_view::npos) {
      // An unpaired "@" is left for the tail append after the loop, so it is copied as is.
      at = open;
      break;
    }
    // For "a@X@b" with X -> "1", the name "X" matches, out becomes "a1", at moves past the closing
    // "@", and the tail "b" is appended after the loop.
    auto value = values.find(text.substr(open + 1, close - open - 1));
    if (value != values.end()) {
      out += value->second;
      at = close + 1;
    } else {
      // The closing "@" may open the next placeholder.
      out += '@';
      at = open + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // is_open catches a path that cannot be opened and bad a failed read; an empty file passes.
  if (in.bad() || !in.is_open()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

}  // namespace

std::vector<PageFile> read_page_folder(const fs::path& folder,
                                       const std::set<std::string>& filled_files,
                                       const PlaceholderValues& values) {
  if (!fs::is_directory(folder)) throw std::runtime_error("no page folder " + folder.string());
  std::vector<PageFile> files;
  std::set<std::string> unfilled = filled_files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), folder).generic_string();
    std::string bytes = read_file(entry.path());
    // erase returns 1 only for a named file, which also marks it as found.
    if (unfilled.erase(path)) bytes = fill_placeholders(bytes, values);
    files.push_back({"/" + path, std::move(bytes)});
  }
  if (!unfilled.empty())
    throw std::runtime_error("no file " + *unfilled.begin() + " in " + folder.string() +
                             " to fill placeholders in");
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });
  return files;
}

}  // namespace asset_build
