/*
 * Runs the transport's connection test for the integration section; a failure is logged and
 * returned, and `out` gets its line only on success.
 */
#include "task/check_conn_krel.h"

#include "logger/parameterized.h"
#include "transport/transport.h"

namespace krel::task {

base::Error CheckConnKrel(const base::ContextPtr& ctx, const config::General& cfg, std::ostream& out) {
  const logger::Parameterized log("CheckConnKrel");
  if (base::Error err = transport::ForSection(ctx, cfg.integration).TestConnection()) {
    log.Named("Test").Nested(err.Message());
    return err;
  }
  out << "successful connection to krel\n" << std::flush;
  return {};
}

}  // namespace krel::task
