/*
 * Runs the checker thread and the bookkeeping of its two queues. Records enter m_torrents and
 * m_index through queue. The loop takes the front waiting record through take_waiting, which
 * either settles it from its fast-resume data or moves it to m_processing. check_step then
 * advances the front record of m_processing one step per pass. Every way out of the queues calls
 * forget, so m_index lists exactly the queued records. Every path that ends a check takes the
 * session lock before m_mutex.
 */
#include "engine/session/checker_impl.h"

#include <algorithm>

#include "engine/session/alert_types.h"
#include "engine/session/fast_resume.h"
#include "engine/session/session_impl.h"
#include "engine/session/torrent.h"
#include "engine/storage/piece_manager.h"

namespace engine {

piece_checker_data* checker_impl::find_torrent(const sha1_hash& info_hash) {
  // A waiting record before one in progress, as the queues are searched.
  piece_checker_data* found = nullptr;
  // If the hash has one waiting and one in-progress record, the waiting one is returned whichever
  // order the range yields them in.
  for (auto [i, end] = m_index.equal_range(info_hash); i != end; ++i) {
    if (i->second->waiting) return i->second;
    found = i->second;
  }
  return found;
}

void checker_impl::forget(const piece_checker_data& d) {
  // Only the entry that points at `d` goes. Another record with the same hash stays indexed.
  for (auto [i, end] = m_index.equal_range(d.info_hash); i != end; ++i)
    if (i->second == &d) {
      m_index.erase(i);
      return;
    }
}

bool checker_impl::leave_waiting(const std::shared_ptr<piece_checker_data>& d) {
  // The record taken is nearly always the front.
  auto i = std::find(m_torrents.begin(), m_torrents.end(), d);
  if (i == m_torrents.end()) return false;  // removed meanwhile
  m_torrents.erase(i);
  return true;
}

piece_checker_data* checker_impl::find_owned_torrent(const sha1_hash& info_hash) {
  piece_checker_data* d = find_torrent(info_hash);
  return d && d->torrent_ptr ? d : nullptr;
}

void checker_impl::remove_torrent(const sha1_hash& info_hash) {
  bool waits = false;
  // First pass: each in-progress record is flagged, and check_step ends it at its next step.
  for (auto [i, end] = m_index.equal_range(info_hash); i != end; ++i) {
    if (i->second->waiting)
      waits = true;
    else
      i->second->abort = true;
  }
  // The waiting queue is walked only when a waiting record exists.
  if (!waits) return;
  // Each waiting record of the hash is unindexed and released here. take_waiting then finds it
  // gone and does nothing more.
  std::erase_if(m_torrents, [&](const auto& d) REQUIRES(m_mutex) {
    if (d->info_hash != info_hash) return false;
    forget(*d);
    released(*d);
    return true;
  });
}

void checker_impl::queue(std::shared_ptr<piece_checker_data> d) {
  // This is set before indexing, so find_torrent prefers this record to an older one in progress.
  d->waiting = true;
  m_index.emplace(d->info_hash, d.get());
  m_torrents.push_back(std::move(d));
  m_cond.notify_all();
}

void piece_checker_data::parse_resume_data(const entry& resume, const torrent_metainfo& metainfo, int blocks,
                                           std::string& error) {
  resume_state state;
  engine::parse_resume_data(resume, metainfo, save_path, blocks, state, error);
  peers = std::move(state.peers);
  piece_map = std::move(state.slots);
  unfinished_pieces = std::move(state.unfinished);
}

bool piece_checker_data::check_fastresume() {
  std::vector<int> unfinished;
  // The storage gets only the indices of the unfinished pieces, and it fills `have`.
  for (const auto& p : unfinished_pieces) unfinished.push_back(p.index);
  return storage->check_fastresume(piece_map, unfinished, have, compact_mode);
}

std::pair<bool, float> piece_checker_data::check_files() { return storage->check_pieces(have); }

torrent_status piece_checker_data::status(bool paused) const {
  torrent_status st;
  st.state = queued_for_checking;
  // Only the front of m_processing has processing set, so records behind it still report
  // queued_for_checking.
  if (processing) st.state = storage && storage->is_allocating() ? allocating : checking_files;
  st.progress = progress;
  st.paused = paused;
  return st;
}

std::shared_ptr<torrent> piece_checker_data::target() const { return torrent_ptr ? torrent_ptr : running.lock(); }

void checker_impl::operator()() {
  for (;;) {
    std::shared_ptr<piece_checker_data> waiting, current;
    {
      platform::mutex_lock l(m_mutex);
      // With both queues empty and no abort, the thread sleeps until queue or an abort notifies
      // m_cond.
      l.wait(m_cond, [&]() REQUIRES(m_mutex) { return m_abort || !m_torrents.empty() || !m_processing.empty(); });
      if (m_abort) return;
      if (!m_torrents.empty()) waiting = m_torrents.front();
    }
    // A true result restarts the loop, so all waiting records are taken before the next check
    // step.
    if (waiting && take_waiting(waiting)) continue;
    {
      platform::mutex_lock l(m_mutex);
      if (!m_processing.empty()) current = m_processing.front();
    }
    if (current) check_step(current);
  }
}

bool checker_impl::take_waiting(const std::shared_ptr<piece_checker_data>& d) {
  // Off the waiting queue and out of the checker.
  auto leave_queue = [&]() REQUIRES(m_mutex) {
    if (!leave_waiting(d)) return false;
    forget(*d);
    return true;
  };
  const torrent_handle handle(&m_ses, d->info_hash);
  try {
    {
      platform::mutex_lock l(m_mutex);
      // The checker lock is released and both locks are taken again, session first, to keep the
      // lock order.
      if (d->abort) {
        l.unlock();
        platform::mutex_lock ses_lock(m_ses.mutex());
        platform::mutex_lock again(m_mutex);
        // False means remove_torrent already took the record out and released it, so drop and
        // released are not repeated.
        if (leave_queue()) {
          drop(*d);
          released(*d);
        }
        return true;
      }
      // Under the lock of the torrent's owner, this one: handle calls never
      // see the storage half made. A torrent of the session got its storage
      // from the network thread before its record came here.
      if (d->torrent_ptr && !d->storage) d->torrent_ptr->prepare_check(*d);
    }
    std::string error;
    // Parsing runs without locks, since no record in the waiting queue is touched by another
    // thread's check.
    d->parse_resume_data(d->resume_data, d->info, d->block_size, error);
    if (!error.empty()) {
      platform::mutex_lock ses_lock(m_ses.mutex());
      m_ses.alerts().post_if([&] { return fastresume_rejected_alert(handle, error); });
    }
    // The parsed resume data is no longer needed, so it is cleared to free it.
    d->resume_data = entry();
    if (d->check_fastresume()) {
      platform::mutex_lock ses_lock(m_ses.mutex());
      platform::mutex_lock l(m_mutex);
      if (leave_queue()) hand_over(*d);
      return true;
    }
  } catch (const std::exception& e) {
    // Storage that cannot be made or read: the torrent is not checked.
    platform::mutex_lock ses_lock(m_ses.mutex());
    platform::mutex_lock l(m_mutex);
    // A record removed meanwhile is past caring about, so no alert is posted.
    if (!leave_queue()) return true;
    m_ses.alerts().post_if([&] { return file_error_alert(handle, e.what()); });
    drop(*d);
    released(*d);
    return true;
  }
  platform::mutex_lock l(m_mutex);
  // Full check needed. If the record left meanwhile, nothing is queued for processing.
  if (!leave_waiting(d)) return true;
  d->waiting = false;
  m_processing.push_back(d);
  // Only a record that becomes the front is marked. Later ones wait for finish_processing.
  if (m_processing.size() == 1) d->processing = true;
  return false;
}

void checker_impl::check_step(const std::shared_ptr<piece_checker_data>& d) {
  try {
    const auto [finished, progress] = d->check_files();
    {
      platform::mutex_lock l(m_mutex);
      d->progress = progress;
      // An unfinished step returns, so the loop can take waiting records and see aborts between
      // steps.
      if (!finished && !d->abort) return;
    }
    platform::mutex_lock ses_lock(m_ses.mutex());
    platform::mutex_lock l(m_mutex);
    // An abort wins even over a finished check.
    if (d->abort) {
      drop(*d);
      released(*d);
    } else {
      hand_over(*d);
    }
    finish_processing(d);
  } catch (const std::exception& e) {
    platform::mutex_lock ses_lock(m_ses.mutex());
    platform::mutex_lock l(m_mutex);
    // A torrent that was removed meanwhile is no one's concern any more.
    if (!d->abort)
      m_ses.alerts().post_if([&] { return file_error_alert(torrent_handle(&m_ses, d->info_hash), e.what()); });
    drop(*d);
    released(*d);
    finish_processing(d);
  } catch (...) {
    // Any other exception is cleaned up the same way, without an alert.
    platform::mutex_lock ses_lock(m_ses.mutex());
    platform::mutex_lock l(m_mutex);
    drop(*d);
    released(*d);
    finish_processing(d);
  }
}

void checker_impl::hand_over(piece_checker_data& d) {
  const std::shared_ptr<torrent> t = d.target();
  // An owned torrent enters the session map now. A running one is checked to still be the
  // session's torrent for this hash.
  if (d.torrent_ptr) {
    m_ses.insert_torrent(t);
    m_ses.announce_soon(d.info_hash);  // a resumed torrent need not wait for the tick
  } else if (!t || m_ses.find_torrent(d.info_hash) != t || t->is_aborted()) {
    return;  // removed while its files were checked
  }
  // `have` is moved out, so the record holds no result after the hand-over.
  t->files_checked(std::move(d.have), d.unfinished_pieces);
  if (t->is_seed())
    m_ses.alerts().post_if([&] { return torrent_finished_alert(t->get_handle(), "torrent is complete"); });
  // Peers from the resume data and those given while the torrent waited are added with an empty
  // peer id.
  for (const auto* peers : {&d.peers, &d.given_peers})
    for (const address& a : *peers) t->add_tracker_peer(a, peer_id());
}

void checker_impl::drop(piece_checker_data& d) {
  // An owned torrent never reached the session, so there is nothing to abort.
  if (d.torrent_ptr) return;
  if (auto t = d.running.lock(); t && m_ses.find_torrent(d.info_hash) == t) t->abort();
}

void checker_impl::released(const piece_checker_data& d) {
  // A torrent of the session goes with the session's next tick, which
  // says so; a new one is gone from the engine now.
  if (d.torrent_ptr)
    m_ses.alerts().post_if([&] { return torrent_removed_alert(torrent_handle(&m_ses, d.info_hash), "torrent removed"); });
}

void checker_impl::finish_processing(const std::shared_ptr<piece_checker_data>& d) {
  // The next front is promoted even when `d` was not in the queue.
  auto i = std::find(m_processing.begin(), m_processing.end(), d);
  if (i != m_processing.end()) {
    forget(*d);
    m_processing.erase(i);
  }
  if (!m_processing.empty()) m_processing.front()->processing = true;
}

}  // namespace engine
