/*
 * Builds an OpenLDAP server out of collected LDIF text. The constructor and the Add calls only
 * extend ldif_; Start then makes certificates, writes slapd.conf, loads the text with slapadd and
 * has launch spawn slapd, and the first error text from a preparing step ends the sequence. The
 * steps hand each other files in dir_ rather than values. pid_ is positive only while a child is
 * held: launch sets it, and Stop, Kill or an exit seen during start-up put it back to -1. Options
 * are read while Start runs, so they must be set before it.
 */
#include "support/slapd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/loopback_port.h"
#include "support/process.h"

extern char** environ;

namespace krel::testing {
namespace {

constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";
constexpr const char* kSchemaDir = "/etc/ldap/schema";
constexpr auto kSlapdStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(10);
// Another process may take a port between our probe and slapd's bind.
constexpr int kSlapdStartAttempts = 3;

// Shared with the scripts that start a directory outside the tests.
constexpr const char* kADSchemaFile = KREL_SOURCE_DIR "/scripts/slapd/krel-test-ad.schema";

// The shared helper's port, as this fixture keeps it.
std::uint16_t freePort() { return static_cast<std::uint16_t>(FreeLoopbackPort()); }

bool accepting(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened gives an empty text, not an error.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a set-up tool; empty on success, else its output.
std::string runCommand(const std::string& program, const std::vector<std::string>& args) {
  ProcessResult r = RunProcess(program, args);
  if (r.exit_code == 0) return "";
  // The program name and exit code keep this text non-empty even if the tool printed nothing, as
  // callers take empty for success.
  return fmt::format("{} failed ({}): {}{}", program, r.exit_code, r.out, r.err);
}

}  // namespace

SlapdFixture::SlapdFixture() {
  // Parents come before their children, and the closing blank line lets the next record be
  // appended directly.
  ldif_ = fmt::format(
      "dn: {0}\nobjectClass: dcObject\nobjectClass: organization\ndc: pelloran\no: Pelloran\n\n"
      "dn: {1}\nobjectClass: organizationalUnit\nou: users\n\n"
      "dn: {2}\nobjectClass: person\ncn: reader\nsn: reader\nuserPassword: {3}\n\n",
      kBaseDN, kUsersDN, kReaderDN, kReaderPassword);
}

SlapdFixture::~SlapdFixture() { Stop(); }

void SlapdFixture::AddLDIF(const std::string& ldif) {
  ldif_ += ldif;
  // Ensures a blank line at the end, or the next record would run into this one: text ending in
  // "x" gets two newlines, "x\n" gets one, "x\n\n" none.
  if (!ldif_.ends_with("\n\n")) ldif_ += ldif_.ends_with('\n') ? "\n" : "\n\n";
}

std::string SlapdFixture::UsersLDIF(int first, int count, const std::string& parent) {
  std::string out;
  // first 5 and count 3 give user5, user6 and user7; a count of 0 gives an empty text.
  for (int n = first; n < first + count; ++n) {
    out += fmt::format(
        "dn: uid=user{0},{1}\n"
        "objectClass: inetOrgPerson\nobjectClass: krelTestADAccount\n"
        "uid: user{0}\ncn: User {0}\nsn: User{0}\ngivenName: Test\n"
        "mail: user{0}@pelloran.local\ndisplayName: User {0}\ntitle: Tester\n"
        "sAMAccountName: user{0}\nuserPrincipalName: user{0}@pelloran.local\nuserAccountControl: 512\n\n",
        n, parent);
  }
  return out;
}

void SlapdFixture::AddUsers(int first, int count, const std::string& parent) {
  ldif_ += UsersLDIF(first, count, parent);
}

// port_ is 0 until launch picks one, and each launch picks again, so take URLs only after Start
// has returned.
std::string SlapdFixture::URL() const { return fmt::format("ldap://{}:{}", kHost, port_); }
std::string SlapdFixture::LDAPSURL() const { return fmt::format("ldaps://{}:{}", kHost, ldaps_port_); }
std::string SlapdFixture::ServerLog() const { return fileText(dir_.File("slapd.log")); }

void SlapdFixture::TrustCA() const { ::setenv("SSL_CERT_FILE", CAFile().c_str(), 1); }

config::LDAPCredentials SlapdFixture::Credentials() const {
  config::LDAPCredentials c;
  c.host = kHost;
  c.port = port_;
  c.user_dn = kRootDN;
  c.password = kRootPassword;
  c.base_dn = kBaseDN;
  return c;
}

std::string SlapdFixture::makeCertificates() {
  const std::string d = dir_.Dir().string() + "/";
  // -nodes leaves the keys without a passphrase, since nobody is there to type one for openssl or
  // slapd.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto ca = [&](const std::string& name, const std::string& cn) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), ec.begin(), ec.end());
    args.insert(args.end(), {"-keyout", d + name + ".key", "-out", d + name + ".crt", "-days", "2", "-subj",
                             "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"});
    return runCommand("/usr/bin/openssl", args);
  };
  if (std::string err = ca("ca", "krel test CA"); !err.empty()) return err;
  if (std::string err = ca("other-ca", "krel unrelated CA"); !err.empty()) return err;

