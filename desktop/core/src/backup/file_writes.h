// Writing the live backup's files whole: the new content goes to a
// temporary file beside the target, is synced to the disk and then renamed
// over the target, and the folder is synced, so a failure or a crash leaves
// the old file or the new one, never part of either, and a file answered as
// written is the new one after a power cut too. Every file written here is
// owner-only (0600).
// (An export to a path the user chose is written with write_private_file.)
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qzt {

// One file being replaced whole, its content written piece by piece.
// open() creates the missing folders above the path ("Couldn't create
// {folder}: {system error}"), removes the leftovers of backups that were
// ended before their rename ("qzt-*.sql.tmp" in the folder, unchanged for
// kLeftoverTempAge; a LeftoverSweeps of its own, at the first open in the
// folder in this run) and creates the temporary file, a new one of its own
// beside the target: the target's stem, ".", 16 random hex digits and
// ".sql.tmp" ("qzt-shop-live.<digits>.sql.tmp"), so that two writers of one
// target never write into one file; write() appends
// ("Couldn't write {temporary path}: {system error}"); commit() syncs it,
// renames it over the path and syncs the folder ("Couldn't finalise {path}:
// {system error}"). A folder that cannot be opened or synced fails the
// commit although the new file is in place: until the folder is synced a
// power cut can bring the older file back, so the file must not be answered
// as written (unlike write_private_file, whose callers need no more than a
// whole file). Only a file system that cannot sync a folder at all (EINVAL)
// is no failure: it has no more to give. The temporary file is deleted after
// every failure and when the AtomicFile is dropped before its commit. A
// committed file stays open for reading, so that copies are made from
// exactly the bytes written; one whose commit failed takes no copies.
//
// The content goes to the disk step by step while it is written (and while
// a copy is made): each full kWriteBackStep is handed to the disk at once
// and the step before it waited for, so that no more than about two steps
// of a backup of many megabytes wait in memory or in the disk's queue, and
// the till's own syncs never queue behind the whole file (nor, on a
// journalling file system, a journal commit behind its data). commit()
// still syncs the whole file before the rename: what it answers is durable.
// A disk that reports a failure while a step is written fails the write
// ("Couldn't write {temporary path}: {system error}").
class AtomicFile {
 public:
  static constexpr uint64_t kWriteBackStep = 512 * 1024;

  static std::expected<AtomicFile, std::string> open(const std::filesystem::path& path);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  std::expected<void, std::string> write(std::string_view bytes);
  std::expected<void, std::string> commit();

  // After commit(): replaces `target` whole with this file's content, as
  // write_file_atomic would.
  std::expected<void, std::string> copy_to(const std::filesystem::path& target) const;

  const std::filesystem::path& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
  std::string write_failure(int code);
  // Hands the full steps written since the last call to the disk and waits
  // for the one before the newest; answers the errno code of a failure, or 0.
  int write_back();

  std::filesystem::path path_;
  std::filesystem::path temp_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t handed_ = 0;     // the bytes handed to the disk, whole steps
  bool write_back_ = true;  // false on a file system that cannot take the steps
  bool committed_ = false;
};

// The live backup's writer for content at hand: AtomicFile's open(),
// write() and commit() in one call, with their failure texts.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);

}  // namespace qzt
