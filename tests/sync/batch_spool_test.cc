#include "sync/batch_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace krel::sync {
namespace {

using krel::testing::TempDir;

// A batch's record lines: `count` lines that name the batch and the line.
std::string BatchText(int batch, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "id" + std::to_string(batch) + "-" + std::to_string(i) + ";user@pelloran.local;Secret Name;Pos;active\n";
  }
  return text;
}

// The spool's file as this process holds it open: the one descriptor whose
// file was made in `dir` (and is not linked there).
std::string OpenSpoolFile(const std::filesystem::path& dir) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(dir.string() + "/")) return fd.path().string();
  }
  return "";
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Appends a copy of each text (Append seals its argument in place).
void AppendAll(BatchSpool& spool, const std::vector<std::string>& texts) {
  for (std::size_t b = 0; b < texts.size(); ++b) {
    std::string copy = texts[b];
    ASSERT_FALSE(spool.Append(copy, static_cast<std::uint32_t>(b + 1)));
    if (!copy.empty()) {
      EXPECT_NE(copy, texts[b]) << "batch " << b + 1 << " was not sealed in place";
    }
  }
}

TEST(BatchSpoolTest, ManyBatchesComeBackInAnyOrderAndNoneRestsInTheClear) {
  TempDir dir;
  auto spool = BatchSpool::InDirectory(dir.Dir().string());
  ASSERT_TRUE(spool) << spool.error().Message();
  EXPECT_EQ(OpenSpoolFile(dir.Dir()), "") << "a spool that holds nothing has no file";

  std::vector<std::string> texts;
  for (int b = 0; b < 300; ++b) texts.push_back(BatchText(b, 1 + (b * 7) % 40));
  texts.push_back("");  // an empty batch too
  AppendAll(*spool, texts);
  ASSERT_EQ(spool->Count(), texts.size());

  // Nothing is linked in the directory; the open file holds no record.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Dir()));
  const std::string file = OpenSpoolFile(dir.Dir());
  ASSERT_NE(file, "");
  const std::string on_disk = Content(file);
  EXPECT_GT(on_disk.size(), texts[0].size() * 100);
  EXPECT_EQ(on_disk.find("pelloran"), std::string::npos);
  EXPECT_EQ(on_disk.find("Secret Name"), std::string::npos);

  // Each read back behind what the buffer holds (a package's header), which
  // grows the buffer by less than it held or by more.
  const std::string header(200, 'h');
  for (std::uint32_t i : {300u, 0u, 299u, 150u, 1u, 0u, 42u}) {
    std::string data = header;
    auto records = spool->Read(i, data);
    ASSERT_TRUE(records) << records.error().Message();
    EXPECT_EQ(*records, i + 1);
    EXPECT_EQ(spool->RecordsOf(i), i + 1);
    EXPECT_EQ(data, header + texts[i]) << "batch " << i + 1;
  }

  // A restarted read forgets them all; the next batch is the first again.
  spool->Clear();
  EXPECT_EQ(spool->Count(), 0u);
  EXPECT_EQ(OpenSpoolFile(dir.Dir()), "") << "the forgotten batches' file is still open";
  AppendAll(*spool, {texts[7]});
  std::string data;
  ASSERT_TRUE(spool->Read(0, data));
  EXPECT_EQ(data, texts[7]);
}

// Each change to the file on disk is refused when its batch is read back,
// and the error says what happened: bytes changed, moved or cut short.
TEST(BatchSpoolTest, ABatchChangedMovedOrCutShortOnDiskIsRefused) {
  // Two batches of one size: the second starts where the first ends.
  const std::string first = BatchText(1, 20);
  const std::string second = BatchText(2, 20);
  ASSERT_EQ(first.size(), second.size());
  const std::size_t stored = 12 + first.size() + 16;
  struct Case {
    const char* name;
    std::function<void(std::string&)> tamper;
    std::uint32_t read;
    const char* reason;
  };
  const Case cases[] = {
      {"a byte of its nonce", [](std::string& f) { f[3] ^= 1; }, 0, "it was changed on disk"},
      {"a byte of its records", [](std::string& f) { f[40] ^= 0x20; }, 0, "it was changed on disk"},
      {"a byte of its tag", [&](std::string& f) { f[stored - 1] ^= 1; }, 0, "it was changed on disk"},
      {"the two batches swapped",
       [&](std::string& f) { f = f.substr(stored, stored) + f.substr(0, stored); }, 0, "it was changed on disk"},
      {"the file cut short", [&](std::string& f) { f.resize(stored + 20); }, 1, "the file ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto spool = BatchSpool::InDirectory(dir.Dir().string());
    ASSERT_TRUE(spool);
    AppendAll(*spool, {first, second});
    const std::string file = OpenSpoolFile(dir.Dir());
    std::string content = Content(file);
    ASSERT_EQ(content.size(), 2 * stored);
    c.tamper(content);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << content;
    }
    std::string data = "header\n";
    auto records = spool->Read(c.read, data);
    ASSERT_FALSE(records);
    EXPECT_TRUE(records.error().Is(ErrSpoolFailed()));
    EXPECT_EQ(records.error().Message(),
              fmt::format("batch spool: reading batch {} back from the unlinked temporary file in {}: {}{}; nothing "
                          "was sent",
                          c.read + 1, dir.Dir().string(),
                          std::string_view(c.reason) == "the file ends early" ? "" : "the batch does not authenticate: ",
                          c.reason));
    EXPECT_EQ(data, "header\n") << "bytes not vouched for were handed back";
  }
}

TEST(BatchSpoolTest, AFileThatTakesNothingFailsTheAppendWithTheReason) {
  struct Case {
    const char* name;
    std::function<base::Result<BatchSpool>()> make;
    std::string message;
  };
  const Case cases[] = {
      {"a full disk",
       [] { return BatchSpool::OnFile(util::UniqueFd(::open("/dev/full", O_RDWR | O_CLOEXEC)), "/dev/full"); },
       "batch spool: writing batch 1 to the unlinked temporary file in /dev/full: No space left on device; nothing "
       "was sent"},
      {"a directory that is not there",
       [] { return BatchSpool::InDirectory("/nonexistent/spool"); },
       "batch spool: making the unlinked temporary file in /nonexistent/spool: No such file or directory; nothing "
       "was sent"},
      {"a random source that fails for the key, made with the first batch",
       [] {
         return BatchSpool::InDirectory("/tmp",
                                        [](std::span<unsigned char>) { return base::Error::New("no entropy"); });
       },
       "batch spool: a key for the unlinked temporary file in /tmp: no entropy; nothing was sent"},
      {"a random source that fails for the nonce",
       [] {
         int calls = 0;
         return BatchSpool::InDirectory("/tmp", [calls](std::span<unsigned char>) mutable {
           return ++calls == 1 ? base::Error() : base::Error::New("no entropy");
         });
       },
       "batch spool: a nonce for the unlinked temporary file in /tmp: no entropy; nothing was sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spool = c.make();
    ASSERT_TRUE(spool) << spool.error().Message();
    std::string batch = BatchText(1, 3);
    base::Error err = spool->Append(batch, 3);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(ErrSpoolFailed()));
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(spool->Count(), 0u) << "a batch that was not written counts";
  }
}

}  // namespace
}  // namespace krel::sync
