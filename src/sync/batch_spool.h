#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "util/secure_random.h"
#include "util/unique_fd.h"

namespace krel::sync {

// Where a run spools its batches: the service's state directory
// ($STATE_DIRECTORY, its first entry), else its runtime directory
// ($RUNTIME_DIRECTORY), else /tmp.
std::string SpoolDirectory();

// The error every failure to keep or read back a spooled batch wraps: the
// run ends before anything is sent, since its snapshot is not whole.
const base::Error& ErrSpoolFailed();

// The full batches of one run, kept out of memory until the read is done and
// the number of packages is known. They live in a file without a name
// (O_TMPFILE): closing it, on whatever way the run ends, is all it takes to
// remove it, and no other process can open it. Every batch is sealed with
// AES-256-GCM under a key made for the spool and held only in its memory,
// with a fresh nonce, and bound to its place in the file, so that no user
// record rests on disk in the clear and a batch changed, moved or cut short
// on disk is refused when read back.
class BatchSpool {
 public:
  // A spool in `directory`; the file and the key are made at the first
  // Append, so a run of one batch never touches the disk.
  static base::Result<BatchSpool> InDirectory(std::string directory,
                                              util::RandomSource random = util::SecureRandom());
  // A spool on `file`, already open for reading and writing and empty, named
  // `where` in errors: for a test to hand a file that fails.
  static base::Result<BatchSpool> OnFile(util::UniqueFd file, std::string where,
                                         util::RandomSource random = util::SecureRandom());

  BatchSpool(BatchSpool&&) noexcept;
  BatchSpool& operator=(BatchSpool&&) noexcept;
  ~BatchSpool();

  // Seals `data` (a batch of `records` record lines) in place and appends
  // it: on return `data` holds its ciphertext. Errors wrap ErrSpoolFailed.
  base::Error Append(std::span<char> data, std::uint32_t records);

  // Forgets every batch: the file goes and the next Append makes another.
  void Clear();

  // How many batches it holds.
  std::uint32_t Count() const;
  // The number of record lines of batch `index` (0-based, below Count).
  std::uint32_t RecordsOf(std::uint32_t index) const;

  // Appends batch `index` (0-based, below Count) to `data`, so that a
  // package is read back behind its header without a copy; the number of
  // its record lines. On an error `data` is as it was, and the error wraps
  // ErrSpoolFailed.
  base::Result<std::uint32_t> Read(std::uint32_t index, std::string& data) const;

 private:
  struct State;
  explicit BatchSpool(std::unique_ptr<State> state);
  base::Error open();

  std::unique_ptr<State> state_;
};

}  // namespace krel::sync
