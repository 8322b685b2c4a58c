/*
 * Loads the main window's settings from the profile's configuration section, clamping out-of-range
 * values, and writes back what the window saves when it closes. The small helpers read ints,
 * unsigned values and text from that one section, each with a fallback for a missing key.
 * LoadSettings reads the options-dialog values, ReadStartupValues the ones taken once at start-up,
 * and ReadInterval the timer period. The other functions derive values from these: the data folder
 * (created if missing), the last destination, the destination list, the session's upload slots and
 * the defaults for new torrents.
 */
#include "client/app/settings.h"

#include "client/common/color_scheme.h"
#include "client/common/paths.h"
#include "client/dialogs/options_model.h"
#include "client/base/number_scan.h"
#include "client/base/wide_text.h"
#include "platform/profile.h"

#include <climits>
#include <system_error>

namespace client {

namespace {

constexpr std::string_view kSection = kConfigurationSection;

int Int(const platform::profile& p, std::string_view key, int fallback) {
  return p.GetProfileInt(kSection, key, fallback);
}
std::uint32_t Unsigned(const platform::profile& p, std::string_view key, std::uint32_t fallback) {
  // The fallback goes through int and back, so a stored -1 comes out as the largest uint32_t.
  return static_cast<std::uint32_t>(p.GetProfileInt(kSection, key, static_cast<int>(fallback)));
}
std::string Text(const platform::profile& p, std::string_view key, std::string_view fallback = {}) {
  return p.GetProfileString(kSection, key, fallback);
}

// The number of characters of a UTF-8 text (bytes that start one).
std::size_t CharacterCount(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (two bytes) counts as one.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Appends '/' to a folder of at least `min_chars` characters that ends in
// no separator.
std::string FolderWithSeparator(std::string folder, std::size_t min_chars) {
  // With `min_chars` above zero, an empty folder fails the count test first, so back() is never
  // reached on an empty string. For example, "/mnt" (4 characters, minimum 3) becomes "/mnt/",
  // while a 2-character text is left as it is.
  if (CharacterCount(folder) >= min_chars && !IsSeparator(folder.back())) folder += '/';
  return folder;
}

}  // namespace

std::optional<double> ParseRatioText(std::string_view text) {
  double value = 0;
  // A text with no leading number gives nullopt, and each caller substitutes its own default.
  if (!NumberScan(text).Ratio(value)) return std::nullopt;
  return value;
}

Settings LoadSettings(const platform::profile& p, bool platform_flag) {
  Settings s;
  s.max_upload_rate = Int(p, "MaxUploadRate", 10240);
  // For example, 1000 is raised to 2048, while -1 (unlimited) passes through unchanged.
  if (s.max_upload_rate < 2048 && s.max_upload_rate != -1) s.max_upload_rate = 2048;
  s.max_download_rate = Int(p, "MaxDownloadRate", -1);
  // A stored 0 also means unlimited.
  if (s.max_download_rate == 0) s.max_download_rate = -1;
  s.max_active_torrents = Unsigned(p, "MaxActiveTorrent", 4);
  s.max_uploads_per_torrent = Int(p, "MaxUploadsPerTorrent", 4);
  s.seeding_time = Unsigned(p, "SeedingTime", 7200000);
  s.seeding_mode = Unsigned(p, "SeedingMode", 0);
  // A stored text that does not parse also yields 2.0, the same as a missing key.
  s.seeding_ratio = ParseRatioText(Text(p, "SeedingRatio", "2")).value_or(2.0);
  s.peer_ratio = ParseRatioText(Text(p, "PeerRatio", "0")).value_or(0.0);
  // 0 turns the peer ratio off; any other value below 1, such as 0.5, becomes 1.0.
  if (s.peer_ratio < 1.0 && s.peer_ratio != 0.0) s.peer_ratio = 1.0;
  s.min_port = Unsigned(p, "MinPort", 1500);
  s.max_port = Unsigned(p, "MaxPort", 1504);
  s.dht_port = Unsigned(p, "DHTPort", 1500);
  s.max_connections = Int(p, "MaxConnections", 100);
  s.remove_underscores = Int(p, "Remove_FromFileNames", 0) != 0;
  // When `platform_flag` is false, the profile key is not read at all.
  s.upnp_port_forwarding = platform_flag && Int(p, "UPnPPortForwarding", 0) != 0;
  s.ip_address_index = Int(p, "IpAddressIndex", 0);
  s.asd_single = FolderWithSeparator(DriveRootToDownloadFolder(Text(p, "ASDSingle", "C:\\")), 3);
  s.asd_mode = Unsigned(p, "ASDMode", 2);
  // Modes above 2 fall back to mode 2.
  if (s.asd_mode >= 3) s.asd_mode = 2;
  s.last_priority = Int(p, "Last Priority", 1);
  return s;
}

StartupValues ReadStartupValues(const platform::profile& p) {
  StartupValues v;
  v.session_only = Int(p, "This Session Only", 0) != 0;
  v.simple_display = Int(p, "Simple Display", 0) != 0;
  v.torrents = Text(p, "Torrents");
  v.last_destination = Text(p, "Last Destination");
  v.show_diagram = Int(p, "Show Diagram", 0) != 0;
  v.use_database = Int(p, "Use Database", 0) != 0;
  v.database_url = Text(p, "Database URL");
  v.database_port = Int(p, "Database Port", 3306);
  v.database_user = Text(p, "Database User", "Quillfern");
  v.database_password = Text(p, "Database Password");
  return v;
}

int ClampInterval(int interval_ms) { return interval_ms < kMinimumInterval ? kMinimumInterval : interval_ms; }

// For example, a stored 5 becomes 10, and a missing key gives 500.
int ReadInterval(const platform::profile& p) { return ClampInterval(Int(p, "Intervall", kDefaultInterval)); }

std::string DataFolder(std::string_view torrents) {
  std::string folder;
  if (!torrents.empty()) {
    folder = WithTrailingSeparator(torrents);
  } else {
    folder = DataHome() + "Quillfern/Torrents/";
  }
  // A failed creation is ignored: the folder name is returned anyway.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::string LastDestination(std::string_view stored) {
  if (!stored.empty()) return std::string(stored);
  return DownloadFolder();
}

std::vector<DestinationEntry> LoadDestinations(const std::filesystem::path& file) {
  std::vector<DestinationEntry> list;
  for (const DestinationRow& row : ReadDestinationsFile(file)) list.push_back({row.keywords, WideToUtf8(row.folder)});
  return list;
}

int SessionUploadSlots(int per_torrent, std::uint32_t max_active) {
  if (per_torrent < 0) return -1;
  // The product is taken in long long, which holds INT_MAX times UINT32_MAX without overflow. For
  // example, 4 × 4 gives 16, and 0 slots per torrent gives 0.
  const long long slots = static_cast<long long>(per_torrent) * max_active;
  return slots > INT_MAX ? INT_MAX : static_cast<int>(slots);
}

TorrentDefaults MakeTorrentDefaults(const Settings& s) {
  // upload_limit, download_limit and flag keep their declared defaults (-1, -1, false).
  TorrentDefaults d;
  d.max_upload_rate = s.max_upload_rate;
  d.max_download_rate = s.max_download_rate;
  d.seeding_time = s.seeding_time;
  d.seeding_mode = s.seeding_mode;
  d.seeding_ratio = s.seeding_ratio;
  d.peer_ratio = s.peer_ratio;
  return d;
}

void WriteShutdownValues(platform::profile& p, const ShutdownValues& v) {
  // The interval is written unclamped; ReadInterval clamps it when it is read back.
  p.WriteProfileInt(kSection, "Intervall", v.interval);
  p.WriteProfileString(kSection, "Torrents", v.torrents);
  p.WriteProfileString(kSection, "Last Destination", v.last_destination);
  p.WriteProfileInt(kSection, "Show Diagram", v.show_diagram ? 1 : 0);
  p.WriteProfileInt(kSection, "Last Priority", v.last_priority);
  p.WriteProfileInt(kSection, "Simple Display", v.simple_display ? 1 : 0);
}

}  // namespace client
