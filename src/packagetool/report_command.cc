#include "packagetool/args.h"
#include "packagetool/commands.h"
#include "packagetool/decrypt.h"
#include "packagetool/package_report.h"
#include "packagetool/io.h"

namespace krel::packagetool {

base::Error RunInspect(const std::vector<std::string>& words, std::ostream& out) {
  auto args = ParseToolArgs(
      words, FlagSpec{.with_value = {"format", "in", "key"}, .switches = {}, .positional = true});
  if (!args) return args.error();
  if (args->Value("in") && args->positional)
    return base::Error::New("give the package either with -in or as a file");
  auto format = ParseRecordFormat(args->Value("format").value_or("table"));
  if (!format) return format.error();

  auto bytes = ReadInput(args->Value("in").value_or(args->positional.value_or("-")));
  if (!bytes) return bytes.error();
  if (auto key_path = args->Value("key")) {
    auto package = OpenWithKeyFile(*key_path, *bytes);
    if (!package) return package.error();
    return InspectPackage(*package, *format, out);
  }
  base::Error err = InspectPackage(*bytes, *format, out);
  if (err && LooksEncrypted(*bytes)) {
    return base::Errorf("{}: the file is encrypted, as the connector uploads packages; give the RSA private key "
                        "that opens it with -key private.pem",
                        err.Message());
  }
  return err;
}

}  // namespace krel::packagetool
