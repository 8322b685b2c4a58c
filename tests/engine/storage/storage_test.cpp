/*
 * Tests how storage maps slots onto a torrent's files: reads and writes that cross file
 * boundaries, files that are missing, short, deleted or replaced, offsets past 4 GiB, moving the
 * save folder, path and error helpers, and file-size matching for resume data. The test program
 * defines its own stat, lstat, fstat, fstatat and statx; each counts the call while `counting` is
 * set, then forwards to the next definition of the same symbol. A test that measures disk lookups
 * zeroes `stat_calls`, sets `counting`, does its work, clears `counting` and only then reads the
 * count.
 */
#include "engine/storage/storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "engine/formats/text_helpers.h"
#include "engine/storage/file_cache.h"
#include "tests/engine/storage/storage_test_support.h"

using engine::file_error;
using engine::storage;
using storage_test::temp_dir;
using storage_test::test_torrent;

namespace {

// Every call of the process that looks at a file's attributes is counted
// while `counting` is set, and passed on to the system.
std::atomic<bool> counting{false};
// Atomic because any thread of the process may call one of the wrappers while a count is running.
std::atomic<int> stat_calls{0};

// Looks up the next definition of `name` after this one, so each wrapper reaches the system call
// and not itself.
template <class F>
F next_in_line(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Calls made outside a counted region still go through, but are not counted.
void count_stat_call() {
  if (counting.load()) ++stat_calls;
}

}  // namespace

extern "C" {
// `real` is resolved on the first call only; a function-local static is initialised once, even
// when several threads call at the same time.
int stat(const char* path, struct stat* st) {
  count_stat_call();
  static const auto real = next_in_line<int (*)(const char*, struct stat*)>("stat");
  return real(path, st);
}
int lstat(const char* path, struct stat* st) {
  count_stat_call();
  static const auto real = next_in_line<int (*)(const char*, struct stat*)>("lstat");
  return real(path, st);
}
int fstat(int fd, struct stat* st) {
  count_stat_call();
  static const auto real = next_in_line<int (*)(int, struct stat*)>("fstat");
  return real(fd, st);
}
int fstatat(int dir, const char* path, struct stat* st, int flags) {
  count_stat_call();
  static const auto real = next_in_line<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dir, path, st, flags);
}
// Counted like the others, so a library that looks at files through statx shows up in the count
// too.
int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* sx) {
  count_stat_call();
  static const auto real = next_in_line<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  return real(dir, path, flags, mask, sx);
}
}

