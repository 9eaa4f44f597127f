// The README's minimal Active Directory configuration: what an administrator
// copies first. It is the configuration the AD tests run (the block of
// docs/active-directory.md) plus the sections a run needs, and check-config
// calls it correct once the files it names exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_keys.h"
#include "util/read_file.h"

namespace krel::packaging {
namespace {

using namespace krel::testing;

// The text between `start` and the next "```" line of the file at `path`.
std::string Block(const std::string& path, const std::string& start) {
  auto text = util::ReadFile(std::string(KREL_SOURCE_DIR) + "/" + path, 1 << 20);
  EXPECT_TRUE(text.has_value()) << path;
  const std::size_t from = text ? text->find(start) : std::string::npos;
  const std::size_t to = from == std::string::npos ? from : text->find("\n```\n", from + start.size());
  EXPECT_NE(to, std::string::npos) << path << " has no block after " << start;
  return to == std::string::npos ? "" : text->substr(from + start.size(), to + 1 - from - start.size());
}

// The lines of `yaml` without comments and trailing blanks; blank lines dropped.
std::vector<std::string> Settings(const std::string& yaml) {
  std::vector<std::string> out;
  std::istringstream lines(yaml);
  for (std::string line; std::getline(lines, line);) {
    if (const std::size_t hash = line.find(" #"); hash != std::string::npos) line.erase(hash);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty() && !line.starts_with("#")) out.push_back(line);
  }
  return out;
}

std::string ReadmeConfiguration() {
  // The README's first YAML block.
  return Block("README.md", "```yaml\n");
}

TEST(ReadmeConfigTest, HoldsTheActiveDirectoryConfigurationTheTestsRun) {
  const std::vector<std::string> readme = Settings(ReadmeConfiguration());
  const std::vector<std::string> tested =
      Settings(Block("docs/active-directory.md", "<!-- active-directory-example -->\n```yaml\n"));
  ASSERT_FALSE(tested.empty());
  for (const std::string& line : tested) {
    EXPECT_NE(std::find(readme.begin(), readme.end(), line), readme.end()) << "the README lacks: " << line;
  }
}

TEST(ReadmeConfigTest, CorrectOnceItsFilesExist) {
  TempDir dir;
  TestCertificates domain_ca("readme");
  std::string yaml = ReadmeConfiguration();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/etc/krel/krel-public.pem", dir.Write("krel-public.pem", PublicKeyPEM(SharedRSAKey()), 0644)},
      {"/etc/krel/integration-token", dir.Write("integration-token", "tok-readme-secret\n", 0600)},
      {"/etc/krel/corp-ca.pem", domain_ca.ca_file()},
      {"/etc/krel/ldap-password", dir.Write("ldap-password", "pw-readme-secret\n", 0600)},
  };
  for (const auto& [from, to] : files) {
    const std::size_t at = yaml.find(from);
    ASSERT_NE(at, std::string::npos) << "the README's configuration no longer names " << from;
    yaml.replace(at, from.size(), to);
  }
  const std::string config = dir.Write("ad-connector.yml", yaml, 0640);
  ProcessResult r = RunProcess(ConnectorBinary(), {"check-config", "-config", config}, ConnectorOptions());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nconfig file is correct\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[ERRO]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace krel::packaging
