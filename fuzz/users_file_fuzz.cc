// The safeguard's per-user state file, as a run reads it back: the header
// first, then no more than the size it gives, then the table, the ids and
// e-mails and the checksum. Reading the bytes from a file must agree with
// decoding them in memory, and whatever decodes must hold what the format
// promises. The same bytes, taken as record lines, must make a file that
// reads back to exactly their users. Input: the file's bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "safeguard/users_file.h"

namespace {

using krel::fuzz::Check;
namespace sg = krel::safeguard;

// One file for the whole run, rewritten for each input.
const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string dir = "/tmp/krel-users-fuzz.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    return dir + "/state.json.users";
  }();
  return path;
}

void WriteScratch(std::string_view bytes) {
  const int fd = ::open(ScratchFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void CheckDecoded(const sg::StoredUsers& users) {
  Check(std::is_sorted(users.entries.begin(), users.entries.end()), "decoded entries out of order");
  Check(users.HasShown(), "a decoded file without an id and e-mail per entry");
  for (std::size_t i = 0; i < users.entries.size(); ++i) {
    const sg::ShownUser shown = users.Shown(i);
    Check(shown.id.size() <= sg::kMaxShownTextSize && shown.email.size() <= sg::kMaxShownTextSize,
          "a shown text longer than the limit");
  }
}

// The file read from disk and the bytes decoded in memory agree.
void ReadBothWays(std::string_view bytes) {
  WriteScratch(bytes);
  auto from_file = sg::ReadUsersFile(ScratchFile(), true);
  auto in_memory = sg::DecodeUsersFile(std::string(bytes), true);
  Check(from_file.has_value() == in_memory.has_value(), "reading a file and decoding its bytes disagree");
  if (!in_memory) {
    Check(from_file.error().Message().ends_with(in_memory.error().Message()),
          "reading a file and decoding its bytes give different reasons");
    return;
  }
  CheckDecoded(*in_memory);
  Check(from_file->entries == in_memory->entries && from_file->sync_id == in_memory->sync_id,
        "reading a file and decoding its bytes give different users");
}

// The bytes as record lines make a file that reads back to their users.
void RoundTrip(std::string_view bytes) {
  std::vector<std::string> lines = krel::fuzz::Split(bytes, '\n');
  std::vector<std::string_view> views(lines.begin(), lines.end());
  const sg::RunUsers users = sg::UsersOfRecords(views);
  const std::string sync_id(bytes.substr(0, std::min<std::size_t>(bytes.size(), 40)));
  auto decoded = sg::DecodeUsersFile(sg::EncodeUsersFile(sync_id, users, views), true);
  Check(decoded.has_value(), "a file just written does not read back");
  CheckDecoded(*decoded);
  Check(decoded->entries == users.entries, "the entries of a file just written changed");
  Check(decoded->sync_id == sync_id, "the sync ID of a file just written changed");
  for (std::size_t i = 0; i < users.entries.size(); ++i) {
    const sg::RecordFields record = sg::SplitRecordLine(views[users.line_of[i]]);
    Check(decoded->Shown(i).id == sg::CutShownText(record.id), "a user's id changed on its way through the file");
    Check(decoded->Shown(i).email == sg::CutShownText(record.fields[0]),
          "a user's e-mail changed on its way through the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = krel::fuzz::AsText(data, size);
  ReadBothWays(bytes);
  RoundTrip(bytes);
  return 0;
}
