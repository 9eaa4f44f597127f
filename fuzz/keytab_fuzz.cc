// The keytab check of check-config and of a Kerberos bind (MIT krb5's FILE
// keytab reader, through kerberos::KeytabHoldsKeyFor): any bytes are read as
// a keytab without a crash, a leak or a hang, and a keytab that is refused is
// named. Input: the keytab file's content.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "kerberos/keytab.h"
#include "memory_file.h"

namespace {

constexpr const char* kPrincipal = "krel-sync@CORP.EXAMPLE";

}  // namespace

// libkrb5 1.20's FILE keytab reader leaks the realm of an entry whose name
// it cannot finish reading (13 bytes for a realm of 12; a plain C reader of
// the same file leaks the same). Our own handles are freed whatever the
// file holds, which the unit tests check under LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libkrb5.so.3\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The machine's Kerberos settings play no part.
  setenv("KRB5_CONFIG", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const krel::fuzz::MemoryFile file("krel-fuzz-keytab");
  file.Fill(data, size);
  const krel::base::Error err = krel::kerberos::KeytabHoldsKeyFor(file.Path(), kPrincipal);
  if (err) {
    krel::fuzz::Check(err.Message().find("ldap.keytab `" + file.Path() + "`") != std::string::npos,
                      "a refused keytab is not named");
  }
  return 0;
}