namespace {

// Turns the expected error into a string, so a call that does not throw fails the comparison with
// "(no error)" instead of ending the test.
std::string error_text(auto&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

// 10 + 0 + 7 + 23 = 40 bytes in 16-byte slots gives slots of 16, 16 and 8 bytes. Slot 0 holds
// a[0..10) and b[0..6), and the empty file lies between them.
TEST(StorageSlots, WritesAndReadsAcrossFileBoundaries) {
  temp_dir dir;
  // Files of 10, 0, 7 and 23 bytes; slots of 16 bytes.
  test_torrent t({{"t/a", 10}, {"t/empty", 0}, {"t/sub/b", 7}, {"t/c", 23}}, 16);
  ASSERT_EQ(t.num_pieces(), 3);
  engine::file_cache cache;
  storage st(t.info, dir.path(), cache);
  st.create_folders();
  for (int slot = 0; slot < 3; ++slot) st.write(t.piece(slot).data(), slot, 0, t.piece_size(slot));
  EXPECT_EQ(storage_test::read_text(dir.path() / "t/a"), t.data.substr(0, 10));
  EXPECT_EQ(storage_test::read_text(dir.path() / "t/sub/b"), t.data.substr(10, 7));
  EXPECT_EQ(storage_test::read_text(dir.path() / "t/c"), t.data.substr(17));
  // A file of zero bytes receives no write, so nothing creates it on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "t/empty"));

  char buf[16];
  // Torrent bytes 8..16: a[8..10), then b[0..6).
  EXPECT_EQ(st.read(buf, 0, 8, 8), 8);  // spans a, (empty), b
  EXPECT_EQ(std::string(buf, 8), t.data.substr(8, 8));
  // Slot 2 starts at byte 32 and holds c[15..23).
  EXPECT_EQ(st.read(buf, 2, 0, 8), 8);  // the short last slot
  EXPECT_EQ(std::string(buf, 8), t.data.substr(32, 8));
  // Past the slot's end, and a slot that does not exist.
  EXPECT_EQ(error_text([&] { st.read(buf, 2, 4, 8); }), "slot has no storage");
  EXPECT_EQ(error_text([&] { st.write(buf, 3, 0, 1); }), "no storage for slot 3");
  EXPECT_EQ(error_text([&] { st.read(buf, -1, 0, 1); }), "slot has no storage");
}

// 60 bytes in 16-byte slots gives four slots; the last one is 12 bytes long.
TEST(StorageSlots, AShortFileEndsReadsAndChecks) {
  temp_dir dir;
  test_torrent t({{"t/a", 20}, {"t/b", 20}, {"t/c", 20}}, 16);
  storage_test::write_text(dir.path() / "t/a", t.data.substr(0, 20));
  storage_test::write_text(dir.path() / "t/c", t.data.substr(40, 20));
  engine::file_cache cache;
  storage st(t.info, dir.path(), cache);
  char buf[16];
  // Slot 1 covers a[16..20) and b[0..12): b is missing.
  EXPECT_EQ(st.read_existing(buf, 1, 16), 4);
  EXPECT_EQ(std::string(buf, 4), t.data.substr(16, 4));
  EXPECT_THROW(st.read(buf, 1, 0, 16), file_error);
  // Slot 3 starts inside c, which is there.
  EXPECT_EQ(st.read_existing(buf, 3, 12), 12);
  // A file shorter than expected.
  storage_test::write_text(dir.path() / "t/b", t.data.substr(20, 5));
  EXPECT_EQ(error_text([&] { st.read(buf, 1, 0, 16); }), "slot has no storage");
  // With b only 5 bytes long, slot 1 yields a's 4 bytes plus b's 5, so 9. A full read of the same
  // slot fails instead.
  EXPECT_EQ(st.read_existing(buf, 1, 16), 9);
}

// A file the storage wrote, or counts on, that is deleted, or replaced by
// another file of the same size: reads, writes and checks name it, and it
// is not created anew over the lost data.
TEST(StorageSlots, AFileDeletedOrReplacedUnderTheStorageIsNamedAndNotCreatedAgain) {
  temp_dir dir;
  test_torrent t({{"t/a", 20}, {"t/b", 20}}, 16);
  engine::file_cache cache;
  storage st(t.info, dir.path(), cache);
  st.create_folders();
  st.write(t.piece(0).data(), 0, 0, 16);
  st.check_files();
  char buf[16];
  const std::string a_missing = (dir.path() / "t/a").string() + ": No such file or directory";
  // Deleted while open: the piece's check and the look name it...
  std::filesystem::remove(dir.path() / "t/a");
  EXPECT_EQ(error_text([&] { st.check_slot_files(0, 16); }), a_missing);
  EXPECT_EQ(error_text([&] { st.check_files(); }), a_missing);
  // The failed checks leave no file of this storage open in the shared cache.
  EXPECT_EQ(cache.size(), 0);
  EXPECT_EQ(error_text([&] { st.read(buf, 0, 0, 16); }), a_missing);
  // ...and while closed (a paused torrent).
  st.release_files();
  EXPECT_EQ(error_text([&] { st.write(t.piece(0).data(), 0, 0, 16); }), a_missing);
  EXPECT_EQ(error_text([&] { st.check_slot_files(0, 16); }), a_missing);
  EXPECT_EQ(error_text([&] { st.read_sparse(buf, 0, 16); }), a_missing);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "t/a"));
  // A file that nothing was counted in yet is created as needed.
  st.write(t.piece(2).data(), 2, 0, 8);
  EXPECT_EQ(storage_test::read_text(dir.path() / "t/b").substr(12), t.data.substr(32, 8));

