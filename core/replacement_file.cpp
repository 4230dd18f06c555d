#include "core/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace core {
namespace {

// The mode a new file at `path` gets: the old file's if there is one,
// otherwise what the process's umask allows.
mode_t ModeForReplacement(const std::string& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) return old.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

Error Failure(const char* what, int error) { return Error{std::string(what) + ": " + std::strerror(error)}; }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save of `path` replaces: symbolic links followed (a link is
// kept and its target replaced), up to the system's limit of links.
Result<std::string> SaveTarget(const std::string& path) {
  std::string at = path;
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n < 0) return Failure("cannot follow the link", errno);
    target[n] = '\0';
    at = target[0] == '/' ? std::string(target) : FolderOf(at) + "/" + target;
  }
  return Failure("cannot follow the link", ELOOP);
}

// Temporaries made by name (where the file system has no unnamed ones):
// ".NAME.tessaline-XXXXXX" beside the target, locked while their save is
// under way, so that a later save can tell the ones a killed save left.
std::string TemporaryPrefix(const std::string& target) { return "." + NameOf(target) + ".tessaline-"; }

void RemoveAbandonedTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string prefix = TemporaryPrefix(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A save that still runs holds its lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

Result<ReplacementFile> ReplacementFile::Create(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return Failure("cannot replace the file", EISDIR);
    // A block device would take the bytes over whatever it holds.
    if (S_ISBLK(info.st_mode)) return Error{"refusing to write into a block device"};
    // A character device, FIFO or socket (/dev/stdout among them) takes the
    // bytes where it is and is never replaced.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Failure("cannot open it for writing", errno);
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      const int error = errno;
      ::close(fd);
      return Failure("cannot open it for writing", error);
    }
    ReplacementFile inPlace(path, std::string(), file, 0);
    inPlace.inPlace_ = true;
    return inPlace;
  }
  Result<std::string> resolved = SaveTarget(path);
  if (!resolved) return Error{resolved.error()};
  const std::string target = resolved.value();
  const mode_t mode = ModeForReplacement(target);
  // An unnamed file in the target's folder, which a killed save cannot
  // leave behind; where the file system has none, a named one under a lock.
  RemoveAbandonedTemporaries(target);
  std::string temporary;
  int fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    temporary = FolderOf(target) + "/" + TemporaryPrefix(target) + "XXXXXX";
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  }
  if (fd < 0) return Failure("cannot create a temporary file beside it", errno);
  // Held until the file is closed, through every name it gets.
  ::flock(fd, LOCK_EX);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    return Failure("cannot open the temporary file", error);
  }
  return ReplacementFile(target, std::move(temporary), file, mode);
}

ReplacementFile::ReplacementFile(std::string path, std::string temporary, std::FILE* file, unsigned mode)
    : path_(std::move(path)), temporary_(std::move(temporary)), file_(file), mode_(mode) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, nullptr)),
      mode_(other.mode_),
      writeError_(other.writeError_),
      inPlace_(other.inPlace_),
      committed_(std::exchange(other.committed_, true)) {}

ReplacementFile::~ReplacementFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

int ReplacementFile::descriptor() const { return ::fileno(file_); }

bool ReplacementFile::Write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return true;
  if (writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
  return false;
}

Status ReplacementFile::Commit() {
  // A failed buffered write leaves its errno behind for the checks below.
  int error = writeError_;
  if (error == 0 && (std::fflush(file_) != 0 || std::ferror(file_))) error = errno != 0 ? errno : EIO;
  if (inPlace_) {
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0 && error == 0) error = errno;
    if (error != 0) return Failure("writing failed", error);
    committed_ = true;
    return Done{};
  }
  const int fd = ::fileno(file_);
  if (error == 0 && ::fchmod(fd, static_cast<mode_t>(mode_)) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // An unnamed file gets a name beside the target just before the rename;
  // only a kill between the two calls could leave it (and the next save
  // finds it by its name).
  std::string named = temporary_;
  if (error == 0 && named.empty()) {
    named = FolderOf(path_) + "/" + TemporaryPrefix(path_) + "XXXXXX";
    const int placeholder = ::mkostemp(named.data(), O_CLOEXEC);
    if (placeholder < 0) {
      error = errno;
    } else {
      ::close(placeholder);
      ::unlink(named.c_str());
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) error = errno;
    }
    if (error != 0) named.clear();
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0 && error == 0) error = errno;
  if (error != 0) {
    if (!named.empty()) ::unlink(named.c_str());
    return Failure("writing failed", error);
  }
  if (::rename(named.c_str(), path_.c_str()) != 0) {
    const int failed = errno;
    ::unlink(named.c_str());
    return Failure("cannot replace the file", failed);
  }
  temporary_.clear();
  committed_ = true;
  return Done{};
}

Status ReplaceFileContents(const std::string& path, std::string_view bytes) {
  Result<ReplacementFile> file = ReplacementFile::Create(path);
  if (!file) return Error{file.error()};
  file->Write(bytes);  // a short write shows in Commit()
  return file->Commit();
}

}  // namespace core
