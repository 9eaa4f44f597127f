// get-users end to end: the built binary against a real slapd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "support/connector_config.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

// Realistic entries besides the generated users: bad addresses, a foreign
// domain, a disabled account, a robot to skip, and a contractor for a second
// search definition with a mapping of its own.
constexpr const char* kExtraEntries = R"(dn: uid=bad1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: bad1
cn: Bad One
sn: One
mail: not an address

dn: uid=bad2,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: bad2
cn: Bad Two
sn: Two
mail: пётр@pelloran.local

dn: uid=ext1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: ext1
cn: External
sn: Partner
givenName: Ext
mail: Ext1@Other.org

dn: uid=disabled1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
objectClass: krelTestADAccount
uid: disabled1
cn: Disabled
sn: Account
givenName: Dis
mail: disabled1@pelloran.local
userAccountControl: 514

dn: uid=robot1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: robot1
cn: Robot
sn: Robot
title: robot
mail: robot1@pelloran.local

dn: ou=contractors,dc=pelloran,dc=local
objectClass: organizationalUnit
ou: contractors

dn: uid=c1,ou=contractors,dc=pelloran,dc=local
objectClass: inetOrgPerson
objectClass: krelTestADAccount
uid: c1
cn: Contractor One
sn: One
displayName: Anna Contractor
mail: wrong@elsewhere.org
userPrincipalName: C1@Contractors.Example
)";

constexpr const char* kSearching = R"(- base_dn: ou=users,dc=pelloran,dc=local
  filter: (objectClass=inetOrgPerson)
  domain_name: "@pelloran.local"
  attribute_mapping:
    user_id: uid
    email: mail
    name_policy: union
    name_attrs: [givenName, sn]
    position_attrs: [title]
    skip_if_attr_equal: {title: robot}
    set_user_status_blocked_if_attr_equal: {userAccountControl: "514"}
- base_dn: ou=contractors,dc=pelloran,dc=local
  filter: (objectClass=inetOrgPerson)
  domain_name: contractors.example
  status: blocked
  attribute_mapping:
    user_id: uid
    email: userPrincipalName
    name_policy: one_of
    name_attrs: [displayName, cn]
)";

// Picks the records out of output that also holds log lines and the package header. A record has
// exactly five fields with a known status last, so the column line "id;email;name;position;status"
// does not match.
std::vector<std::string> RecordLines(const std::string& out) {
  // Fields may be empty, as the position often is. A value with a semicolon of its own would make
  // a sixth field, and the line would not count as a record.
  static const std::regex record(R"(^[^;\n]*;[^;\n]*;[^;\n]*;[^;\n]*;(active|blocked|deleted)$)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, record)) lines.push_back(line);
  }
  return lines;
}

// Compares whole lines, so a wrong status or an extra field fails the check just as a missing user
// does.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Binary mode keeps the bytes as they are, which packages and envelopes need. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using namespace std::string_literals;

// An Active Directory style user whose `attr` holds the raw `bytes`, which
// LDIF carries in base64.
std::string BinaryValueUser(const std::string& uid, const std::string& ou, const std::string& attr,
                            const std::string& bytes) {
  // Base64 turns every three bytes, or a started group of them, into four characters, and
  // EVP_EncodeBlock adds a terminating zero: 16 bytes need 4 * 6 + 1 = 25.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock puts no line breaks in its result, so the value stays on one LDIF line. The
  // count it returns leaves out the terminating zero.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Drops the terminating zero, which would otherwise end up inside the LDIF text.
  encoded.resize(static_cast<std::size_t>(n));
  // The double colon after the attribute name tells LDIF that the value is base64. The uid also
  // serves as cn and sn, so the name expected in a record can be read off the uid.
  return fmt::format(
      "dn: uid={0},ou={1},dc=pelloran,dc=local\nobjectClass: inetOrgPerson\nobjectClass: krelTestADAccount\n"
      "uid: {0}\ncn: {0}\nsn: {0}\nmail: {0}@pelloran.local\n{2}:: {3}\n",
      uid, ou, attr, encoded);
}

