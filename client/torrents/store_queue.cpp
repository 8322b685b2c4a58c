/*
 * Keeps, per info-hash, the failed saves, the removals not yet carried out and the torrents kept
 * from an earlier run, plus the last list-file section of each of this run's waiting saves. Each
 * change updates these lists, then calls Persist, which rewrites the whole waiting file through
 * Write once KeepIn has set a path, and only afterwards logs. Read fills the removals and kept
 * torrents at the start; Loaded turns a kept torrent into a waiting save of this run. A Read that
 * fails marks the file unreadable, and Write never touches it afterwards.
 */
#include "client/torrents/store_queue.h"

#include "client/base/wide_text.h"
#include "client/torrents/CTorrentListe.h"

#include <algorithm>
#include <system_error>

namespace client {
namespace {

// Exactly 40 upper-case hexadecimal digits. This also skips the "Removals" section and the
// signature section when Read walks the section names.
bool IsInfoHashText(std::u16string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
         });
}

std::u16string Utf16(const std::string& ascii) { return AsciiToUtf16(ascii); }

// Each UTF-16 unit is narrowed by truncation. Read calls it only after IsInfoHashText, so only
// digits and A to F reach it there.
std::string Ascii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

}  // namespace

StoreQueue::Waiting* StoreQueue::Find(std::vector<Waiting>& list, const std::string& info_hash) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const Waiting& w) { return w.info_hash == info_hash; });
  return it == list.end() ? nullptr : &*it;
}

const StoreQueue::Waiting* StoreQueue::Find(const std::vector<Waiting>& list, const std::string& info_hash) {
  // The mutable overload is reused; Find itself changes nothing in the list.
  return Find(const_cast<std::vector<Waiting>&>(list), info_hash);
}

namespace {

template <class List>
bool EraseHash(List& list, const std::string& info_hash) {
  // True when at least one entry matched.
  return std::erase_if(list, [&](const auto& w) { return w.info_hash == info_hash; }) != 0;
}

}  // namespace

void StoreQueue::Persist() {
  // Before KeepIn the path is empty and changes stay in memory. With no section callback, Write
  // takes this run's waiting saves from their snapshots, and a save without a snapshot is left out
  // of the file.
  if (m_file.empty()) return;
  if (!Write(m_file, {}))
    Log(L"cannot write " + Utf8ToWide(m_file.string()) + L": what waits for the store is kept in memory only");
}

void StoreQueue::Snapshot(const std::string& info_hash, const std::wstring& path, Utf16IniFile list) {
  // Only the latest section of a torrent is kept.
  EraseHash(m_snapshots, info_hash);
  m_snapshots.push_back({info_hash, path, std::move(list)});
}

void StoreQueue::SaveFailed(const std::string& info_hash, const std::wstring& name, const std::wstring& error) {
  Waiting* waiting = Find(m_saves, info_hash);
  // A second failure finds the entry already there: the file is rewritten, but the log is not
  // repeated.
  if (!waiting) waiting = &m_saves.emplace_back(Waiting{info_hash, name});
  // On disk before the log says it waits (its section may have changed
  // since the last time).
  Persist();
  if (waiting->logged) return;
  waiting->logged = true;
  Log(name + L" waits for the store" + (error.empty() ? L"" : L": " + error));
}

void StoreQueue::Saved(const std::string& info_hash, const std::wstring& name) {
  // A waiting removal is erased too, because a saved row means the torrent was added again. logged
  // is read before the erase, because the erase invalidates the pointer. Snapshots alone do not
  // appear in the file, so only the other two lists trigger Persist.
  const bool removal = EraseHash(m_removals, info_hash);
  const Waiting* waiting = Find(m_saves, info_hash);
  const bool logged = waiting && waiting->logged;
  const bool saved = EraseHash(m_saves, info_hash);
  EraseHash(m_snapshots, info_hash);
  if (removal || saved) Persist();
  if (logged) Log(name + L" is in the store again");
}

void StoreQueue::Drop(const std::string& info_hash) {
  // Waiting removals are left alone.
  const bool kept = EraseHash(m_kept, info_hash);
  const bool saved = EraseHash(m_saves, info_hash);
  EraseHash(m_snapshots, info_hash);
  if (kept || saved) Persist();
}

bool StoreQueue::SaveWaits(const std::string& info_hash) const { return Find(m_saves, info_hash) != nullptr; }

void StoreQueue::RemovalWaits(const std::string& info_hash, const std::wstring& name) {
  // A torrent that is leaving keeps no save, kept section or snapshot in the file. A removal
  // already waiting keeps its place and its first name.
  EraseHash(m_saves, info_hash);
  EraseHash(m_kept, info_hash);
  EraseHash(m_snapshots, info_hash);
  if (!Find(m_removals, info_hash)) m_removals.push_back({info_hash, name});
  // Kept before the store is asked: a crash meanwhile does not undo it.
  Persist();
}

