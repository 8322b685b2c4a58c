/*
 * Wraps one POSIX descriptor for torrent data. open maps a UTF-8 path through local_path, picks
 * flags from the mode bits and records the opened file's identity with statx; every failing call
 * throws a file_error that error_of builds from a name and an errno. The single-buffer reads and
 * writes loop through transfer, which retries interrupted calls and resumes short ones, and the
 * vectored write_at does the same across a list of buffers. The impl object holds the descriptor
 * (-1 while closed) and the id.
 */
#include "engine/storage/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

#include "engine/formats/text_helpers.h"

namespace engine {

namespace {

file_error error_of(const std::string& what, int err) {
  std::string text = std::system_category().message(err);
  // An empty name or an empty system message shows as "NULL", so the text always has two parts
  // around ": ".
  return file_error((what.empty() ? "NULL" : what) + ": " + (text.empty() ? "NULL" : text));
}

[[noreturn]] void throw_error(const std::string& what, int err) { throw error_of(what, err); }

// The id of what `fd` (with an empty `path`) or `path` names; the system's
// error number on failure.
int read_id(int fd, const char* path, file_id& id) {
  struct statx sx;
  // With an empty path, statx describes `fd` itself through AT_EMPTY_PATH; otherwise the path is
  // resolved from `fd`, which file_id_of passes as AT_FDCWD.
  const int flags = (*path ? 0 : AT_EMPTY_PATH) | AT_STATX_SYNC_AS_STAT;
  if (::statx(fd, path, flags, STATX_INO | STATX_BTIME, &sx) != 0) return errno;
  // Major number in the high 32 bits, minor in the low: major 8, minor 1 gives 0x800000001. The
  // birth fields are set only when the mask reports a birth time.
  id.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  id.inode = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    id.born_sec = sx.stx_btime.tv_sec;
    id.born_nsec = sx.stx_btime.tv_nsec;
  }
  return 0;
}

}  // namespace

file_id file_id_of(const std::string& utf8_path) {
  file_id id;
  if (const int err = read_id(AT_FDCWD, local_path(utf8_path).c_str(), id)) throw_error(utf8_path, err);
  return id;
}

file_error file_gone_error(const std::string& utf8_path) { return error_of(utf8_path, ENOENT); }

std::filesystem::path local_path(const std::string& utf8_path) {
  try {
    return ToLocalFilePath(utf8_path);
  } catch (const std::runtime_error&) {
    // A path that ToLocalFilePath rejects with runtime_error is taken byte for byte.
    return std::filesystem::path(utf8_path);
  }
}

struct file::impl {
  int fd = -1;
  file_id id;
};

file::file() : m_impl(std::make_unique<impl>()) {}

file::file(const std::string& utf8_path, int mode) : file() { open(utf8_path, mode); }

file::~file() { close(); }

void file::open(const std::string& utf8_path, int mode) {
  std::string local = local_path(utf8_path).string();
  int flags = O_CLOEXEC;
  if ((mode & out) == 0) flags |= O_RDONLY;
  else flags |= ((mode & in) ? O_RDWR : O_WRONLY) | ((mode & existing) ? 0 : O_CREAT);
  int fd;
  // Retried while a signal interrupts the call; a created file gets 0666 less the umask.
  do fd = ::open(local.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_error(utf8_path, errno);
  file_id id;
  // The id comes from the new descriptor, not the path, so it describes the file actually opened;
  // on failure that descriptor is closed before throwing.
  if (const int err = read_id(fd, "", id)) {
    ::close(fd);
    throw_error(utf8_path, err);
  }
  // The old file closes only after the new one is open and identified, so a failed open leaves
  // this object unchanged.
  close();
  m_impl->fd = fd;
  m_impl->id = id;
}

const file_id& file::id() const { return m_impl->id; }

bool file::linked() const {
  struct stat st;
  // False while closed, when fstat fails, or when the link count is zero.
  return m_impl->fd >= 0 && ::fstat(m_impl->fd, &st) == 0 && st.st_nlink > 0;
}

void file::close() {
  if (m_impl->fd < 0) return;
  ::close(m_impl->fd);
  m_impl->fd = -1;
}

namespace {

// Repeats a POSIX read or write call until `n` bytes are done or it reports
// the end; `call(done)` moves the bytes from offset `done` on.
template <class Call>
file::size_type transfer(file::size_type n, const char* what, Call call) {
  file::size_type done = 0;
  while (done < n) {
    ssize_t r = call(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_error(what, errno);
    }
    // Zero ends the loop, so fewer than `n` bytes return only at end of file or when a write makes
    // no progress.
    if (r == 0) break;
    done += r;
  }
  return done;
}

}  // namespace

file::size_type file::read(char* buf, size_type n) {
  return transfer(n, "file::read", [&](size_type done) {
    return ::read(m_impl->fd, buf + done, static_cast<size_t>(n - done));
  });
}

file::size_type file::write(const char* buf, size_type n) {
  return transfer(n, "file::write", [&](size_type done) {
    return ::write(m_impl->fd, buf + done, static_cast<size_t>(n - done));
  });
}

file::size_type file::read_at(char* buf, size_type n, size_type pos) {
  return transfer(n, "file::read", [&](size_type done) {
    return ::pread(m_impl->fd, buf + done, static_cast<size_t>(n - done), static_cast<off_t>(pos + done));
  });
}

file::size_type file::write_at(const char* buf, size_type n, size_type pos) {
  return transfer(n, "file::write", [&](size_type done) {
    return ::pwrite(m_impl->fd, buf + done, static_cast<size_t>(n - done), static_cast<off_t>(pos + done));
  });
}

file::size_type file::write_at(std::span<const std::span<const char>> bufs, size_type pos) {
  // A bounded batch of buffers per call, on the stack; a short write goes
  // on from the byte where it stopped.
  constexpr std::size_t most = 64;
  iovec v[most];
  size_type done = 0;
  std::size_t first = 0;      // first buffer not written in full
  std::size_t skip = 0;       // bytes of it already written
  while (first < bufs.size()) {
    std::size_t count = 0;
    for (std::size_t i = first; i < bufs.size() && count < most; ++i, ++count) {
      const std::size_t from = i == first ? skip : 0;
      v[count].iov_base = const_cast<char*>(bufs[i].data() + from);
      v[count].iov_len = bufs[i].size() - from;
    }
    const ssize_t r = ::pwritev(m_impl->fd, v, static_cast<int>(count), static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_error("file::write", errno);
    }
    if (r == 0) break;
    done += r;
    // Buffers of 10 and 20 bytes with r = 15: the first is used up (left 5, first 1), then 5 < 20
    // gives skip 5, so the next call starts 5 bytes into the second buffer.
    for (std::size_t left = static_cast<std::size_t>(r); left > 0;) {
      const std::size_t rest = bufs[first].size() - skip;
      if (left < rest) {
        skip += left;
        break;
      }
      left -= rest;
      skip = 0;
      ++first;
    }
    // Empty buffers are stepped over; a batch made only of them would make pwritev return 0 and
    // end the loop early.
    while (first < bufs.size() && bufs[first].size() == skip) {
      skip = 0;
      ++first;
    }
  }
  return done;
}

void file::seek(size_type pos) {
  if (::lseek(m_impl->fd, static_cast<off_t>(pos), SEEK_SET) < 0) throw_error("file::seek", errno);
}

file::size_type file::tell() {
  off_t pos = ::lseek(m_impl->fd, 0, SEEK_CUR);
  if (pos < 0) throw_error("file::tell", errno);
  return pos;
}

}  // namespace engine
