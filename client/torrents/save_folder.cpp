/*
 * Decides where a new torrent's files go and backs the dialog that asks the user.
 * ChooseAutoSaveFolder takes a candidate from the settings: the single folder, or the folder of
 * the last destination entry whose keyword occurs in the torrent's file name. It turns a bare
 * drive root into the download folder and accepts the candidate only when the injected space query
 * finds it writable with room to spare. SaveFolderModel keeps the folder as shown; each SetFolder
 * asks for its space again and rebuilds the status text and the OK state. Choice hands the folder
 * back with a trailing separator, together with a priority from 0 to 2.
 */
#include "client/torrents/save_folder.h"

#include "client/common/paths.h"
#include "client/base/wide_text.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace client {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// Each character is lowered on its own through towlower, in the current C locale, so matching is
// per character and no character changes length.
std::wstring Lower(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return out;
}

// The folder as the dialog shows it: no trailing separator but for the root.
std::string Shown(std::string folder) {
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  // At least one character is kept. "/data//" loses both slashes and becomes "/data", while "/"
  // stays "/" because the loop needs a size above one.
  return folder;
}

}  // namespace

// Only two or three characters qualify: a letter, a colon and, for three, a separator. "C:" and
// "d:/" become DownloadFolder(), while "C:x" and "C:/dir" pass through unchanged. The cast to
// unsigned char keeps isalpha defined for bytes above 127.
std::string DriveRootToDownloadFolder(std::string folder) {
  const bool drive = folder.size() >= 2 && folder.size() <= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                     folder[1] == ':' && (folder.size() == 2 || IsSeparator(folder[2]));
  return drive ? DownloadFolder() : folder;
}

std::optional<FolderSpace> QueryFolderSpace(const std::string& folder) {
  std::error_code ec;
  // The error_code overloads keep the query from throwing: an empty path, a path that is no
  // directory or a failed space call all answer none.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
  const std::filesystem::space_info info = std::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  FolderSpace space;
  // space_info::available is what an unprivileged process may use, which can be less than the free
  // count.
  space.available = info.available;
  // Free space says nothing about permission (or a read-only mount).
  space.writable = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  return space;
}

std::optional<std::string> MatchDestination(std::wstring_view name, const std::vector<DestinationEntry>& entries) {
  // The key is the part after the last '\' or '/'. Without one, find_last_of gives npos and npos +
  // 1 wraps to 0, so the whole name is used. "dl\Show.S01.mkv" gives the key "show.s01.mkv".
  const std::wstring key = Lower(name.substr(std::min(name.size(), name.find_last_of(L"\\/") + 1)));
  // Scanned from the end, so a later line of the list wins over an earlier one with a matching
  // keyword.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::wstring keywords = Lower(entry->keywords);
    // start may equal the size, so the piece after a trailing comma is visited. When no comma is
    // left, comma clamps to the size, and start = comma + 1 then ends the loop. "show, film"
    // splits into "show" and " film"; the space is kept, so the second keyword matches only names
    // holding " film".
    for (std::size_t start = 0; start <= keywords.size();) {
      const std::size_t comma = std::min(keywords.find(L',', start), keywords.size());
      const std::wstring_view keyword = std::wstring_view(keywords).substr(start, comma - start);
      // Pieces from ",," or a trailing comma are empty and would match every name, hence the
      // check.
      if (!keyword.empty() && key.find(keyword) != std::wstring::npos) return entry->folder;
      start = comma + 1;
    }
  }
  return std::nullopt;
}

AutoSaveChoice ChooseAutoSaveFolder(const AutoSaveSettings& settings, std::wstring_view name, std::uint64_t required,
                                    const FolderSpaceQuery& query) {
  AutoSaveChoice choice;
  // Mode 2, or any value other than 0 and 1, leaves folder empty, and the caller then asks the
  // user.
  if (settings.mode == kAsdSingle) choice.folder = settings.single;
  else if (settings.mode == kAsdMatch) choice.folder = MatchDestination(name, settings.destinations);
  if (!choice.folder) return choice;
  *choice.folder = WithTrailingSeparator(DriveRootToDownloadFolder(*choice.folder));
  const std::optional<FolderSpace> space = query(*choice.folder);
  // An unqueryable or unwritable folder is refused without a log line.
  if (!space || !space->writable) return choice;
  // Strictly less: with required 100 and available 100 the folder is refused, and the log line
  // names it.
  if (required < space->available) choice.accepted = true;
  else choice.log_line = L"ASP: not enough free space on '" + Utf8ToWide(*choice.folder) + L"'";
  return choice;
}

SpaceStatus FolderSpaceStatus(const std::optional<FolderSpace>& space, std::uint64_t required) {
  if (!space || !space->writable) return {L"Destination is not writeable", false};
  const auto need = static_cast<unsigned long long>(required / kMiB);
  const auto have = static_cast<unsigned long long>(space->available / kMiB);
  // OK needs only required <= available, so an exact fit is allowed here, unlike the automatic
  // choice.
  if (required <= space->available)
    return {FormatWide("Space required : %10llu MByte\nSpace available: %10llu MByte", need, have), true};
  // Figures are whole MiB, rounded down. Required 3145728 with 2097152 available shows 3 needed, 2
  // available and 1 missing.
  return {FormatWide("Space required: %10llu MByte\nSpace available: %10llu MByte  missing: %llu MBbyte", need, have,
                 static_cast<unsigned long long>((required - space->available) / kMiB)),
          false};
}

SaveFolderModel::SaveFolderModel(SaveFolderRequest request, FolderSpaceQuery query)
    : priority(std::clamp(request.priority, 0, 2)), m_request(std::move(request)), m_query(std::move(query)) {
  SetFolder(m_request.start_folder);
}

void SaveFolderModel::SetFolder(std::string folder) {
  m_folder = Shown(std::move(folder));
  // An empty folder is not queried and counts as none: "not writeable", with OK off.
  m_status = FolderSpaceStatus(m_folder.empty() ? std::nullopt : m_query(m_folder), m_request.required);
}

bool SaveFolderModel::ChooseFolder(UiServices& ui) {
  const std::optional<std::string> chosen = ui.ChooseFolder(WideToUtf8(kSaveFolderCaption), m_folder);
  // A cancelled chooser leaves the folder and the status as they were.
  if (!chosen) return false;
  SetFolder(*chosen);
  return true;
}

int SaveFolderModel::PriorityButtonId() const {
  // Any priority other than 0 and 2 maps to the normal button; SetPriorityByButton likewise maps
  // an unknown id to 1.
  return priority == 2 ? kIdHighPriority : priority == 0 ? kIdLowPriority : kIdNormalPriority;
}

void SaveFolderModel::SetPriorityByButton(int id) {
  priority = id == kIdHighPriority ? 2 : id == kIdLowPriority ? 0 : 1;
}

// The trailing separator that Shown removed is put back here.
SaveFolderChoice SaveFolderModel::Choice() const { return {WithTrailingSeparator(m_folder), priority}; }

}  // namespace client