  // Data that fast-resume data vouched for, before any file was opened.
  storage fresh(t.info, dir.path(), cache);
  // Marks slot 0 as present, so a missing file a is an error even though this storage never opened
  // it.
  fresh.expect_data(0, 16);
  EXPECT_EQ(error_text([&] { fresh.check_files(); }), a_missing);
  EXPECT_EQ(error_text([&] { fresh.write(t.piece(0).data(), 0, 0, 16); }), a_missing);

  // b replaced while open, then while closed.
  const std::filesystem::path b = dir.path() / "t/b";
  const std::string b_gone = b.string() + ": No such file or directory";
  // The same replacement runs twice, once with b still open and once after the storage has closed
  // its files.
  for (const bool open : {true, false}) {
    storage other(t.info, dir.path(), cache);
    other.write(t.piece(2).data(), 2, 0, 8);
    if (!open) other.release_files();
    storage_test::write_text(b.string() + ".new", std::string(20, 'x'));
    std::filesystem::rename(b.string() + ".new", b);
    if (open) {
      EXPECT_EQ(error_text([&] { other.check_slot_files(2, 8); }), b_gone);
    }
    EXPECT_EQ(error_text([&] { other.check_files(); }), b_gone);
    EXPECT_EQ(error_text([&] { other.read(buf, 2, 0, 8); }), b_gone);
    EXPECT_EQ(error_text([&] { other.write(t.piece(2).data(), 2, 0, 8); }), b_gone);
    // The replacement file must still hold its own bytes afterwards: no write went through to it.
    EXPECT_EQ(storage_test::read_text(b), std::string(20, 'x'));
  }
}

// Reads and writes through files already open look at nothing on disk:
// 64 MiB in 16 KiB blocks, there and back, cost the look of each file when
// it is opened, whatever the number of blocks; the look for deleted files
// costs one for each file.
TEST(StorageSlots, ReadingAndWritingBlocksLooksAtEachFileOnlyWhenItOpens) {
  temp_dir dir;
  constexpr int block = 16 * 1024;
  const std::int64_t mib = 1024 * 1024;
  test_torrent t({{"t/a", 16 * mib}, {"t/b", 16 * mib}, {"t/c", 16 * mib}, {"t/d", 16 * mib}}, 256 * 1024);
  const int files = 4;
  engine::file_cache cache;
  storage st(t.info, dir.path(), cache);
  st.create_folders();
  stat_calls = 0;
  counting = true;
  // Points at the torrent's data for a given slot and offset; slots are 256 KiB, so each holds 16
  // blocks of 16 KiB.
  const auto bytes = [&](int slot, int at) { return t.data.data() + slot * t.info.piece_length() + at; };
  for (int slot = 0; slot < t.num_pieces(); ++slot)
    for (int at = 0; at < t.piece_size(slot); at += block) st.write(bytes(slot, at), slot, at, block);
  std::vector<char> back(block);
  for (int slot = 0; slot < t.num_pieces(); ++slot)
    for (int at = 0; at < t.piece_size(slot); at += block) {
      st.read(back.data(), slot, at, block);
      ASSERT_TRUE(std::equal(back.begin(), back.end(), bytes(slot, at)));
    }
  counting = false;
  // 2 × 64 MiB / 16 KiB = 8192 block reads and writes may cost at most one lookup per file opened,
  // so 4 at most.
  EXPECT_LE(stat_calls.load(), files) << "for " << 2 * 64 * mib / block << " blocks";
  stat_calls = 0;
  counting = true;
  st.check_files();
  counting = false;
  // A full check looks at each of the 4 files exactly once.
  EXPECT_EQ(stat_calls.load(), files);
}