// Bytes with the record's separators, blanks and zero bytes in them.
const std::string kGUIDBytes = "\x3b\x0a\x00\x00\x20\x0d\x0a\x3b\x3b\x0a\x09\x20\xff\xfe\x00\x80"s;
// One byte short of a GUID, for the entry that must be refused. It is cut from kGUIDBytes, so it
// has to be defined after it.
const std::string kShortGUIDBytes = kGUIDBytes.substr(0, 15);
// S-1-5-21-3623811015-3361044348-30300820 and a relative id.
std::string DomainSID(const std::string& rid) {
  // The s suffix keeps the zero bytes: as a plain literal the string would end before the first of
  // them. `rid` must be four raw bytes, lowest first; an empty one leaves the SID a sub-authority
  // short.
  return "\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\xc7\xf7\xfe\xd7\x7c\x77\x55\xc8\x94\x5a\xce\x01"s + rid;
}
// Counts five sub-authorities and holds four.
const std::string kCutSIDBytes = DomainSID("");

// One definition for each kind of identifier, each with its own subtree. OBJECTSID is in capitals
// while the entries say objectSid, so the run also depends on attribute names matching whatever
// their case.
constexpr const char* kBinarySearching = R"(- base_dn: ou=users,dc=pelloran,dc=local
  filter: (objectClass=krelTestADAccount)
  domain_name: pelloran.local
  attribute_mapping: {user_id: objectGUID, email: mail, name_attrs: [cn]}
- base_dn: ou=sids,dc=pelloran,dc=local
  filter: (objectClass=krelTestADAccount)
  domain_name: pelloran.local
  attribute_mapping: {user_id: OBJECTSID, email: mail, name_attrs: [cn]}
- base_dn: ou=anchors,dc=pelloran,dc=local
  filter: (objectClass=krelTestADAccount)
  domain_name: pelloran.local
  attribute_mapping: {user_id: mS-DS-ConsistencyGuid, email: mail, name_attrs: [cn]}
)";

// Each test has its own slapd, directory and configuration. The order is: add any extra LDIF,
// start the server, then adjust config_, which may change again between runs.
class GetUsersCliTest : public ::testing::Test {
 protected:
  // Fills config_ from the started server and replaces what it held, so a test changes its
  // settings after this call and adds its own LDIF before it. It returns void because ASSERT_EQ
  // can only be used in such a function.
  void StartDirectory(int users) {
    slapd_.AddUsers(1, users);
    slapd_.AddLDIF(kExtraEntries);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = SharedRSAKey();
    config_.searching = kSearching;
  }

  // Writes config_ out again on every call, so a change made between two runs takes effect. The
  // working directory is the temporary one, which is why "-file out" ends up where
  // dir_.File("out_1") looks.
  ProcessResult GetUsers(std::vector<std::string> flags) {
    std::vector<std::string> args = {"get-users", "-config", config_.Write(dir_)};
    args.insert(args.end(), flags.begin(), flags.end());
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "0"}, {"CLI_MODE", std::nullopt}};
    options.cwd = dir_.Dir().string();
    return RunProcess(ConnectorBinary(), args, options);
  }

  TempDir dir_;
  SlapdFixture slapd_;
  ConnectorConfig config_;
};

// Without -limit ten users are printed, and 0 lifts the limit. The totals are 150 generated users
// and five others, 155, and with -valid yes two fewer, as bad1 and bad2 drop out.
TEST_F(GetUsersCliTest, LimitsAndPaging) {
  StartDirectory(150);
  struct Case {
    std::vector<std::string> flags;
    std::size_t want;
  };
  // 150 generated users, ext1, disabled1, bad1, bad2 and c1; the robot is
  // always skipped.
  const Case cases[] = {
      {{}, 10},
      {{"-limit", "3"}, 3},
      {{"-limit", "0"}, 155},
      {{"-limit", "0", "-valid", "yes"}, 153},
  };
  for (const Case& c : cases) {
    ProcessResult r = GetUsers(c.flags);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(RecordLines(r.out).size(), c.want) << ::testing::PrintToString(c.flags);
    EXPECT_NE(r.out.find("[INFO] getUsers: successful completion of obtaining users"), std::string::npos);
  }
}

