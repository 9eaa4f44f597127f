#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "provider/ldap.h"
#include "safeguard/snapshot_guard.h"
#include "safeguard/snapshot_preview.h"
#include "sync/seams.h"
#include "transport/transport.h"

namespace krel::sync {

// The directory of the plan, read through the provider's fail-over reader.
class LdapDirectory : public DirectorySource {
 public:
  explicit LdapDirectory(const provider::LDAPProvider& ldap) : ldap_(ldap) {}
  base::Result<std::unique_ptr<provider::DirectoryReader>> Open(const base::ContextPtr& ctx,
                                                                std::vector<provider::SearchParams> searches,
                                                                provider::ReadEvents events) override;

 private:
  const provider::LDAPProvider& ldap_;
};

// The integration API: every package as one upload.
class ApiUploader : public Uploader {
 public:
  explicit ApiUploader(transport::Transport api) : api_(std::move(api)) {}
  base::Error Upload(int number, std::string_view package) override { return api_.Send(number, package); }

 private:
  transport::Transport api_;
};

// A guard of the safeguard module as the run's seam: it takes in the lines
// and checks the snapshot; what comes after the check is each kind's own.
template <typename Guard>
class GuardSeam : public SnapshotGuard {
 public:
  explicit GuardSeam(Guard guard) : guard_(std::move(guard)) {}
  void Take(std::string_view line) override { guard_.Take(line); }
  void Forget() override { guard_.Forget(); }
  base::Error Check(const safeguard::SnapshotRecords& records, metrics::RunTally& tally) override {
    return guard_.Check(records, tally);
  }

 protected:
  Guard guard_;
};

// A synchronisation's deletion safeguard.
class RunGuardSeam : public GuardSeam<safeguard::RunGuard> {
 public:
  using GuardSeam::GuardSeam;
  base::Error Commit(const safeguard::SnapshotRecords& records) override { return guard_.Commit(records); }
  void Abandon() override { guard_.Abandon(); }
};

// A preview's safeguard: compares and reports, keeps nothing.
class PreviewGuardSeam : public GuardSeam<safeguard::PreviewGuard> {
 public:
  using GuardSeam::GuardSeam;
  base::Error Commit(const safeguard::SnapshotRecords&) override {
    return base::Error::New("a preview keeps no snapshot");
  }
  void Abandon() override {}
  std::optional<safeguard::PreviewReport>& Report() { return guard_.Report(); }
};

}  // namespace krel::sync
