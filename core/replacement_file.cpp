#include "core/replacement_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

Result<ReplacementFile> ReplacementFile::Create(const std::string& path) {
  const mode_t mode = ModeForReplacement(path);
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Failure("cannot create a temporary file beside it", errno);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return Failure("cannot open the temporary file", error);
  }
  return ReplacementFile(path, std::move(temporary), file, mode);
}

ReplacementFile::ReplacementFile(std::string path, std::string temporary, std::FILE* file, unsigned mode)
    : path_(std::move(path)), temporary_(std::move(temporary)), file_(file), mode_(mode) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, nullptr)),
      mode_(other.mode_),
      writeError_(other.writeError_),
      committed_(std::exchange(other.committed_, true)) {}

ReplacementFile::~ReplacementFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_) ::unlink(temporary_.c_str());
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
  if (error == 0 && ::fchmod(::fileno(file_), static_cast<mode_t>(mode_)) != 0) error = errno;
  if (error == 0 && ::fsync(::fileno(file_)) != 0) error = errno;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0 && error == 0) error = errno;
  if (error != 0) return Failure("writing failed", error);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return Failure("cannot replace the file", errno);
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
