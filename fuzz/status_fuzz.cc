// The status reply that `status` reads from the service's socket: JSON text
// whose "app_status" member is decoded into the status record. A record that
// decodes must write out as JSON that decodes to the same record. Input: the
// reply's text.
#include <nlohmann/json.hpp>

#include <string>

#include "fuzz_input.h"
#include "status/app_status.h"

namespace {

using krel::fuzz::Check;

void DecodeAndRewrite(const nlohmann::json& status) {
  auto decoded = krel::status::AppStatusFromJSON(status);
  if (!decoded) return;
  const nlohmann::ordered_json written = krel::status::ToJSON(*decoded);
  auto again = krel::status::AppStatusFromJSON(nlohmann::json::parse(written.dump()));
  Check(again.has_value(), "a status record does not decode from its own JSON");
  Check(krel::status::ToJSON(*again) == written, "a status record changes on its way through JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the status client reads the reply: not a JSON object is refused.
  const nlohmann::json reply = nlohmann::json::parse(krel::fuzz::AsText(data, size), nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return 0;
  if (auto it = reply.find("app_status"); it != reply.end()) DecodeAndRewrite(*it);
  DecodeAndRewrite(reply);
  return 0;
}
