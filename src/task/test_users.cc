#include "task/test_users.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "config/general.h"
#include "logger/parameterized.h"

namespace krel::task {

const base::Error& ErrOnlyDevMode() {
  static const base::Error err = base::Error::New("limitation of work: only in dev mode");
  return err;
}

TestUserEntry MakeTestUserEntry(std::uint32_t n, std::uint32_t limit, std::string_view domain,
                                std::mt19937_64& rng) {
  const std::string name = fmt::format("Name{}", n);
  const std::string surname = fmt::format("Surname{}", n);
  const std::string mail = fmt::format("{}{}@{}", name, surname, domain);
  const std::string common_name = fmt::format("ID_{}", mail);
  // limit + [0, limit-1]: 64 bits, since the sum passes 32 bits for large limits.
  std::uniform_int_distribution<std::uint64_t> offset(0, limit > 0 ? limit - 1 : 0);
  const std::uint64_t user_number = std::uint64_t{limit} + offset(rng);
  const std::uint64_t group_number = std::uint64_t{limit} + offset(rng);

  TestUserEntry e;
  e.DN = fmt::format("cn={},{}", common_name, kTestUsersParentDN);
  e.attributes = {
      {"objectClass", {"inetOrgPerson", "posixAccount", "shadowAccount"}},
      {"uid", {mail}},
      {"mail", {mail}},
      {"givenName", {surname + " " + name}},
      {"title", {fmt::format("titTLe {}tITLe", n)}},
      {"sn", {mail}},
      {"uidNumber", {std::to_string(user_number)}},
      {"gidNumber", {std::to_string(group_number)}},
      {"homeDirectory", {"/home/" + mail}},
  };
  return e;
}

namespace {

// Numbers 1..limit, each handed to exactly one worker. A counter rather than
// a queue filled up front: memory stays the same whatever the limit.
class NumberSource {
 public:
  explicit NumberSource(std::uint32_t limit) : limit_(limit) {}
  // The next number; none when all are handed out.
  std::optional<std::uint32_t> Next() {
    std::uint64_t n = next_.fetch_add(1);
    if (n > limit_) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  bool Exhausted() const { return next_.load() > limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> next_{1};
};

// The one connection of the workers. A connection serves one thread at a
// time, so the workers take turns with it for each add: each builds its
// entries while another's request is out.
class SharedConnection {
 public:
  explicit SharedConnection(provider::Connection& conn) : conn_(conn) {}
  base::Error Add(const base::ContextPtr& ctx, const TestUserEntry& entry) {
    std::lock_guard turn(mu_);
    return conn_.Add(ctx, entry.DN, entry.attributes);
  }

 private:
  std::mutex mu_;
  provider::Connection& conn_;
};

void addNumberedUsers(const base::ContextPtr& ctx, SharedConnection& conn, NumberSource& numbers,
              std::uint32_t limit, std::string_view domain, const logger::Parameterized& log) {
  std::mt19937_64 rng(std::random_device{}());
  while (!ctx->Done()) {
    auto n = numbers.Next();
    if (!n) return;
    TestUserEntry entry = MakeTestUserEntry(*n, limit, domain, rng);
    if (base::Error err = conn.Add(ctx, entry)) {
      log.Nested("Failed to create user Name{}: {}", *n, err.Message());
    }
  }
}

}  // namespace

base::Error CreateTestUsersWith(const base::ContextPtr& parent, const ProviderFactory& new_provider,
                                  std::uint32_t limit, std::string_view domain) {
  const logger::Parameterized log("generateTestUsers");
  // Ends the connection the run dialled, whichever way it returns.
  const base::CancelScope scope = base::WithCancel(parent);
  const base::ContextPtr& ctx = scope.Ctx();

  if (domain.starts_with('@')) domain.remove_prefix(1);

  if (!config::DevMode()) {
    log.Error(ErrOnlyDevMode().Message());
    return ErrOnlyDevMode();
  }

  auto reader = new_provider();
  if (!reader) {
    log.Named("provider.New").Nested(reader.error().Message());
    return reader.error();
  }
  auto conn = reader->Conn(ctx);
  if (!conn) {
    log.Named("Conn").Nested(conn.error().Message());
    return conn.error();
  }
  // `conn` goes on every way out from here, which unbinds it, before the
  // scope cancels the context.
  SharedConnection shared(**conn);
  NumberSource numbers(limit);
  std::vector<std::thread> workers;
  workers.reserve(kTestUsersWorkers);
  for (int i = 0; i < kTestUsersWorkers; ++i) {
    workers.emplace_back([&] { addNumberedUsers(ctx, shared, numbers, limit, domain, log); });
  }
  for (std::thread& w : workers) w.join();

  // Stopped by the context before every number was tried: not a complete run.
  if (!numbers.Exhausted() && ctx->Done()) {
    log.Nested(ctx->Err().Message());
    return ctx->Err();
  }
  log.Info("Generation test users is completed");
  return {};
}

}  // namespace krel::task
