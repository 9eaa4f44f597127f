/*
 * Takes in packages over HTTP: a GET on any path is a connection check, a POST on any path an
 * upload, both behind the same token header. An upload is opened with the private key and checked
 * by CheckPackage, and only then stored. Start validates the options, binds, and runs the accept
 * loop on its own thread, while the library's worker threads run the handlers on the shared Impl.
 * Stop ends the loop and joins the thread.
 */
#include "packagetool/receive_server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "encrypt/envelope_open.h"
#include "packagetool/printable.h"

namespace krel::packagetool {
namespace {

constexpr const char* kTokenHeader = "X-Client-Access-Token";
constexpr const char* kFormField = "data";
// A package holds at most 4 MiB of records plus its metadata; with the
// envelope and the form around it 16 MiB is far above any real upload, and
// it bounds what a client can make the receiver hold in memory.
constexpr std::size_t kMaxRequestSize = 16u << 20;

void Answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(nlohmann::json{{"status", text}}.dump(), "application/json");
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how many
// leading characters match. It reads given.size() bytes from both strings, hence the size test
// first.
bool SameToken(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

struct ReceiveServer::Impl {
  Options options;
  // Optional because a PackageStore comes only from Open. Start fills it before the handlers can
  // run, so Upload uses it without a test.
  std::optional<PackageStore> store;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  std::mutex mu;  // the stored count, the store and the callbacks' order
  std::size_t stored = 0;

  // Must not lock `mu`: Upload calls this both with and without it held, and std::mutex is not
  // recursive. on_refused can therefore run on several threads at once and needs its own locking.
  void Refuse(const httplib::Request& req, httplib::Response& res, int status, const std::string& why) {
    Answer(res, status, why);
    if (options.on_refused) {
      options.on_refused(fmt::format("refused {} {} from {}: {}", req.method, Printable(req.path),
                                     Printable(req.remote_addr), why));
    }
  }

  bool Authorized(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header(kTokenHeader)) {
      Refuse(req, res, 401, "no authorization: the X-Client-Access-Token header is missing");
      return false;
    }
    if (!SameToken(req.get_header_value(kTokenHeader), options.token)) {
      Refuse(req, res, 401, "no authorization: wrong token");
      return false;
    }
    return true;
  }

  void ConnectionCheck(const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res)) return;
    Answer(res, 200, "ok");
  }

  void Upload(const httplib::Request& req, httplib::Response& res) {
    if (!Authorized(req, res)) return;
    if (!req.is_multipart_form_data()) return Refuse(req, res, 400, "not a multipart/form-data request");
    // Both tests are needed: size alone would pass a single part under another name, and count
    // alone would pass extra parts beside "data".
    if (req.files.size() != 1 || req.files.count(kFormField) != 1) {
      return Refuse(req, res, 400, "expected exactly one file part named \"data\"");
    }
    const std::string& envelope = req.files.find(kFormField)->second.content;
    auto package = encrypt::OpenEnvelope(options.key.get(), envelope);
    if (!package) return Refuse(req, res, 400, package.error().Message());
    auto checked = CheckPackage(*package);
    if (!checked) return Refuse(req, res, 400, checked.error().Message());

    // Opening and checking ran without the lock, so uploads do not hold each other up there. From
    // here the limit test, the store and the count must be one step, or two uploads could both
    // take the last place.
    std::lock_guard lock(mu);
    // Uploads already under way can still get here after the limit callback: with max_packages 1,
    // the second finds stored at 1 and gets 503.
    if (options.max_packages != 0 && stored >= options.max_packages) {
      return Refuse(req, res, 503, "the receiver has taken all packages it was asked for and is closing");
    }
    auto path = store->Store(*package);
    // A failed store returns before the count goes up, so it uses up no place.
    if (!path) return Refuse(req, res, 500, path.error().Message());
    ++stored;
    // This only fills in the response; the library sends it after the handler returns, so
    // on_stored has run before the client learns of success.
    Answer(res, 200, "stored");
    if (options.on_stored) options.on_stored(StoredPackage{*path, package->size(), std::move(*checked)});
    // Equality makes this fire once, since later uploads are refused above before they can raise
    // the count.
    if (options.max_packages != 0 && stored == options.max_packages && options.on_limit_reached) {
      options.on_limit_reached();
    }
  }
};

ReceiveServer::ReceiveServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A std::thread destroyed while joinable terminates the process, so it is joined before Impl goes
// away.
ReceiveServer::~ReceiveServer() { Stop(); }

base::Result<std::unique_ptr<ReceiveServer>> ReceiveServer::Start(Options options) {
  if (options.token.empty()) return base::Fail(base::Error::New("receive: the token is empty"));
  if (!options.key) return base::Fail(base::Error::New("receive: no private key"));
  auto store = PackageStore::Open(options.out_dir);
  if (!store) return base::Fail(store.error());

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->store.emplace(std::move(*store));
  // The handlers and the thread keep this raw pointer. It stays valid when ownership passes to the
  // ReceiveServer, because the Impl itself does not move.
  Impl* self = impl.get();
  impl->server.set_payload_max_length(kMaxRequestSize);
  impl->server.Get(
      ".*", [self](const httplib::Request& req, httplib::Response& res) { self->ConnectionCheck(req, res); });
  impl->server.Post(".*",
                    [self](const httplib::Request& req, httplib::Response& res) { self->Upload(req, res); });

  const ListenAddress& listen = impl->options.listen;
  if (listen.port == 0) {
    impl->port = impl->server.bind_to_any_port(listen.host);
  } else if (impl->server.bind_to_port(listen.host, listen.port)) {
    impl->port = listen.port;
  }
  // One test covers both ways to bind: bind_to_any_port reports failure as a negative number, and
  // a failed bind_to_port leaves the port at 0.
  if (impl->port <= 0) {
    return base::Fail(base::Errorf("receive: cannot listen on {}", impl->options.listen.URL(listen.port)));
  }
  impl->thread = std::thread([self] { self->server.listen_after_bind(); });
  // A stop that comes before the accept loop runs would be missed by the
  // server and leave the thread running.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<ReceiveServer>(new ReceiveServer(std::move(impl)));
}

int ReceiveServer::Port() const { return impl_->port; }

// Can be called again, as the destructor does after an explicit Stop: once joined, the thread is
// no longer joinable and nothing happens.
void ReceiveServer::Stop() {
  if (impl_ && impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

}  // namespace krel::packagetool
