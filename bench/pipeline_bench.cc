// Cost of the per-user work of a run (convert, record line, batching) and
// the encryption throughput of a full-size package.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "core/converter.h"
#include "sync/batches.h"
#include "encrypt/encryptor.h"

namespace {

using namespace krel;

// Neither condition matches the entries of MakeEntry: none has the objectClass value computer, and
// their userAccountControl is 512, not 514.
entity::AttributeMapping Mapping() {
  entity::AttributeMapping m;
  m.user_id = "objectguid";
  m.email = "mail";
  m.name_policy = "union";
  m.name_attrs = {"givenname", "sn"};
  m.position_policy = "one_of";
  m.position_attrs = {"title"};
  m.skip_if_attr_equal = {{"objectclass", "computer"}};
  m.set_user_status_blocked_if_attr_equal = {{"useraccountcontrol", "514"}};
  return m;
}

// The 16 bytes of an objectGUID, a different one for every user.
std::string GUIDBytes(int i) {
  // The explicit length matters: built from the literal alone, the string would end at the first
  // zero byte, after 10 bytes, and the writes to bytes 12 to 15 would fall outside it.
  std::string bytes("\x1e\x3f\x9c\x0b\x4a\x2d\x5b\x4c\x9e\x6f\x00\x00\x00\x00\x00\x00", 16);
  // Lowest byte first: i = 999 (0x3E7) ends the value with E7 03 00 00.
  for (std::size_t k = 0; k < 4; ++k) bytes[12 + k] = static_cast<char>((i >> (8 * k)) & 0xFF);
  return bytes;
}

// An entry shaped like an Active Directory user with a typical set of
// attributes, most of which the mapping does not use.
provider::Entry MakeEntry(int i) {
  std::string n = std::to_string(i);
  return provider::Entry{
      "CN=User " + n + ",OU=Staff,DC=pelloran,DC=local",
      {{"objectClass", {"top", "person", "organizationalPerson", "user"}},
       {"cn", {"User " + n}},
       {"sn", {"Surname" + n}},
       {"givenName", {"Given" + n}},
       {"displayName", {"Given" + n + " Surname" + n}},
       {"title", {"Engineer"}},
       {"department", {"Research"}},
       {"mail", {"User." + n + "@Pelloran.local"}},
       {"userPrincipalName", {"user" + n + "@pelloran.local"}},
       {"objectGUID", {GUIDBytes(i)}},
       {"userAccountControl", {"512"}},
       {"memberOf", {"CN=Staff,OU=Groups,DC=pelloran,DC=local", "CN=VPN,OU=Groups,DC=pelloran,DC=local"}}}};
}

// The 1000 entries are built before the timed loop, so an iteration measures only the work on
// them, not their construction.
void BM_ConvertToBytesAddToBatch(benchmark::State& state) {
  core::Converter conv(Mapping(), entity::UserStatus::kActive, {"pelloran.local"});
  std::vector<provider::Entry> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back(MakeEntry(i));
  sync::BatchOptions options;
  options.upload_data_max_size = 4194304;
  options.upload_data_max_records = 100000;
  auto processor = sync::Batches::ForRun(options);
  std::size_t users = 0;
  for (auto _ : state) {
    for (const provider::Entry& e : entries) {
      entity::LDAPUser u = conv.convert(e);
      // Users dropped here still cost time but are not counted, so the per-user figure is spread
      // over the users that pass.
      if (u.Skip() || u.ValidateEmail() || !conv.AllowDomain(u)) continue;
      auto line = conv.ToBytes(u);
      if (line) benchmark::DoNotOptimize(processor->AddToBatch(*line));
      ++users;
    }
    // Starting afresh keeps the batches from piling up over the iterations. The swap happens with
    // the clock stopped, so neither the new processor nor letting go of the old one is timed.
    if (processor->BatchCount() > 8) {
      state.PauseTiming();
      processor = sync::Batches::ForRun(options);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(users));
  // The inverted rate is seconds per user: 2,000,000 users in one second give 5e-7, which the
  // console shows as 500ns.
  state.counters["ns_per_user"] =
      benchmark::Counter(static_cast<double>(users), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertToBytesAddToBatch)->Unit(benchmark::kMillisecond);

std::shared_ptr<EVP_PKEY> RsaKey() {
  // Being static, the key is generated once, on the first call, although the library may call a
  // benchmark function several times to settle its iteration count.
  static std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  return key;
}

void BM_EncryptPackage4MiB(benchmark::State& state) {
  encrypt::Encryptor enc(RsaKey());
  std::string package(4194304, 'x');
  for (auto _ : state) {
    auto envelope = enc.Encrypt(package);
    benchmark::DoNotOptimize(envelope);
  }
  // Counts plaintext bytes, as the raw seal below does, so the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(package.size()));
}
BENCHMARK(BM_EncryptPackage4MiB)->Unit(benchmark::kMillisecond);

// The raw AES-256-GCM seal of the same bytes: the floor Encrypt stands on.
void BM_RawAes256GcmSeal4MiB(benchmark::State& state) {
  std::string package(4194304, 'x');
  std::string out(package.size() + 16, '\0');
  unsigned char key[32] = {1};
  unsigned char iv[12] = {2};
  for (auto _ : state) {
    // A new context for each iteration keeps the per-message setup in the figure.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(package.data()), static_cast<int>(package.size()));
    // The output position is computed from len before the call overwrites it. GCM does not pad, so
    // this step adds no ciphertext.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(package.size()));
}
BENCHMARK(BM_RawAes256GcmSeal4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
