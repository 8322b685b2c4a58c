/*
 * Ties together the window-independent parts of the main window. The constructor reads the startup
 * values and picks a store: session-only, database or list file. OnCreate then loads the settings,
 * starts the engine session with its IP filter, DHT node and network step, clears leftover
 * temporaries and restores the torrents. Each Tick feeds MainTimer a snapshot and also advances
 * removals and store retries. Shutdown runs once, also from the destructor, and finishes kept adds
 * before it saves and stops. RouterNetworkStep turns port-mapping events into the MappedAddress
 * the timer reads, and work from other threads comes back through PostToGui.
 */
#include "client/app/main_window_core.h"

#include "client/common/CVersionsInfo.h"
#include "client/common/paths.h"
#include "client/files/ip_filter_file.h"
#include "client/files/log_files.h"
#include "client/dialogs/options_model.h"
#include "client/net/update_check.h"
#include "client/files/utf16_ini_file.h"
#include "client/base/unexpected_fault.h"
#include "client/base/wide_text.h"
#include "dht/dht_service.h"
#include "dht/engine_link.h"
#include "engine/formats/text_helpers.h"
#include "platform/atomic_file.h"
#include "client/common/tick.h"
#include "client/torrents/list_file_store.h"
#include "client/torrents/session_only_store.h"
#include "platform/clock.h"
#include "store/torrent_database.h"

#include <algorithm>
#include <chrono>
#include <variant>
#include <cwchar>