TEST_F(GetUsersCliTest, MappingsFiltersAndRules) {
  StartDirectory(3);
  ProcessResult all = GetUsers({"-limit", "0"});
  ASSERT_EQ(all.exit_code, 0) << all.out;
  auto lines = RecordLines(all.out);
  EXPECT_TRUE(Contains(lines, "user1;user1@pelloran.local;Test User1;Tester;active")) << all.out;
  // The account's userAccountControl is 514, the value the mapping blocks on. It has no title,
  // hence the empty position.
  EXPECT_TRUE(Contains(lines, "disabled1;disabled1@pelloran.local;Dis Account;;blocked"));
  EXPECT_TRUE(Contains(lines, "ext1;ext1@other.org;Ext Partner;;active"));
  // Without -valid a bad address is passed on as it stands. The entry has no givenName, so the
  // union of names is the sn alone.
  EXPECT_TRUE(Contains(lines, "bad1;not an address;One;;active"));
  // The second definition: its own e-mail attribute, name policy and status.
  EXPECT_TRUE(Contains(lines, "c1;c1@contractors.example;Anna Contractor;;blocked"));
  for (const auto& l : lines) EXPECT_EQ(l.find("robot"), std::string::npos) << l;
  // The metadata lists each configured domain once, without the "@".
  EXPECT_NE(all.out.find("domain_name: \"contractors.example pelloran.local\""), std::string::npos) << all.out;

  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> ids;
  };
  // The domain filter does not sort out invalid addresses: bad1 and bad2 come with allow and with
  // deny alike, though bad2's address ends in a configured domain. An empty -valid filters
  // nothing, so all eight users come: three generated and five extra.
  const Case cases[] = {
      {{"-valid", "yes", "-domain", "allow"}, {"c1", "disabled1", "user1", "user2", "user3"}},
      {{"-valid", "yes", "-domain", "deny"}, {"ext1"}},
      {{"-valid", "no", "-domain", "allow"}, {"bad1", "bad2"}},
      {{"-valid", "no", "-domain", "deny"}, {"bad1", "bad2"}},
      {{"-domain", "allow"}, {"bad1", "bad2", "c1", "disabled1", "user1", "user2", "user3"}},
      {{"-valid", ""}, {"bad1", "bad2", "c1", "disabled1", "ext1", "user1", "user2", "user3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> flags = c.flags;
    flags.insert(flags.end(), {"-limit", "0"});
    ProcessResult r = GetUsers(flags);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> ids;
    for (const auto& l : RecordLines(r.out)) ids.push_back(l.substr(0, l.find(';')));
    // The expected lists are alphabetical, so the comparison does not depend on the order in which
    // the searches return entries.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << ::testing::PrintToString(c.flags);
  }
}

TEST_F(GetUsersCliTest, NothingFoundStillPrintsOneBlock) {
  StartDirectory(1);
  // Two filter values, as many as there are search definitions. The list is empty only if c1 of
  // the second definition is gone too.
  ProcessResult r = GetUsers({"-limit", "0", "-filter", "(uid=nobody)", "(uid=nobody)"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(RecordLines(r.out).empty());
  EXPECT_NE(r.out.find("version        = 1\nlen(signature) = 0\nlen(metadata)  = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records: 0\n"), std::string::npos) << r.out;
  // The column line is printed even with no records below it.
  EXPECT_NE(r.out.find("id;email;name;position;status\n"), std::string::npos);
}

TEST_F(GetUsersCliTest, FilesEncryptionAndOverwrite) {
  StartDirectory(1000);
  // Over 500 records in all, so that the run has to split them. ext1 falls to -domain allow, the
  // two bad addresses to -valid yes and the robot to the mapping, which leaves 1002.
  config_.params = "upload_file_max_records: 500\n";
  ProcessResult r = GetUsers({"-limit", "0", "-valid", "yes", "-domain", "allow", "-file", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // 1000 generated users, disabled1 and c1: 499, 499 and 4 records.
  const std::size_t want[] = {499, 499, 4};
  for (int n = 1; n <= 3; ++n) {
    std::string path = dir_.File("out_" + std::to_string(n));
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto perms = std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    // No bit outside 0640 may be set: nothing for others, no writing by the group, no execution.
    // Fewer bits would pass here; the test of replaced files asks for exactly 0640.
    EXPECT_EQ(perms & ~std::filesystem::perms(0640), std::filesystem::perms::none);
    auto view = sync::ReadPackage(ReadBytes(path));
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_EQ(view->records.size(), want[n - 1]);
    YAML::Node meta = YAML::Load(view->metadata);
    EXPECT_EQ(meta["current_batch"].as<int>(), n);
    EXPECT_EQ(meta["total_batch"].as<int>(), 3);
    EXPECT_EQ(meta["cause"].as<std::string>(), "get-users");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out_4")));

  // A smaller encrypted run overwrites out_1 and leaves the other files.
  dir_.Write("out_4", "left from before");
  // Five records fit in one package, so only out_1 is written again.
  ProcessResult enc = GetUsers({"-limit", "5", "-encrypt", "-file", "out"});
  ASSERT_EQ(enc.exit_code, 0) << enc.out;
  // The envelope has to be opened with the private key first; what is inside is an ordinary
  // package that ReadPackage understands.
  auto package = encrypt::OpenEnvelope(SharedRSAKey().get(), ReadBytes(dir_.File("out_1")));
  ASSERT_TRUE(package) << package.error().Message();
  auto view = sync::ReadPackage(*package);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->records.size(), 5u);
  EXPECT_EQ(ReadBytes(dir_.File("out_4")), "left from before");
  // Files of a longer earlier run stay, so the number of files in a directory does not tell how
  // many packages the last run wrote.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("out_2")));
}

// What sits at a package file's name is replaced, not written through: a
// symbolic link planted there must not carry the records to its target, and
// a file others could read must not keep its mode.
TEST_F(GetUsersCliTest, FilesReplaceALinkOrAnOpenFileAtTheName) {
  // Enough users for three packages, one for each situation: out_1 is a link, out_2 an existing
  // file with a wide mode, and out_3 does not exist yet.
  StartDirectory(1000);
  config_.params = "upload_file_max_records: 500\n";  // three packages
  const std::string target = dir_.Write("readable-by-all", "not yours", 0666);
  std::filesystem::create_symlink(target, dir_.File("out_1"));
  const std::string open_file = dir_.Write("out_2", "left from before", 0666);
  ::chmod(open_file.c_str(), 0666);  // past the umask

  ProcessResult r = GetUsers({"-limit", "0", "-file", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Had the link been followed, the first package would have replaced this text.
  EXPECT_EQ(ReadBytes(target), "not yours");
  for (const char* name : {"out_1", "out_2", "out_3"}) {
    const std::string path = dir_.File(name);
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << name;
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640)) << name;
    auto view = sync::ReadPackage(ReadBytes(path));
    ASSERT_TRUE(view) << name << ": " << view.error().Message();
    EXPECT_FALSE(view->records.empty()) << name;
  }
  // Packages are first written to a temporary file beside their final name; none of those may be
  // left after a successful run.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }

  // A directory that is not there is not made: the first package fails.
  ProcessResult missing = GetUsers({"-limit", "0", "-file", "no-such-dir/out"});
  EXPECT_EQ(missing.exit_code, 1) << missing.out;
  EXPECT_NE(missing.out.find("[ERRO] getUsers.CreateFile: create a temporary file beside no-such-dir/out_1: "
                             "No such file or directory"),
            std::string::npos)
      << missing.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("no-such-dir")));
}

TEST_F(GetUsersCliTest, FailuresBeforeAndDuringTheScan) {
  // The directory's answer must be longer than the 200 KiB after which the second relay below cuts
  // the connection; with few users the scan would finish first.
  StartDirectory(3000);
  {
    // A bad flag value stops the command before any connection is made.
    TcpRelay relay(slapd_.Port(), UINT64_MAX);
    // This relay's limit is out of reach, so it cuts nothing and serves to count connections.
    config_.ldap_port = relay.Port();
    // Flag values are case-sensitive: "yes" is known, "YES" is not.
    ProcessResult r = GetUsers({"-valid", "YES"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("[ERRO] GetUsers: [flagName:valid] unknown value [YES] for flag [valid]"), std::string::npos)
        << r.out;
    ProcessResult d = GetUsers({"-domain", "Allow"});
    EXPECT_EQ(d.exit_code, 1);
    EXPECT_NE(d.out.find("[ERRO] GetUsers: [flagName:domain] unknown value [Allow] for flag [domain]"),
              std::string::npos);
    // Covers both runs above, as they share the relay.
    EXPECT_EQ(relay.Connections(), 0);
  }
  {
    // The directory goes away in the middle of the scan: no package at all.
    TcpRelay relay(slapd_.Port(), 200 * 1024);
    config_.ldap_port = relay.Port();
    ProcessResult r = GetUsers({"-limit", "0", "-file", "cut"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // Makes sure the run failed because of the cut and not for some other reason.
    EXPECT_TRUE(relay.Cut());
    // Entries read before the cut are not written out as a shorter list, which a reader could take
    // for the complete one.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("cut_1")));
    EXPECT_NE(r.out.find("[ERRO] LDAPProvider.searchEntries"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("successful completion"), std::string::npos);
  }
  // A missing public key fails even without -encrypt.
  config_.ldap_port = slapd_.Port();
  // The port is back to the live server, so the missing key is the only thing left that can fail.
  config_.key = nullptr;
  ProcessResult nokey = GetUsers({"-limit", "1"});
  EXPECT_EQ(nokey.exit_code, 1);
  EXPECT_NE(nokey.out.find("problem in Krel public key configuration: krel public key not specified in configuration"),
            std::string::npos)
      << nokey.out;
  EXPECT_EQ(nokey.out.find("version        ="), std::string::npos);
}

TEST_F(GetUsersCliTest, BinaryIdentifiersAndValuesThatAreNotText) {
  // StartDirectory is not used, as its extra entries and mapping do not belong here. The two units
  // come before the users added under them, since LDIF needs a parent ahead of its children.
  slapd_.AddLDIF("dn: ou=sids,dc=pelloran,dc=local\nobjectClass: organizationalUnit\nou: sids\n\n"
                 "dn: ou=anchors,dc=pelloran,dc=local\nobjectClass: organizationalUnit\nou: anchors\n");
  const std::string entries[] = {
      BinaryValueUser("g1", "users", "objectGUID", kGUIDBytes),
      // As text these two lowered into one id.
      BinaryValueUser("g2", "users", "objectGUID", std::string(16, 'A')),
      BinaryValueUser("g3", "users", "objectGUID", std::string(16, 'a')),
      BinaryValueUser("g4", "users", "objectGUID", kShortGUIDBytes),
      BinaryValueUser("s1", "sids", "objectSid", DomainSID("\xf5\x03\x00\x00"s)),
      BinaryValueUser("s2", "sids", "objectSid", DomainSID("\xf6\x03\x00\x00"s)),
      BinaryValueUser("s3", "sids", "objectSid", kCutSIDBytes),
      BinaryValueUser("a1", "anchors", "mS-DS-ConsistencyGuid", "anchor-0001"),
      BinaryValueUser("a2", "anchors", "mS-DS-ConsistencyGuid", kGUIDBytes),
  };
  for (const std::string& e : entries) slapd_.AddLDIF(e);
  ASSERT_EQ(slapd_.Start(), "");
  config_ = ReaderConfig(slapd_);
  config_.key = SharedRSAKey();
  config_.searching = kBinarySearching;

  ProcessResult r = GetUsers({"-limit", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> lines = RecordLines(r.out);
  std::sort(lines.begin(), lines.end());
  // A GUID's first three groups are stored lowest byte first and the rest in order: 3b 0a 00 00
  // reads 00000a3b, 20 0d reads 0d20, but the later 3b 0a stays 3b0a. The SID's last part works
  // the same way: f5 03 00 00 is 0x3f5, or 1013. The anchor is taken as text.
  const std::vector<std::string> want = {
      "00000a3b-0d20-3b0a-3b0a-0920fffe0080;g1@pelloran.local;g1;;active",
      "41414141-4141-4141-4141-414141414141;g2@pelloran.local;g2;;active",
      "61616161-6161-6161-6161-616161616161;g3@pelloran.local;g3;;active",
      "anchor-0001;a1@pelloran.local;a1;;active",
      "s-1-5-21-3623811015-3361044348-30300820-1013;s1@pelloran.local;s1;;active",
      "s-1-5-21-3623811015-3361044348-30300820-1014;s2@pelloran.local;s2;;active",
  };
  EXPECT_EQ(lines, want) << r.out;
  EXPECT_NE(r.out.find("records: 6\n"), std::string::npos) << r.out;

  // A refused entry is left out and named by its DN, while the other six are still printed and the
  // exit code stays 0. The third message differs because the anchor attribute is checked as text,
  // not as a GUID.
  for (const std::string& refusal : {
           "user [uid=g4,ou=users,dc=pelloran,dc=local] is left out: attribute [objectguid] holds a value that "
           "is not a 16-byte GUID"s,
           "user [uid=s3,ou=sids,dc=pelloran,dc=local] is left out: attribute [objectsid] holds a value that is "
           "not a well-formed SID"s,
           "user [uid=a2,ou=anchors,dc=pelloran,dc=local] is left out: attribute [ms-ds-consistencyguid] holds a "
           "value that is not valid UTF-8"s,
       }) {
    EXPECT_NE(r.out.find("[ERRO] GetUsers.converter.ToBytes: " + refusal + "\n"), std::string::npos) << r.out;
  }
  // The cut SID is also the beginning of those of s1 and s2, so this search covers their raw bytes
  // too.
  for (const std::string& raw : {kGUIDBytes, kShortGUIDBytes, kCutSIDBytes}) {
    EXPECT_EQ(r.out.find(raw), std::string::npos) << "raw value bytes in the output";
  }
}

// Directory values with control characters (ESC of a colour sequence, NUL,
// DEL and C1's CSI in UTF-8), which LDIF carries in base64: none of them
// reaches a record or the terminal; each is a space, and every entry it
// happened to is named at debug level and counted.
TEST_F(GetUsersCliTest, ControlCharactersInValuesAreWrittenAsSpaces) {
  // Four control characters of three kinds in one value. The CSI is two bytes in UTF-8 but one
  // character, so it must become one space, not two.
  slapd_.AddLDIF(BinaryValueUser("ctl1", "users", "title", "Dev\x1b[31mRED\xc2\x9bOps\x7f!"));
  // The s suffix keeps the zero byte and what follows it; without it the value would be just
  // "Ann".
  slapd_.AddLDIF("\n" + BinaryValueUser("ctl2", "users", "givenName", "Ann\0Lee"s));
  StartDirectory(2);
  // Level -1 brings out the debug lines checked below, which the LOG_LEVEL of 0 set by GetUsers
  // would leave out.
  ProcessResult r = GetUsers({"-limit", "0", "-log-level", "-1"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> records = RecordLines(r.out);
  // Only the ESC itself is replaced; the "[31m" after it is printable and stays. The name is the
  // sn alone, as the entry has no givenName.
  EXPECT_TRUE(Contains(records, "ctl1;ctl1@pelloran.local;ctl1;Dev [31mRED Ops !;active")) << r.out;
  EXPECT_TRUE(Contains(records, "ctl2;ctl2@pelloran.local;Ann Lee ctl2;;active")) << r.out;
  // "\0"s is a string of one zero byte. Without the suffix it would be empty, and find reports an
  // empty string in any output.
  for (const std::string& control : {"\x1b"s, "\0"s, "\x7f"s, "\xc2\x9b"s}) {
    EXPECT_EQ(r.out.find(control), std::string::npos) << "a control character reached the output";
  }
  EXPECT_NE(r.out.find("[DEBU] GetUsers.controlCharacters: [dn:uid=ctl1,ou=users,dc=pelloran,dc=local] control "
                       "characters in [title] are written as spaces\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[DEBU] GetUsers.controlCharacters: [dn:uid=ctl2,ou=users,dc=pelloran,dc=local] control "
                       "characters in [givenname] are written as spaces\n"),
            std::string::npos)
      << r.out;
  // Counts entries, not characters: ctl1 has several in its title and still adds one.
  EXPECT_NE(r.out.find("[INFO] GetUsers: control characters written as spaces in the values of 2 entries\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace krel::task