// 3 GiB + 123 bytes and 2 GiB in 4 MiB pieces gives 1281 pieces. The last piece, 1280, starts at 5
// GiB and holds only 123 bytes, all of them in the second file.
TEST(StorageSlots, OffsetsBeyondFourGigabytesReachTheRightFile) {
  temp_dir dir;
  engine::torrent_metainfo info;
  const std::int64_t piece_length = 4 << 20;
  info.set_piece_size(piece_length);
  info.add_file("big/first", (std::int64_t{3} << 30) + 123);  // sparse
  info.add_file("big/second", std::int64_t{2} << 30);
  const int last = info.num_pieces() - 1;
  ASSERT_GT(std::int64_t{last} * piece_length, std::int64_t{4} << 30);
  engine::file_cache cache;
  storage st(info, dir.path(), cache);
  st.create_folders();
  const std::string tail = storage_test::random_bytes(static_cast<std::size_t>(info.piece_size(last)), 9);
  st.write(tail.data(), last, 0, static_cast<int>(tail.size()));
  // A write that straddles the two files at 3 GiB + 123.
  const int straddle = static_cast<int>(((std::int64_t{3} << 30) + 123) / piece_length);
  const std::string mid = storage_test::random_bytes(static_cast<std::size_t>(piece_length), 10);
  st.write(mid.data(), straddle, 0, static_cast<int>(piece_length));
  std::string back(tail.size(), '\0');
  st.read(back.data(), last, 0, static_cast<int>(back.size()));
  EXPECT_EQ(back, tail);
  back.resize(mid.size());
  st.read(back.data(), straddle, 0, static_cast<int>(back.size()));
  EXPECT_EQ(back, mid);
  // Writing second's final 123 bytes gives the file its full 2 GiB; the bytes before them stay
  // sparse.
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(dir.path() / "big/second")), std::int64_t{2} << 30);
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(dir.path() / "big/first")),
            (std::int64_t{3} << 30) + 123);
}

TEST(StorageSlots, MovingTakesTheTopFolderAlong) {
  temp_dir dir;
  test_torrent t({{"t/a", 10}, {"t/b", 10}}, 8);
  engine::file_cache cache;
  storage st(t.info, dir.path() / "old", cache);
  st.create_folders();
  st.write(t.piece(0).data(), 0, 0, 8);
  // The top folder t moves with its files, and reads afterwards go to the new place.
  EXPECT_TRUE(st.move_storage(dir.path() / "new/place"));
  EXPECT_EQ(st.save_path(), dir.path() / "new/place");
  EXPECT_EQ(storage_test::read_text(dir.path() / "new/place/t/a").substr(0, 8), t.piece(0));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "old/t"));
  char buf[8];
  st.read(buf, 0, 0, 8);
  EXPECT_EQ(std::string(buf, 8), t.piece(0));
  // A target that already holds the torrent's folder is left alone.
  std::filesystem::create_directories(dir.path() / "taken/t");
  // A failed move keeps the old save path.
  EXPECT_FALSE(st.move_storage(dir.path() / "taken"));
  EXPECT_EQ(st.save_path(), dir.path() / "new/place");
  // A target that is a file cannot be a folder.
  storage_test::write_text(dir.path() / "plain", "x");
  EXPECT_FALSE(st.move_storage(dir.path() / "plain"));
}

// `initial` is taken before the working folder changes. Relative paths must still resolve against
// it, and the old working folder is restored so later tests are not affected.
TEST(StorageSlots, RelativeSavePathsStartAtTheInitialFolder) {
  const auto initial = engine::complete_path("x").parent_path();
  temp_dir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(engine::complete_path("downloads"), initial / "downloads");
  EXPECT_EQ(engine::complete_path("/abs/olute"), "/abs/olute");
  std::filesystem::current_path(before);
}

