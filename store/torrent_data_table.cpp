/*
 * Maps the torrent_data table onto the public row buffer. The write methods pass the buffer's
 * fields as placeholder arguments to Execute, and the Select methods fetch the twenty listed
 * columns, which ParseRow copies back into the buffer by position. Inserts and updates find rows
 * by info-hash, while the state, finish and side-row calls use id. That is why InsertRow and
 * UpdateRow read the id back after writing.
 */
#include "store/torrent_data_table.h"

#include <vector>

namespace {

// ParseRow reads each field by its index in this list, so the order matters: for example,
// info_hash is column 16 and name is column 19.
constexpr store::sql_fragment columns{
    "id,meta_data,priority,status,destination,finished,upload_limit,download_limit,seeding_mode,"
    "seeding_ratio,peer_ratio,seeding_time,uploaded,downloaded,show_state,bitcomet_udp_protocol,"
    "info_hash,start_time,end_time,name"};
// Must equal the number of names in columns above.
constexpr unsigned column_count = 20;

}  // namespace

CTorrentDataTable::CTorrentDataTable(const store::mysql::client_api& api, store::mysql::connection* connection)
    : CDatabaseTable(api, connection) {}

std::uint32_t CTorrentDataTable::FindIdByInfoHash(std::string_view hash) {
  return SelectId("SELECT id FROM torrent_data WHERE info_hash='%s'", {hash});
}

std::optional<CTorrentDataTable::Stored> CTorrentDataTable::LookUp(std::string_view hash) {
  // Receives the two selected values: the id, then the 0 or 1 of the metainfo test.
  std::uint32_t row[2] = {};
  const std::optional<bool> found = QueryFirst(
      "SELECT id,meta_data IS NOT NULL AND LENGTH(meta_data)>0 FROM torrent_data WHERE info_hash='%s'", {hash}, row);
  // An empty optional from QueryFirst is passed on; false means no row and becomes a default
  // Stored with id 0.
  if (!found) return std::nullopt;
  if (!*found) return Stored{};
  return Stored{row[0], row[1] != 0};
}

bool CTorrentDataTable::StoreMetaData(std::string_view hash, std::string_view meta, std::string_view dest,
                                      std::string_view torrent_name) {
  // Without a row, a new one is made, unfinished and started now; an existing row keeps its stored
  // destination in both update branches.
  if (FindIdByInfoHash(hash) == 0)
    return Execute(
        "INSERT torrent_data SET meta_data='%s',destination='%s',info_hash='%s',name='%s',finished=0,"
        "start_time=now()",
        {meta, dest, hash, torrent_name});
  if (meta.empty()) return Execute("UPDATE torrent_data SET finished=0 WHERE info_hash='%s'", {hash});
  return Execute("UPDATE torrent_data SET meta_data='%s',name='%s',finished=0 WHERE info_hash='%s'",
                 {meta, torrent_name, hash});
}

bool CTorrentDataTable::UpdateState() {
  // The row is addressed by id, so the buffer's id must already be set, for example by InsertRow,
  // UpdateRow or a parsed Select row.
  return Execute(
      "UPDATE torrent_data SET priority=%u,status=%u,finished=%u,upload_limit=%d,download_limit=%d,"
      "seeding_mode=%u,seeding_ratio=%f,peer_ratio=%f,seeding_time=%u,uploaded=%llu,downloaded=%llu,"
      "show_state=%u,bitcomet_udp_protocol=%u,end_time=now() WHERE id=%u",
      {priority, status, finished, upload_limit, download_limit, seeding_mode, seeding_ratio, peer_ratio,
       seeding_time, uploaded, downloaded, show_state, bitcomet_udp_protocol, id});
}

bool CTorrentDataTable::SelectUnfinished() {
  return Select(column_count, "SELECT %s FROM torrent_data WHERE finished=%u", {columns, 0u});
}

bool CTorrentDataTable::SelectById(std::uint32_t row_id) {
  return Select(column_count, "SELECT %s FROM torrent_data WHERE id=%u", {columns, row_id});
}

