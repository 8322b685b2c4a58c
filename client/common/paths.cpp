/*
 * Works out the user's home, data, config and download folders from environment variables, the
 * password database and the desktop user-dirs file, and splits path texts at either separator.
 * Every folder it returns ends in a separator, so a name can be appended directly. DownloadFolder
 * tries its sources in a fixed order and takes the first that names an existing directory; when
 * none does, it falls back to the home folder itself.
 */
#include "client/common/paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <pwd.h>
#include <unistd.h>

namespace client {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string WithTrailingSeparator(std::string_view folder) {
  std::string out(folder);
  // An empty text is returned as it is, so a missing folder never becomes the root "/".
  if (!out.empty() && !IsSeparator(out.back())) out += '/';
  return out;
}

namespace {
// Either separator counts: in "a\b/c" the last one is the '/'.
std::size_t LastSeparator(std::string_view path) { return path.find_last_of("\\/"); }
}  // namespace

std::string FolderOf(std::string_view path) {
  const auto at = LastSeparator(path);
  // "dir/file.txt" gives "dir/"; with no separator (npos) the whole text is returned.
  return std::string(at == std::string_view::npos ? path : path.substr(0, at + 1));
}

std::string HomeFolder() {
  // An empty HOME counts as unset. The next source is the password entry of the real user id, and
  // "/" is the last resort.
  if (const char* home = std::getenv("HOME"); home && home[0]) return WithTrailingSeparator(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return WithTrailingSeparator(pw->pw_dir);
  return "/";
}

std::string DataHome() {
  // Only an absolute value is taken; an empty or relative one falls back to ~/.local/share/.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return WithTrailingSeparator(xdg);
  return HomeFolder() + ".local/share/";
}

namespace {

std::string ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return WithTrailingSeparator(xdg);
  return HomeFolder() + ".config/";
}

// A value of the user-dirs file: "$HOME/..." or an absolute path, in
// double quotes.
std::optional<std::string> UserDirsValue(std::string_view value) {
  // The value must be wrapped in double quotes; anything else gives no folder.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  if (value.starts_with("$HOME")) {
    const std::string home = HomeFolder();
    // HomeFolder ends in '/', and the rest of the value brings its own, so one is dropped: home
    // "/home/u/" with "$HOME/Downloads" gives "/home/u/Downloads".
    return home.substr(0, home.size() - 1) + std::string(value.substr(5));
  }
  // Any other form, such as a relative path, gives no folder.
  if (value.starts_with('/')) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> UserDirsDownloadFolder() {
  // A missing or unreadable file ends the loop at once, and the result is no folder.
  std::ifstream file(ConfigHome() + "user-dirs.dirs");
  std::optional<std::string> found;
  for (std::string line; std::getline(file, line);) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    const std::size_t start = line.find_first_not_of(" \t");
    // Leading blanks are allowed. Blank lines, comments and other keys are skipped.
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string_view value = std::string_view(line).substr(start + kKey.size());
    // Trailing blanks and a CR from CRLF line ends are stripped, so the closing quote is the last
    // character.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.remove_suffix(1);
    found = UserDirsValue(value);  // the last one counts, as when the file is sourced
  }
  return found;
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes an inaccessible path count as not a folder instead of throwing.
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string DownloadFolder() {
  // The environment value is taken only when it is absolute and names an existing directory.
  if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg && xdg[0] == '/' && IsFolder(xdg))
    return WithTrailingSeparator(xdg);
  if (const std::optional<std::string> named = UserDirsDownloadFolder(); named && IsFolder(*named))
    return WithTrailingSeparator(*named);
  const std::string home = HomeFolder();
  // The home folder already ends in '/', so the name is appended directly.
  if (IsFolder(home + "Downloads")) return home + "Downloads/";
  return home;
}

}  // namespace client