bool StoreQueue::CarryOutRemovals(const Finish& finish) {
  while (!m_removals.empty()) {
    // Copied, because the erase below would invalidate a reference.
    const Waiting front = m_removals.front();
    std::wstring error;
    // On a failure, every removal not yet logged is logged once, and the error goes only to the
    // front one. With A failing on "timeout" and B behind it, the log says "...A waits for the
    // store: timeout" and "...B waits for the store"; a later failed call logs nothing. Later
    // removals keep their order behind the failing one.
    if (!finish(front.info_hash, error)) {
      for (Waiting& waiting : m_removals) {
        if (waiting.logged) continue;
        waiting.logged = true;
        const bool failed = &waiting == &m_removals.front() && !error.empty();
        Log(L"the removal of " + waiting.name + L" waits for the store" + (failed ? L": " + error : L""));
      }
      return false;
    }
    // Erased and written one at a time, so after a crash only the removals still pending are in
    // the file.
    m_removals.erase(m_removals.begin());
    Persist();
    if (front.logged) Log(L"the removal of " + front.name + L" reached the store");
  }
  return true;
}

bool StoreQueue::RemovalWaits(const std::string& info_hash) const { return Find(m_removals, info_hash) != nullptr; }

bool StoreQueue::Read(const std::filesystem::path& file) {
  // A damaged file is set aside, as a damaged list file is, and what
  // could be read of it waits.
  Utf16IniFile ini;
  // Any other result goes on with what could be parsed.
  if (LoadListFile(file, ini, m_log) == ListFileRead::Failed) {
    m_unreadable = true;
    return false;
  }
  for (const auto& [key, value] : ini.Entries(kWaitingRemovalsSection)) {
    // Malformed keys and repeated hashes are skipped.
    if (!IsInfoHashText(key) || Find(m_removals, Ascii(key))) continue;
    // Logged as waiting: the log says when the store takes it.
    m_removals.push_back({Ascii(key), Utf16ToWide(value), true});
  }
  for (const std::u16string& name : ini.SectionNames()) {
    // A hash that also waits for removal is not kept, so the removal wins. A section without a
    // Path is dropped, because the path names its list-file section.
    if (!IsInfoHashText(name) || RemovalWaits(Ascii(name)) || FindKept(Ascii(name))) continue;
    const std::optional<std::u16string> path = ini.Get(name, kWaitingPathKey);
    if (!path || path->empty()) continue;
    KeptTorrent kept{Ascii(name), Utf16ToWide(*path), {}};
    // Keys move to a section named by the escaped path, the shape the list file uses; Write and
    // Loaded find it under that name. The Path key itself is left out.
    const std::u16string section = EscapeSectionName(*path);
    for (const auto& [key, value] : ini.Entries(name))
      if (key != kWaitingPathKey) kept.section.Set(section, key, value);
    m_kept.push_back(std::move(kept));
  }
  return true;
}

const KeptTorrent* StoreQueue::FindKept(const std::string& info_hash) const {
  const auto it =
      std::find_if(m_kept.begin(), m_kept.end(), [&](const KeptTorrent& k) { return k.info_hash == info_hash; });
  return it == m_kept.end() ? nullptr : &*it;
}

void StoreQueue::Loaded(const std::string& info_hash, const std::wstring& name) {
  // Its section stays in the file until the store has the torrent.
  const auto kept =
      std::find_if(m_kept.begin(), m_kept.end(), [&](const KeptTorrent& k) { return k.info_hash == info_hash; });
  // The snapshot is taken from the kept entry before it is erased.
  if (kept != m_kept.end()) Snapshot(info_hash, kept->path, kept->section);
  EraseHash(m_kept, info_hash);
  // It was said to wait in the run that kept it.
  if (!Find(m_saves, info_hash)) m_saves.push_back({info_hash, name, true});
}

bool StoreQueue::Write(const std::filesystem::path& file,
                       const std::function<bool(const std::string&, Utf16IniFile&, std::wstring&)>& section) {
  if (m_unreadable) return false;
  Utf16IniFile ini;
  ini.StartListFile();
  // Writes one torrent's section under its info-hash: Path first, then every key of the source
  // section named by the escaped path.
  const auto put = [&](const std::string& info_hash, const std::wstring& path, const Utf16IniFile& from) {
    const std::u16string name = Utf16(info_hash);
    ini.Set(name, kWaitingPathKey, WideToUtf16(path));
    for (const auto& [key, value] : from.Entries(EscapeSectionName(WideToUtf16(path)))) ini.Set(name, key, value);
  };
  std::size_t torrents = 0;
  for (const KeptTorrent& kept : m_kept) {
    put(kept.info_hash, kept.path, kept.section);
    ++torrents;
  }
  for (const Waiting& waiting : m_saves) {
    Utf16IniFile list;
    std::wstring path;
    // The callback is tried first, then the last snapshot. A save with neither is written nowhere
    // and not counted.
    if (section && section(waiting.info_hash, list, path)) {
      put(waiting.info_hash, path, list);
    } else if (const auto snapshot = std::find_if(m_snapshots.begin(), m_snapshots.end(),
                                                  [&](const KeptTorrent& k) { return k.info_hash == waiting.info_hash; });
               snapshot != m_snapshots.end()) {
      put(waiting.info_hash, snapshot->path, snapshot->section);
    } else {
      continue;
    }
    ++torrents;
  }
  for (const Waiting& removal : m_removals)
    ini.Set(kWaitingRemovalsSection, Utf16(removal.info_hash), WideToUtf16(removal.name));
  // With nothing to write the file is removed. Removing a missing file sets no error, so the call
  // still answers true.
  if (torrents == 0 && m_removals.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return !ec;
  }
  return ini.Save(file);
}

}  // namespace client