bool CTorrentDataTable::SelectAll() {
  return Select(column_count, "SELECT %s FROM torrent_data", {columns});
}

bool CTorrentDataTable::MarkFinished() {
  return Execute("UPDATE torrent_data SET finished=1,end_time=now() where id=%u", {id});
}

bool CTorrentDataTable::DeleteSideRows() {
  // The && chain stops at the first failing delete, leaving the later tables untouched.
  return Execute("DELETE FROM trackers WHERE torrent_data_id=%u", {id}) &&
         Execute("DELETE FROM resume_data WHERE torrent_data_id=%u", {id}) &&
         Execute("DELETE FROM piece_selection WHERE torrent_data_id=%u", {id});
}

// The row is marked finished only when all three deletes succeeded.
bool CTorrentDataTable::Finish() { return DeleteSideRows() && MarkFinished(); }

bool CTorrentDataTable::InsertRow() {
  const bool ok = Execute(
      "INSERT torrent_data SET priority=%u,status=%u,destination='%s',finished=%u,upload_limit=%d,"
      "download_limit=%d,seeding_mode=%u,seeding_ratio=%f,peer_ratio=%f,seeding_time=%u,uploaded=%llu,"
      "downloaded=%llu,show_state=%u,bitcomet_udp_protocol=%u,info_hash='%s',start_time=now(),name='%s'",
      {priority, status, std::string_view(destination), finished, upload_limit, download_limit, seeding_mode,
       seeding_ratio, peer_ratio, seeding_time, uploaded, downloaded, show_state, bitcomet_udp_protocol,
       std::string_view(info_hash), std::string_view(name)});
  if (!ok) return false;
  // Execute returns no id, so the row is looked up again by its info-hash; an id of 0 counts as
  // failure.
  id = FindIdByInfoHash(info_hash);
  return id != 0;
}

bool CTorrentDataTable::UpdateRow() {
  // An end time that nobody set leaves the stored one as it is.
  const std::string end = end_time.format();
  std::vector<argument> args{priority,     status,       std::string_view(destination),
                             finished,     upload_limit, download_limit,
                             seeding_mode, seeding_ratio, peer_ratio,
                             seeding_time, uploaded,     downloaded,
                             show_state,   bitcomet_udp_protocol};
  std::string pattern =
      "UPDATE torrent_data SET priority=%u,status=%u,destination='%s',finished=%u,upload_limit=%d,"
      "download_limit=%d,seeding_mode=%u,seeding_ratio=%f,peer_ratio=%f,seeding_time=%u,uploaded=%llu,"
      "downloaded=%llu,show_state=%u,bitcomet_udp_protocol=%u,";
  // Arguments follow placeholder order, so the optional end_time argument goes in before name and
  // info_hash, just as its text precedes theirs.
  if (end_time.valid()) {
    pattern += "end_time='%s',";
    args.emplace_back(std::string_view(end));
  }
  pattern += "name='%s' WHERE info_hash='%s'";
  args.emplace_back(std::string_view(name));
  args.emplace_back(std::string_view(info_hash));
  if (!Execute(pattern, args)) return false;
  id = FindIdByInfoHash(info_hash);
  return id != 0;
}

bool CTorrentDataTable::ParseRow() {
  // Text and time columns are copied unconditionally. The numbers are chained with &&, so the
  // first one that fails to parse stops the rest, which keep their earlier values.
  meta_data = Bytes(1);
  destination = Bytes(4);
  info_hash = Bytes(16);
  start_time = DateTime(17);
  end_time = DateTime(18);
  name = Bytes(19);
  return Number(0, id) && Number(2, priority) && Number(3, status) && Number(5, finished) &&
         Number(6, upload_limit) && Number(7, download_limit) && Number(8, seeding_mode) &&
         Number(9, seeding_ratio) && Number(10, peer_ratio) && Number(11, seeding_time) &&
         Number(12, uploaded) && Number(13, downloaded) && Number(14, show_state) &&
         Number(15, bitcomet_udp_protocol);
}
