/*
 * Runs the receiver from the command line until a stop signal or the package limit ends it.
 * RunReceive turns the flags into checked options, loads token and key, and starts a ReceiveServer
 * with callbacks that print a line per event. It then waits on a cancelable context; the signal
 * watch and the limit callback both end that wait through the same stop function.
 */
#include <fmt/format.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "base/context.h"
#include "base/signals.h"
#include "config/file_content.h"
#include "packagetool/args.h"
#include "packagetool/commands.h"
#include "packagetool/printable.h"
#include "packagetool/receive_server.h"
#include "util/text_trim.h"

namespace krel::packagetool {
namespace {

constexpr const char* kTokenEnv = "KREL_RECEIVE_TOKEN";

// The token comes from a file or the environment only: on the command line
// it would show in the process list.
base::Result<std::string> ReceiveToken(const ToolArgs& args) {
  // A given -token-file decides alone: if it fails or is empty, the environment is not tried, so a
  // broken file cannot lead to a different token being used unnoticed.
  if (auto path = args.Value("token-file")) {
    auto token = config::loadFileContent(*path);
    if (!token) return base::Fail(base::Errorf("-token-file: {}", token.error()));
    if (token->empty()) return base::Fail(base::Errorf("-token-file {}: the file holds no token", *path));
    return token;
  }
  const char* env = std::getenv(kTokenEnv);
  // getenv returns null for an unset variable. Trimming first makes a value of blanks count as no
  // token.
  std::string token = env != nullptr ? std::string(util::TrimSpace(env)) : std::string();
  if (token.empty()) {
    return base::Fail(base::Errorf(
        "no token: give -token-file FILE or set {} to the token the connector sends", kTokenEnv));
  }
  return token;
}

// An absent flag gives 0, which the server takes as no limit. An explicit 0 is refused, so that it
// cannot be mistaken for a limit.
base::Result<std::size_t> MaxPackages(const ToolArgs& args) {
  auto text = args.Value("max-packages");
  if (!text) return 0;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size() || n == 0) {
    return base::Fail(
        base::Errorf("-max-packages [{}]: a whole number of at least 1 is needed", Printable(*text)));
  }
  return n;
}

// The metadata comes from the sender, so its values pass through Printable. A missing key shows as
// "-", as in batch=1/-, which keeps the line's layout fixed.
std::string StoredLine(const StoredPackage& p) {
  return fmt::format("stored {} bytes={} records={} sync_id={} batch={}/{} created_at={} cause={}",
                     Printable(p.path), p.bytes, p.package.rows.size(), Printable(p.package.Fact("sync_id")),
                     Printable(p.package.Fact("current_batch")), Printable(p.package.Fact("total_batch")),
                     Printable(p.package.Fact("created_at")), Printable(p.package.Fact("cause")));
}

}  // namespace

base::Error RunReceive(const std::vector<std::string>& words, std::ostream& out) {
  auto args =
      ParseToolArgs(words, FlagSpec{.with_value = {"key", "out", "listen", "token-file", "max-packages"},
                                    .switches = {"allow-remote"},
                                    .positional = false});
  if (!args) return args.error();
  auto key_path = args->Value("key");
  if (!key_path) return base::Error::New("-key flag not set: the PEM file of the RSA private key");
  auto out_dir = args->Value("out");
  if (!out_dir) return base::Error::New("-out flag not set: the directory for received packages");
  auto listen = ParseListenAddress(args->Value("listen").value_or("127.0.0.1:0"));
  if (!listen) return listen.error();
  if (!listen->IsLoopback() && !args->Has("allow-remote")) {
    return base::Errorf(
        "-listen {}: not a loopback address; add -allow-remote to accept uploads from other hosts",
        listen->host);
  }
  auto max_packages = MaxPackages(*args);
  if (!max_packages) return max_packages.error();
  auto token = ReceiveToken(*args);
  if (!token) return token.error();
  auto key = LoadPrivateKey(*key_path);
  if (!key) return key.error();

  auto [ctx, stop] = base::WithCancel(base::Background());
  // Watching before the address is announced, so that a stop sent as soon as
  // a script has read it is not lost.
  base::StopSignalWatch signals([stop](int) { stop(); });

  // Must be declared before `server`: the callbacks lock it from the server's threads until the
  // server has stopped.
  std::mutex out_mu;
  ReceiveServer::Options options;
  options.listen = *listen;
  options.token = std::move(*token);
  options.key = std::move(*key);
  options.out_dir = *out_dir;
  options.max_packages = *max_packages;
  options.on_stored = [&out, &out_mu](const StoredPackage& p) {
    std::lock_guard lock(out_mu);
    // std::endl flushes, so a script reading a pipe sees the line at once.
    out << StoredLine(p) << std::endl;
  };
  options.on_refused = [&out_mu](const std::string& line) {
    std::lock_guard lock(out_mu);
    std::cerr << line << std::endl;
  };
  // Only ends the wait below. The callback runs inside a request handler, and stopping the server
  // there would wait for that same handler to finish.
  options.on_limit_reached = stop;

  auto server = ReceiveServer::Start(std::move(options));
  if (!server) return server.error();
  {
    // The server already takes requests here, so a callback may be printing at the same time.
    std::lock_guard lock(out_mu);
    // Port() gives the port really bound, which differs from listen->port when that is 0.
    out << "listening on " << listen->URL((*server)->Port()) << std::endl;
  }
  ctx->Wait();
  (*server)->Stop();
  return {};
}

}  // namespace krel::packagetool
