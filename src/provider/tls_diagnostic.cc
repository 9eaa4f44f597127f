#include "provider/tls_diagnostic.h"

#include <lber.h>
#include <ldap.h>

#include <mutex>
#include <string_view>

#include "util/text_trim.h"

namespace krel::provider {
namespace {

// A handshake's TLS lines are a few hundred bytes; the trace around them is
// dropped line by line, so this only bounds a TLS layer gone wild.
constexpr std::size_t kCapturedTextLimit = 4096;
// The level at which the TLS layer explains a refused certificate: libldap's
// trace level, LDAP_DEBUG_TRACE in its private ldap_log.h. It is process-wide
// in libldap, so it is on only while some handshake runs.
constexpr int kTraceLevel = 0x0001;
// The generic line that follows every failure; it names no reason.
constexpr std::string_view kGenericFailure = "TLS: can't connect";

thread_local std::string* t_sink = nullptr;

std::mutex g_level_mu;
int g_capturing = 0;  // handshakes capturing now, guarded by g_level_mu

// libldap's single debug printer for the process. Lines of other threads,
// and all lines while nobody captures, are dropped: the process never had
// libldap's debug output on its standard error, and must not start now.
void CollectDebugLine(const char* text) {
  if (t_sink == nullptr || text == nullptr) return;
  std::string_view line(text);
  if (!line.starts_with("TLS: ") || t_sink->size() + line.size() > kCapturedTextLimit) return;
  t_sink->append(line);
  if (!line.ends_with('\n')) t_sink->push_back('\n');
}

void InstallPrinter() {
  static std::once_flag once;
  std::call_once(once, [] {
    ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, reinterpret_cast<const void*>(&CollectDebugLine));
  });
}

void SetLevel(int level) { ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level); }

}  // namespace

TLSDiagnosticCapture::TLSDiagnosticCapture() {
  InstallPrinter();
  {
    std::lock_guard lock(g_level_mu);
    if (g_capturing++ == 0) SetLevel(kTraceLevel);
  }
  t_sink = &lines_;
}

TLSDiagnosticCapture::~TLSDiagnosticCapture() {
  t_sink = nullptr;
  std::lock_guard lock(g_level_mu);
  if (--g_capturing == 0) SetLevel(0);
}

std::string TLSDiagnosticCapture::Reason() const {
  std::string_view rest = lines_;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = util::TrimSpace(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.starts_with(kGenericFailure)) continue;
    if (line.ends_with('.')) line.remove_suffix(1);
    return std::string(line);
  }
  return {};
}

}  // namespace krel::provider