namespace client {

namespace {

// Handed to MakeDht as the DHT node's peer capacity when the engine starts.
constexpr std::uint32_t kDhtPeerCapacity = 40;
// Connects in progress at once. An address that never answers (firewalled,
// or its peer gone) holds its slot for the engine's connect time-out of a few
// seconds, so 100 slots try some 25 such addresses a second: a tracker reply
// of 100 to 200 is worked through within seconds, for 100 descriptors at
// most. (A limit of 7 fitted systems that allowed 10 half-open connections
// in all; Linux has no such bound.)
constexpr int kHalfOpenLimit = 100;
// How long the exit waits for the removals that have an add kept.
constexpr std::uint32_t kExitReAddWaitMs = 5000;

// Goes through wide text; used for the database connection strings.
std::u16string ToUtf16(const std::string& utf8) { return WideToUtf16(Utf8ToWide(utf8)); }

}  // namespace

// Formats the port range min_port..max_port with kNoFreePortFormat into a fixed buffer of 96 wide
// characters.
std::wstring NoFreePortText(unsigned min_port, unsigned max_port) {
  wchar_t text[96];
  std::swprintf(text, sizeof text / sizeof *text, kNoFreePortFormat, min_port, max_port);
  return text;
}

// The stamp is the locale's "%c" form of the local time followed by " - ". When wcsftime writes
// nothing, the stamp is emptied and the line comes back unstamped.
std::wstring LogLineText(std::time_t when, std::wstring_view line) {
  std::tm local{};
  localtime_r(&when, &local);
  wchar_t stamp[128];
  if (std::wcsftime(stamp, sizeof stamp / sizeof *stamp, L"%c - ", &local) == 0) stamp[0] = 0;
  return stamp + std::wstring(line);
}

// --- the network step over the router

RouterNetworkStep::RouterNetworkStep(Host& host) : RouterNetworkStep(host, NetworkSetup::Options{}) {}

// m_self holds a pointer to this object, and callbacks capture only a weak_ptr to it. An event
// that reaches the GUI queue after destruction then finds it expired and is dropped.
RouterNetworkStep::RouterNetworkStep(Host& host, NetworkSetup::Options options)
    : m_host(host), m_self(std::make_shared<RouterNetworkStep*>(this)) {
  std::weak_ptr<RouterNetworkStep*> self = m_self;
  m_setup = std::make_unique<NetworkSetup>(
      host,
      [self, &host](UpnpEvent event) {
        // The mapping callback can run off the GUI thread, so it only posts; all state changes
        // happen in OnEvent on the GUI thread.
        host.PostToGui([self, event = std::move(event)] {
          if (const auto alive = self.lock()) (*alive)->OnEvent(event);
        });
      },
      std::move(options));
}

// A mapping report leaves m_mapped at NoMapping without a TCP mapping, else Known, and tells the
// host the learnt address. An answer to QueryExternalAddress gives Known or Failed with its
// reason, but only while a TCP mapping is kept.
void RouterNetworkStep::OnEvent(const UpnpEvent& event) {
  if (const auto* report = std::get_if<MappingReport>(&event)) {
    m_setup->OnMappingReport(*report, m_dht);
    if (!m_setup->HasTcpMapping()) {
      m_mapped = {};
    } else {
      m_mapped = {MappedAddress::Known, m_setup->ExternalAddress()};
      m_host.ExternalAddressLearnt(m_setup->ExternalAddress());
    }
  } else if (const auto* answer = std::get_if<ExternalAddressAnswer>(&event)) {
    if (!m_setup->HasTcpMapping()) m_mapped = {};
    else if (answer->ok) m_mapped = {MappedAddress::Known, answer->address};
    else m_mapped = {MappedAddress::Failed, answer->error};
  }
}

// m_self goes first: events the worker still posts while m_setup is torn down then find the
// weak_ptr expired instead of reaching a half-destroyed object.
RouterNetworkStep::~RouterNetworkStep() {
  m_self.reset();
  // Waits for the worker, which runs what is still queued.
  m_setup.reset();
}

// m_dht is kept for later mapping reports. The return value gates the rest of ApplySettings.
bool RouterNetworkStep::Apply(const Settings& s, MainSession& session, CDHTService* dht) {
  m_dht = dht;
  NetworkSettings n;
  n.upnp_port_forwarding = s.upnp_port_forwarding;
  n.ip_address_index = s.ip_address_index;
  n.min_port = s.min_port;
  n.max_port = s.max_port;
  n.dht_port = s.dht_port;
  // With forwarding applied, the mapped address becomes Pending, so the timer reports the local
  // address until the router answers. With forwarding off it is reset to NoMapping whatever Apply
  // returned.
  const bool done = m_setup->Apply(n, session.Engine(), dht);
  // A new mapping round answers later.
  if (done && s.upnp_port_forwarding) m_mapped.kind = MappedAddress::Pending;
  if (!s.upnp_port_forwarding) m_mapped = {};
  return done;
}

// The DHT pointer is cleared first, so later reports no longer reach a DHT node that StopSession
// is about to destroy.
void RouterNetworkStep::DisableMappings() {
  m_dht = nullptr;
  m_setup->DisableMappings();
}

// --- the real engine

std::unique_ptr<MainSession> RealEngineParts::MakeSession(const engine::fingerprint& id) {
  return std::make_unique<RealMainSession>(id);
}

std::unique_ptr<CDHTService> RealEngineParts::MakeDht(std::uint32_t peer_capacity) {
  return std::make_unique<CDHTService>(peer_capacity);
}

std::unique_ptr<NetworkStep> RealEngineParts::MakeNetworkStep(NetworkStep::Host& host) {
  return std::make_unique<RouterNetworkStep>(host);
}

// Built whether or not its server answers now.
std::unique_ptr<CTorrentDatabase> RealEngineParts::ConnectStore(const StartupValues& v) {
  // Kept when its server does not answer now: it is tried again later.
  return std::make_unique<CTorrentDatabase>(ToUtf16(v.database_url), static_cast<std::uint16_t>(v.database_port),
                                            ToUtf16(v.database_user), ToUtf16(v.database_password));
}

bool RealEngineParts::LoadTorrent(TorrentItem& torrent, const Utf16IniFile& list, DhtControl* dht) {
  return torrent.Load(list, dht);
}

// --- the core

MainWindowCore::MainWindowCore(platform::profile profile, MainWindowHost& host, EngineParts& parts, UiServices& ui,
                               bool platform_flag)
    : m_profile(std::move(profile)),
      m_host(host),
      m_parts(parts),
      m_platformFlag(platform_flag),
      m_clock([] { return std::time(nullptr); }),
      m_filter([this](const std::wstring& line) { AddLogLine(line); }),
      m_queue(m_list, [this](std::wstring line) { AddLogLine(line); }),
      m_timer(m_list, *this),
      m_adder(*this, ui, m_list, m_queue, *this),
      m_removals({m_list, m_queue, [this]() -> TorrentControl* { return m_session ? &m_session->Torrents() : nullptr; },
                  [this]() -> DhtControl* { return m_dhtControl.get(); }, [this] { m_host.RowsChanged(); },
                  [this](std::wstring line) { AddLogLine(line); }}) {
  // The startup values come first: the data folder, the store choice and the filter settings below
  // all read them.
  m_startup = ReadStartupValues(m_profile);
  // The file-name rule holds until the settings say otherwise.
  engine::set_remove_underscores(true);
  m_dataFolder = DataFolder(m_startup.torrents);
  m_adder.destination = LastDestination(m_startup.last_destination);
  if (m_startup.use_database && !m_startup.database_url.empty()) m_database = m_parts.ConnectStore(m_startup);
  const auto log = [this](const std::wstring& line) { AddLogLine(line); };
  // Session-only mode wins over the database. The database store is used whenever ConnectStore
  // gave an object, even one whose server did not answer; Tick's Retry brings its torrents later.
  if (m_startup.session_only) m_storage = std::make_unique<SessionOnlyStore>(m_database != nullptr);
  else if (m_database) m_storage = std::make_unique<DatabaseStore>(*m_database, m_dataFolder, log);
  else m_storage = std::make_unique<ListFileStore>(m_dataFolder, ListFile(), log);
  // The IP filter is the store's only when its server answered at the
  // start; else the filter file keeps it.
  m_filter.SetStore(m_database && m_database->IsConnected() ? m_database.get() : nullptr);
  m_filter.SetSessionOnly(m_startup.session_only);
  // The core is the network step's host, so mapping events come back through it.
  m_network = m_parts.MakeNetworkStep(*this);
  UpdateAdder();
}

// Copies the current session, DHT, store and settings into the adder. It must run after any of
// them changes, as StartSession, ReleaseEngine, StopSession and LoadSettings do, or the adder
// would keep pointers to released objects.
void MainWindowCore::UpdateAdder() {
  m_adder.data_folder = m_dataFolder;
  m_adder.session = m_session ? &m_session->Torrents() : nullptr;
  m_adder.dht = m_dhtControl.get();
  m_adder.store = m_storage.get();
  m_adder.session_only = m_startup.session_only;
  m_adder.removals = &m_removals;
  m_adder.auto_save = {m_settings.asd_mode, m_settings.asd_single, m_destinations};
  m_adder.rate_scale_up = m_settings.max_upload_rate;
  m_adder.rate_scale_down = m_settings.max_download_rate;
}

void MainWindowCore::GiveTorrentDefaults(TorrentItem& torrent) {
  torrent.SetLimits({m_defaults.upload_limit, m_defaults.download_limit});
  torrent.SetSeedingGoal({SeedingMode(m_defaults.seeding_mode), m_defaults.seeding_time, m_defaults.seeding_ratio,
                          m_defaults.peer_ratio});
}

MainWindowCore::~MainWindowCore() { Shutdown(); }

// The order matters. Settings load before StartSession because ApplySettings reads them, and the
// session exists before RestoreTorrent hands each torrent its session.
void MainWindowCore::OnCreate() {
  // Links are taken once there is a private folder for their downloads.
  if (!m_netJobs.Folder().empty()) {
    m_adder.downloads = m_netJobs.Workers();
    m_adder.download_folder = m_netJobs.Folder();
  }
  m_interval = ReadInterval(m_profile);
  LoadSettings();
  StartSession();
  RemoveStaleTemporaries();
  RestoreTorrents();
}

// Deletes leftovers with these endings in the data folder before the store reads it.
void MainWindowCore::RemoveStaleTemporaries() {
  const std::size_t removed = platform::remove_stale_temporaries(
      m_dataFolder, {".ResumeData", ".FilterData", ".torrent", ".Torrent", "TorrentQueue.txt", kWaitingFileName});
  if (removed) AddLogLine(FormatWide("removed %zu temporary files left by an earlier run", removed));
}

// Refreshes everything that derives from the profile's settings: the engine's file-name rule, the
// auto-save destinations (read only for asd_mode 1), torrent defaults, queue size and the timer's
// copy.
void MainWindowCore::LoadSettings() {
  m_settings = client::LoadSettings(m_profile, m_platformFlag);
  engine::set_remove_underscores(m_settings.remove_underscores);
  if (m_settings.asd_mode == 1)
    m_destinations = LoadDestinations(std::filesystem::path(m_dataFolder) / kDestinationsFileName);
  m_defaults = MakeTorrentDefaults(m_settings);
  m_queue.SetMaxActive(m_settings.max_active_torrents);
  MainTimerSettings& timer = m_timer.Settings();
  timer.max_upload_rate = m_settings.max_upload_rate;
  timer.seeding_mode = m_settings.seeding_mode;
  timer.seeding_time = m_settings.seeding_time;
  timer.seeding_ratio = m_settings.seeding_ratio;
  timer.show_diagram = m_startup.show_diagram;
  timer.database = m_storage->InDatabase();
  // An empty list file makes the timer's quiet upkeep skip the periodic save.
  timer.list_file = m_startup.session_only ? std::filesystem::path() : ListFile();
  m_adder.priority = m_settings.last_priority;
  UpdateAdder();
}

// Any exception releases whatever was built so far and returns false. The core then runs with no
// session and no DHT.
bool MainWindowCore::StartSession() {
  try {
    const CVersionsInfo version;
    m_filter.CreateFilter();
    m_filter.LoadIpFilter(IpFilterFile());
    // The revision is masked to 7 bits, so for example revision 200 becomes 200 & 127 = 72.
    const engine::fingerprint id("QF", version.GetMajorVersion(), version.GetMinorVersion(), version.GetBuildNumber(),
                                 version.GetRevision() & 0x7F);
    m_session = m_parts.MakeSession(id);
    // No proxy, tracker timeouts of 20 and 3 (at stop), and tracker responses of up to 1048576
    // bytes.
    engine::http_settings http;
    http.proxy_ip.clear();
    http.proxy_port = 0;
    http.user_agent = "Quillfern";
    http.tracker_timeout = 20;
    http.stop_tracker_timeout = 3;
    http.tracker_maximum_response_length = 1048576;
    m_session->set_http_settings(http);
    m_session->set_ip_filter(*m_filter.Filter());
    // The filter keeps the engine so that later bans reach the running session.
    m_filter.SetSession(m_session->Engine());
    m_dht = m_parts.MakeDht(kDhtPeerCapacity);
    // A DhtServiceControl exists only when MakeDht returned a node.
    if (m_dht) m_dhtControl = std::make_unique<DhtServiceControl>(*m_dht);
    ApplySettings();
    m_queue.ResetActive();
    UpdateAdder();
    return true;
  } catch (...) {
    // The program runs on without an engine.
    AddLogLine(UnexpectedFault("the engine's start"));
    ReleaseEngine();
    UpdateAdder();
    return false;
  }
}

// The filter lets go of the engine before the session is destroyed. Unlike StopSession, the filter
// is not saved and mappings are not disabled.
void MainWindowCore::ReleaseEngine() {
  // The session goes first: its threads use the DHT node.
  m_filter.SetSession(nullptr);
  m_session.reset();
  m_dhtLink.reset();
  m_dhtControl.reset();
  m_dht.reset();
  m_filter.DeleteFilter();
}

// Nothing is set when the network step cannot apply its settings.
void MainWindowCore::ApplySettings() {
  if (!m_session) return;
  // The DHT node starts inside, or later when a port mapping round ends
  // (DhtStarted links the engine to it then).
  if (!m_network->Apply(m_settings, *m_session, m_dht.get())) return;
  // For example, a MaxUploadRate of 50000 starts the steering at 45800, and 6000 or -1 start it at
  // 4096.
  m_timer.SetSteeredLimit(InitialSteeredLimit(m_settings.max_upload_rate));
  m_session->set_upload_rate_limit(m_settings.max_upload_rate);
  m_session->set_download_rate_limit(m_settings.max_download_rate);
  m_session->set_severity_level(engine::alert::info);
  m_session->set_max_connections(m_settings.max_connections);
  m_session->set_max_uploads(SessionUploadSlots(m_settings.max_uploads_per_torrent, m_settings.max_active_torrents));
  // All extensions are disabled, then exactly indices 0, 3, 1 and 2 are enabled in that order.
  m_session->disable_extensions();
  for (int extension : {0, 3, 1, 2}) m_session->enable_extension(extension);
  // The half-open limit is sent only when the platform flag is set.
  if (m_platformFlag) m_session->set_max_half_open_connections(kHalfOpenLimit);
  for (const auto& torrent : m_list) torrent->SetRateScale(m_settings.max_upload_rate, m_settings.max_download_rate);
}

// When the store cannot restore, the queue is not filled and false comes back.
bool MainWindowCore::RestoreTorrents() {
  if (!m_storage->Restore([this](const std::wstring& path, const Utf16IniFile& list) {
        return RestoreTorrent(path, list);
      }))
    return false;
  m_queue.StartNextQueued(nullptr);
  return true;
}

// A false return means the torrent did not load. True is returned even when the window gave it no
// row, in which case the torrent is not kept in the list.
bool MainWindowCore::RestoreTorrent(const std::wstring& path, const Utf16IniFile& list) {
  auto torrent = std::make_unique<TorrentItem>(path, L"START", *this);
  GiveTorrentDefaults(*torrent);
  torrent->SetStore(m_storage.get());
  torrent->SetRateScale(m_settings.max_upload_rate, m_settings.max_download_rate);
  if (m_session) torrent->SetSession(&m_session->Torrents());
  bool loaded = false;
  try {
    loaded = m_parts.LoadTorrent(*torrent, list, m_dhtControl.get());
  } catch (const std::exception& e) {
    torrent->Log(Utf8ToWide(e.what()));
  }
  if (!loaded) return false;
  torrent->MarkRestored();
  if (torrent->Status() == TorrentStatus::Seeding) {
    if (!torrent->ArmSeedingGoal(torrent->Goal().time, torrent->Goal().ratio))
      AddLogLine(L"unknown seeding mode for " + torrent->FileName());
  }
  // The reference is taken before the unique_ptr moves into the list.
  TorrentItem& added = *torrent;
  if (!m_host.CreateTorrentRow(added)) return true;
  m_list.Add(std::move(torrent));
  const int status = added.Status();
  // A restored torrent starts at once only while a slot is free, its status is Downloading or
  // Seeding, and it is not complete.
  if (m_queue.ActiveCount() < m_queue.MaxActive() &&
      (status == TorrentStatus::Downloading || status == TorrentStatus::Seeding) && !added.IsComplete()) {
    if (added.Start(false)) m_queue.OnTorrentStarted();
    else AddLogLine(added.FileName() + L" failed to start");
  }
  return true;
}

// After shut-down the store has already saved everything, so later adds are not written.
void MainWindowCore::TorrentAdded(TorrentItem& torrent) {
  if (m_shutDown) return;
  m_storage->Added(torrent);
}

// Unlike ReleaseEngine, this saves the filter to its file after the session is gone, and it
// disables the port mappings.
void MainWindowCore::StopSession() {
  m_filter.SetSession(nullptr);
  m_session.reset();
  m_filter.SaveIpFilter(IpFilterFile());
  m_filter.DeleteFilter();
  m_network->DisableMappings();
  m_dhtLink.reset();
  m_dhtControl.reset();
  m_dht.reset();
  UpdateAdder();
}

// The whole wait is bounded by kExitReAddWaitMs, with each wait given only the time left. For
// example, after 1200 ms the next wait lasts at most 3800 ms. No alert within that time ends the
// loop.
void MainWindowCore::FinishKeptAdds() {
  // The engine lets go of a removed torrent at its next second: an add kept
  // for such a removal is carried out once it says so, so that the list
  // saved at exit holds it. Its alerts meanwhile are handled as at a tick.
  const std::uint32_t start = TickMs();
  while (m_session && m_removals.HasKeptAdds()) {
    const std::uint32_t waited = platform::elapsed_ms(TickMs(), start);
    if (waited >= kExitReAddWaitMs) break;
    const std::unique_ptr<engine::alert> alert =
        m_session->wait_for_alert(std::chrono::milliseconds(kExitReAddWaitMs - waited));
    if (!alert) break;
    m_timer.Handle(*alert);
  }
  if (m_removals.HasKeptAdds())
    AddLogLine(L"a torrent added again while it was being removed could not be added before the end");
}

// FinishKeptAdds runs before m_shutDown is set, because TorrentAdded and posted torrent work do
// nothing afterwards.
void MainWindowCore::Shutdown() {
  if (m_shutDown) return;
  FinishKeptAdds();
  m_shutDown = true;
  // No job reports from here on.
  m_adder.downloads = nullptr;
  m_netJobs.Close();
  // The list is saved while the engine is still up, before StopSession.
  if (!m_storage->SaveAll(m_list)) AddLogLine(L"cannot write " + Utf8ToWide(ListFile().string()));
  StopSession();
  WriteShutdownValues(m_profile, {m_interval, m_dataFolder, m_adder.destination, m_startup.show_diagram,
                                  m_adder.priority, m_startup.simple_display});
}

void MainWindowCore::DhtStarted() {
  if (!m_dht || m_dhtLink || !m_session || !m_session->Engine()) return;
  m_dhtLink = std::make_unique<dht::EngineLink>(*m_dht);
  m_session->Engine()->set_dht_node(m_dhtLink.get());
}

// The timer's input is taken before removals and store retries run.
MainTimerResult MainWindowCore::Tick() {
  MainTimerInput input;
  input.session = m_session.get();
  input.dht = m_dhtControl.get();
  input.active_count = m_queue.ActiveCount();
  input.max_active = m_settings.max_active_torrents;
  input.local_address = m_network->LocalAddress();
  input.mapped_address = m_network->Mapped();
  // A host without its own poll timer finishes removals here.
  if (m_removals.Waiting()) m_removals.Poll();
  // The store may bring back the stored torrents now (its server answers
  // for the first time): their rows are laid out and the queue fills.
  const std::size_t shown = m_list.Count();
  m_storage->Retry(m_list);
  // Comparing counts detects torrents the store brought back; those need rows and may fill free
  // slots.
  if (m_list.Count() != shown) {
    m_host.RowsChanged();
    m_queue.StartNextQueued(nullptr);
  }
  MainTimerResult result = m_timer.Tick(input);
  // The router is asked again only when the listening report used the mapping's address.
  if (result.query_external_address) m_network->QueryExternalAddress();
  return result;
}

void MainWindowCore::AppendTorrentLog(TorrentItem& torrent, const std::wstring& line) { torrent.AppendLogFile(line); }

// The empty text is passed as is to OnMetadataReceived.
void MainWindowCore::MetadataReceived(TorrentItem& torrent) {
  torrent.OnMetadataReceived(L"");
  // The section says so at once: the next start reads the .torrent.
  TorrentAdded(torrent);
}

// Each name is stamped with m_clock's time like a log line.
void MainWindowCore::AppendDownloadsLog(const std::wstring& name) {
  // In DB mode finished downloads are not recorded.
  if (m_storage->InDatabase()) return;
  AppendLogLine(std::filesystem::path(m_dataFolder) / kDownloadsLogFileName, LogLineText(m_clock(), name));
}

// Pausing changes how many torrents are active, so the queue recounts.
void MainWindowCore::PauseAll() {
  m_list.PauseAll();
  m_queue.Recount();
}

// Returns false with no DHT node or when dumping throws a std::exception, which is logged.
bool MainWindowCore::DumpDhtTables() {
  if (!m_dht) return false;
  try {
    m_dht->DumpTables();
    return true;
  } catch (const std::exception& e) {
    AddLogLine(L"DHT tables not written: " + Utf8ToWide(e.what()));
    return false;
  }
}

// The report callback may run on a worker, so its line is posted to the GUI thread. With no
// workers nothing starts.
void MainWindowCore::CheckForUpdate() {
  NetWorkers* workers = m_netJobs.Workers();
  if (!workers) return;
  StartUpdateCheck(*workers, UpdateCheckRequestFor(m_profile),
                   [this](const std::wstring& line) { PostToGui([this, line] { AddLogLine(line); }); });
}

std::filesystem::path MainWindowCore::IpFilterFile() const {
  return std::filesystem::path(m_dataFolder) / kIpFilterFileName;
}

std::string MainWindowCore::LocalAddress() const { return m_network ? m_network->LocalAddress() : "0.0.0.0"; }

void MainWindowCore::SetStatusText(const std::wstring& text) {
  m_statusText = text;
  m_host.StatusTextChanged(m_statusText);
}

// Every log line becomes the stamped status text, and the host is told of it.
void MainWindowCore::AddLogLine(const std::wstring& line) { SetStatusText(LogLineText(m_clock(), line)); }

// Unlike AddLogLine, the text is not stamped and also becomes the caption.
void MainWindowCore::ShowStatus(const std::wstring& text) {
  SetStatusText(text);
  m_host.SetCaption(text);
}

// Both pointer and info hash must match, so a torrent freed and replaced by another at the same
// address is not taken for the one the work was posted for.
TorrentItem* MainWindowCore::FindPosted(const TorrentItem* torrent, const engine::sha1_hash& info_hash) const {
  for (const auto& t : m_list)
    if (t.get() == torrent && t->Handle().info_hash() == info_hash) return t.get();
  return nullptr;
}

void MainWindowCore::PostLogLine(std::wstring line) {
  m_host.PostToGui([this, line = std::move(line)] { AddLogLine(line); });
}

// whole_range bans the peer's range, otherwise only the single address.
void MainWindowCore::PostBanPeer(const engine::address& peer, bool whole_range) {
  m_host.PostToGui([this, peer, whole_range] {
    if (whole_range) m_filter.BanPeerRange(peer);
    else m_filter.BanPeer(peer);
  });
}

// The info hash is read now, on the calling thread. On the GUI thread the work runs only if that
// torrent is still in the list.
void MainWindowCore::PostForTorrent(TorrentItem& torrent, std::function<void(TorrentItem&)> work) {
  m_host.PostToGui([this, t = &torrent, hash = torrent.Handle().info_hash(), work = std::move(work)] {
    // After the shut-down the list is saved and the engine gone: nothing
    // more is done to the torrents.
    if (m_shutDown) return;
    if (TorrentItem* found = FindPosted(t, hash)) work(*found);
  });
}

// Only the queue's count changes.
void MainWindowCore::TorrentStarted(TorrentItem& torrent, int) {
  PostForTorrent(torrent, [this](TorrentItem&) { m_queue.OnTorrentStarted(); });
}

// The stop status is passed on to the removals.
void MainWindowCore::TorrentStopped(TorrentItem& torrent, int status) {
  PostForTorrent(torrent, [this, status](TorrentItem& found) { m_removals.Stopped(found, status); });
}

void MainWindowCore::RemoveTorrent(TorrentItem& torrent, int) {
  PostForTorrent(torrent, [this](TorrentItem& found) {
    m_removals.Remove(found);
  });
}

}  // namespace client
