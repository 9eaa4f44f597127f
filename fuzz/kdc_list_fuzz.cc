// The KDC list of a Kerberos exchange. The KDCs found for a realm (from DNS
// records a server sent, or the directory's hosts) become lines of the
// exchange's private krb5 settings, which the library and our transport read
// back: what is written is read back as the same list and nothing else
// (no section or setting smuggled in through a host or a realm), and what
// cannot be written plainly is refused. A whole krb5.conf as input goes
// through the same reading of its kdc lines.
//
// Input: first byte even: a realm line, then one KDC per line ("host port");
// odd: the rest is a krb5.conf whose [realms] CORP.EXAMPLE kdc lines are read.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "kerberos/kdc_transport.h"
#include "kerberos/krb5_handle.h"
#include "kerberos/private_profile.h"
#include "memory_file.h"

namespace {

using krel::kerberos::KDC;

std::vector<KDC> KDCsOf(const std::vector<std::string>& lines) {
  std::vector<KDC> kdcs;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t blank = lines[i].rfind(' ');
    KDC kdc{lines[i].substr(0, blank), 88};
    if (blank != std::string::npos) kdc.port = static_cast<std::uint16_t>(std::atoi(lines[i].c_str() + blank + 1));
    kdcs.push_back(kdc);
  }
  return kdcs;
}

void RoundTrip(std::string_view input) {
  const std::vector<std::string> lines = krel::fuzz::Split(input, '\n');
  if (lines.empty()) return;
  const std::string& realm = lines[0];
  const std::vector<KDC> kdcs = KDCsOf(lines);
  auto text = krel::kerberos::PrivateProfileText(realm, kdcs);
  if (!text) return;
  auto k = krel::kerberos::PrivateProfileContext::New(*text);
  krel::fuzz::Check(k.has_value(), "written settings are not read back");
  // Without a realm only the library defaults are written.
  if (realm.empty()) {
    krel::fuzz::Check(!krel::kerberos::NamesKDCs(k->Get(), "CORP.EXAMPLE"), "KDCs written without a realm");
  } else {
    const std::vector<KDC> back = krel::kerberos::ConfiguredKDCs(k->Get(), realm);
    krel::fuzz::Check(back.size() == kdcs.size(), "the KDCs read back are not those written");
    for (std::size_t i = 0; i < kdcs.size(); ++i) {
      krel::fuzz::Check(back[i].host == kdcs[i].host && back[i].port == kdcs[i].port,
                        "a KDC read back differs from the one written");
    }
  }
  krel::fuzz::Check(krel::kerberos::ConfiguredDefaultRealm(k->Get()).empty(), "a default_realm was smuggled in");
  const std::string other = realm == "OTHER.EXAMPLE" ? "ANOTHER.EXAMPLE" : "OTHER.EXAMPLE";
  krel::fuzz::Check(!krel::kerberos::NamesKDCs(k->Get(), other), "another realm was smuggled in");
}

void ReadConf(const std::uint8_t* data, std::size_t size) {
  static const krel::fuzz::MemoryFile file("krel-fuzz-krb5-conf");
  file.Fill(data, size);
  setenv("KRB5_CONFIG", file.Path().c_str(), 1);
  auto k = krel::kerberos::NewContext();
  setenv("KRB5_CONFIG", "/dev/null", 1);
  if (!k) return;
  for (const KDC& kdc : krel::kerberos::ConfiguredKDCs(k->get(), "CORP.EXAMPLE")) {
    krel::fuzz::Check(!kdc.host.empty() && kdc.port != 0, "an empty KDC from krb5.conf");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KRB5_CONFIG", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    RoundTrip(krel::fuzz::AsText(data + 1, size - 1));
  } else {
    ReadConf(data + 1, size - 1);
  }
  return 0;
}
