/*
 * Decides whether an error is worth trying another server for, and words the final error once none
 * is left. The decision rests on one shared marker error that others wrap, less the certificate
 * refusals, which are recognised by their message text.
 */
#include "provider/server_failure.h"

#include <fmt/format.h>

#include "provider/certificate_problem.h"

namespace krel::provider {

const base::Error& ErrServerUnusable() {
  static const base::Error err = base::Error::New("ldap: the server cannot serve now");
  return err;
}

bool TryNextServer(const base::Error& err) {
  // A refused certificate is a failed handshake too, but it is the same
  // certificate authority's on every controller.
  return err.Is(ErrServerUnusable()) && !IsCertificateRefusal(err.Message());
}

std::string ServerListText(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < kServersNamed; ++i) {
    out += fmt::format("{}{}", i == 0 ? "" : separator, items[i]);
  }
  if (items.size() > kServersNamed) out += fmt::format("{}and {} more", separator, items.size() - kServersNamed);
  return out;
}

base::Error NoUsableServer(const std::vector<std::string>& reasons, std::size_t not_tried, const base::Error& last) {
  std::string text = "ldap: no directory server could be used: " + ServerListText(reasons, "; ");
  // With 12 reasons the list names ten and ends in "; and 2 more", so the twelfth is added here.
  // With ten or fewer the last is already listed.
  if (reasons.size() > kServersNamed) text += ", the last " + reasons.back();
  if (not_tried > 0) text += fmt::format("; {} more not tried", not_tried);
  return base::Error::Wrap(std::move(text), last);
}

}  // namespace krel::provider