  std::vector<std::string> csr = {"req"};
  csr.insert(csr.end(), ec.begin(), ec.end());
  csr.insert(csr.end(), {"-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=localhost"});
  if (std::string err = runCommand("/usr/bin/openssl", csr); !err.empty()) return err;
  // The extensions are supplied at signing through this file, as the request carries none. The IP
  // entry matches kHost, which the URLs use instead of a name.
  dir_.Write("server.ext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  return runCommand("/usr/bin/openssl",
             {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
              "-CAcreateserial", "-out", d + "server.crt", "-days", "2", "-extfile", d + "server.ext"});
}

std::string SlapdFixture::writeSlapdConf() {
  const std::string d = dir_.Dir().string();
  dir_.Write("krel-test-ad.schema", fileText(kADSchemaFile));
  std::string conf;
  // The order matters: inetorgperson builds on definitions from core and cosine.
  for (const char* schema : {"core", "cosine", "inetorgperson", "nis"}) {
    conf += fmt::format("include {}/{}.schema\n", kSchemaDir, schema);
  }
  // slapd applies the first access rule that matches, so the password rule and the optional hiding
  // rule {5} must precede the final "access to *". {1} is a global option and stands before
  // "database"; {6} belongs to the database, where a page limit of 50 becomes "size.pr=50" and 0
  // leaves the line out.
  conf += fmt::format(
      "include {0}/krel-test-ad.schema\n"
      "pidfile {0}/slapd.pid\n"
      "argsfile {0}/slapd.args\n"
      "modulepath /usr/lib/ldap\n"
      "moduleload back_mdb\n"
      "sizelimit unlimited\n"
      "{1}"
      "TLSCACertificateFile {0}/ca.crt\n"
      "TLSCertificateFile {0}/server.crt\n"
      "TLSCertificateKeyFile {0}/server.key\n"
      "database mdb\n"
      "maxsize 1073741824\n"
      "index objectClass eq\n"
      "suffix \"{2}\"\n"
      "rootdn \"{3}\"\n"
      "rootpw {4}\n"
      "directory {0}/db\n"
      "sizelimit unlimited\n"
      "{6}"
      "access to attrs=userPassword by self write by anonymous auth by * none\n"
      "{5}"
      "access to * by * read\n",
      d, allow_unauthenticated_bind_ ? "allow bind_anon_dn\n" : "", kBaseDN, kRootDN, kRootPassword,
      hide_users_from_reader_
          ? fmt::format("access to dn.children=\"{}\" by dn.exact=\"{}\" none by * read\n", kUsersDN, kReaderDN)
          : std::string(),
      reader_page_limit_ > 0
          ? fmt::format("limits dn.exact=\"{}\" size.pr={}\n", kReaderDN, reader_page_limit_)
          : std::string());
  dir_.Write("slapd.conf", conf);
  // The mdb backend does not create its directory, so it must exist before slapadd runs.
  std::filesystem::create_directories(dir_.Dir() / "db");
  return "";
}

std::string SlapdFixture::Start() {
  if (pid_ > 0) return "already started";
  if (std::string err = makeCertificates(); !err.empty()) return err;
  if (std::string err = writeSlapdConf(); !err.empty()) return err;
  std::string data = dir_.Write("data.ldif", ldif_);
  // slapadd writes the database files directly, so it has to finish before slapd opens them.
  if (std::string err = runCommand(kSlapadd, {"-q", "-f", dir_.File("slapd.conf"), "-l", data}); !err.empty())
    return err;

  std::string last;
  // Only launch is repeated. The ports go on slapd's command line, not into slapd.conf, so
  // certificates, configuration and data serve every try.
  for (int attempt = 0; attempt < kSlapdStartAttempts; ++attempt) {
    last = launch();
    if (last.empty()) return "";
  }
  return last;
}

// Returns empty with pid_ set once both ports accept. After a failed start the child has been
// reaped and pid_ is -1, so Start may call again.
std::string SlapdFixture::launch() {
  port_ = freePort();
  ldaps_port_ = freePort();
  while (ldaps_port_ == port_) ldaps_port_ = freePort();
  if (port_ == 0 || ldaps_port_ == 0) return "no free loopback port";

  std::string urls = fmt::format("ldap://{0}:{1}/ ldaps://{0}:{2}/", kHost, port_, ldaps_port_);
  if (listen_ipv6_) urls += fmt::format(" ldap://[::1]:{}/", port_);
  const std::string conf = dir_.File("slapd.conf");
  const std::string log = dir_.File("slapd.log");
  // "stats": connections and operations.
  std::vector<std::string> args = {kSlapd, "-d", log_connections_ ? "stats" : "0", "-f", conf, "-h", urls};
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until posix_spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier tries, so ServerLog covers them all.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Actions run in the order added, so stdout must already be the log here.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The server must hear SIGTERM whatever this test process has blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  // Ignored signals stay ignored across an exec, so clearing the mask alone would not be enough.
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the two signal sets above have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kSlapd, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return fmt::format("cannot start {}: {}", kSlapd, std::strerror(rc));
  // Given -d, even with "0", slapd stays in the foreground, so this pid is the server itself and
  // not a parent that exits.
  pid_ = pid;

  bool exited = false;
  const bool listening = Eventually(
      [&] {
        int status = 0;
        // Checked before the ports: a dead child ends the wait at once, and another process that
        // took a port cannot pass for slapd. A match also reaps the child.
        exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return exited || (accepting(port_) && accepting(ldaps_port_));
      },
      kSlapdStartTimeout);
  // The wait also succeeds on an exit, so this case comes before listening. Clearing pid_ keeps
  // Stop from signalling a number that the system may have reused.
  if (exited) {
    pid_ = -1;
    return "slapd exited at start: " + ServerLog();
  }
  if (listening) return "";
  // Stopping first lets the log include what slapd wrote while shutting down.
  Stop();
  return "slapd did not start listening: " + ServerLog();
}

void SlapdFixture::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Any non-zero result ends the wait: the pid once reaped, or -1 when there is nothing to wait
  // for. Only a timeout leads to SIGKILL.
  if (!Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, kStopTimeout)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

// SIGKILL cannot be caught, so the wait needs no timeout. The destructor's Stop then finds pid_ at
// -1 and does nothing.
void SlapdFixture::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

ScopedCertFile::ScopedCertFile(const std::string& path) {
  // had_ tells an unset variable from an empty one, which is restored as empty. The value is
  // copied because setenv may invalidate the pointer.
  if (const char* v = std::getenv("SSL_CERT_FILE")) {
    had_ = true;
    old_ = v;
  }
  ::setenv("SSL_CERT_FILE", path.c_str(), 1);
}

ScopedCertFile::~ScopedCertFile() {
  if (had_) {
    ::setenv("SSL_CERT_FILE", old_.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace krel::testing
