#include "action/upload.h"

#include "base/context.h"
#include "encrypt/encryptor_from_config.h"
#include "logger/parameterized.h"
#include "transport/transport.h"

namespace krel::action {
namespace {

// A lone upload is not one of a run's packages, so it gets a number no run
// ever uses.
constexpr std::int64_t kSingleFileNumber = 0;

}  // namespace

base::Result<transport::UploadResult> Upload(const base::ContextPtr& parent, const config::General& cfg,
                                             std::string_view bytes) {
  const logger::Parameterized log("Upload");
  // Ends whatever the upload left behind, on success as on failure.
  auto [ctx, cancel] = base::WithCancel(parent);

  // The key and the token are read once, here, for the one upload.
  const base::Result<config::KrelCrypto> key = cfg.ResolveKrelPubKey();
  const transport::Transport api = transport::ForSection(ctx, cfg.integration);

  auto encryptor = encrypt::EncryptorFromKey(key);
  if (!encryptor) {
    log.Named("encrypt.New").Nested(encryptor.error().Message());
    return base::Fail(encryptor.error());
  }
  auto envelope = encryptor->Encrypt(bytes);
  if (!envelope) {
    log.Named("encryptor.Encrypt").Nested(envelope.error().Message());
    return base::Fail(envelope.error());
  }

  auto result = api.SendWithResponse(kSingleFileNumber, *envelope);
  if (!result) {
    log.Named("Upload").Nested(result.error().Message());
    return base::Fail(result.error());
  }
  return result;
}

}  // namespace krel::action