TEST(StorageFileHelpers, FailuresNameTheOperationAndPath) {
  temp_dir dir;
  storage_test::write_text(dir.path() / "file", "abc");
  const std::string through = (dir.path() / "file/sub").string();
  // The error names the first part of the path that exists but is not a directory, not the whole
  // path asked for.
  EXPECT_EQ(error_text([&] { engine::create_directories(through); }),
            "cannot create directory \"" + (dir.path() / "file").string() + "\": path exists and is not a directory");
  EXPECT_EQ(error_text([&] { engine::file_size(dir.path().string()); }),
            "cannot read the size of \"" + dir.path().string() + "\": is a directory");
  EXPECT_EQ(engine::file_size((dir.path() / "file").string()), 3);
  EXPECT_EQ(
      error_text([&] { engine::last_write_time(dir / "missing"); }),
      "cannot read the modification time of \"" + (dir.path() / "missing").string() + "\": No such file or directory");
  engine::create_directories(dir / "x/y/z");
  EXPECT_TRUE(engine::exists(dir / "x/y/z"));
  EXPECT_EQ(error_text([&] { engine::rename(dir / "missing", dir / "other"); }),
            "cannot rename \"" + (dir.path() / "missing").string() + "\" to \"" + (dir.path() / "other").string() +
                "\": No such file or directory");
}

TEST(StorageFileSizes, MatchReportsTheFirstDifference) {
  temp_dir dir;
  test_torrent t({{"t/a", 10}, {"t/b", 20}}, 16);
  storage_test::write_text(dir.path() / "t/a", t.data.substr(0, 10));
  // Each entry is a file's size and modification time; a missing file gives (0, 0).
  auto sizes = engine::get_filesizes(t.info, dir.path());
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].first, 10);
  EXPECT_GT(sizes[0].second, 0);
  EXPECT_EQ(sizes[1], (std::pair<std::int64_t, std::time_t>(0, 0)));  // missing
  std::string error;
  EXPECT_TRUE(engine::match_filesizes(t.info, sizes, dir.path(), error)) << error;

  auto fewer = sizes;
  fewer.pop_back();
  // A list with fewer entries than the torrent has files is refused before any size is compared.
  EXPECT_FALSE(engine::match_filesizes(t.info, fewer, dir.path(), error));
  EXPECT_EQ(error, "mismatching number of files");

  auto bigger = sizes;
  bigger[0].first = 11;
  EXPECT_FALSE(engine::match_filesizes(t.info, bigger, dir.path(), error));
  EXPECT_EQ(error, "filesize mismatch for file '" + (dir.path() / "t/a").string() + "', expected to be 11 bytes");

  auto older = sizes;
  // Shifting a's time by 5 seconds is enough to fail the match even when its size is right.
  older[0].second -= 5;
  EXPECT_FALSE(engine::match_filesizes(t.info, older, dir.path(), error));
  EXPECT_EQ(error, "timestamp mismatch for file '" + (dir.path() / "t/a").string() +
                       "', expected to have modification date " + std::to_string(older[0].second));
}

TEST(StorageFileSizes, FileNamesFollowTheUnderscoreRule) {
  temp_dir dir;
  test_torrent t({{"my_dir/a_b.txt", 4}}, 16);
  // The setting applies to the whole process: with it on, the name on disk has spaces where the
  // torrent has underscores.
  engine::set_remove_underscores(true);
  {
    engine::file_cache cache;
    storage st(t.info, dir.path(), cache);
    st.create_folders();
    st.write(t.piece(0).data(), 0, 0, 4);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "my_dir/a b.txt"));
    EXPECT_EQ(engine::get_filesizes(t.info, dir.path())[0].first, 4);
  }
  engine::set_remove_underscores(false);
  // With the setting off, the lookup goes to the underscored name, which does not exist, so it
  // reports size 0.
  EXPECT_EQ(engine::get_filesizes(t.info, dir.path())[0].first, 0);
}
