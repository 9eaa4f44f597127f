#include "entity/metadata.h"

#include <yaml-cpp/yaml.h>

#include "constant/constant.h"

namespace krel::entity {

base::Result<std::string> Metadata::ToYAML() const {
  YAML::Emitter out;
  // Keys plain, text values quoted.
  auto text = [&out](const std::string& value) -> YAML::Emitter& { return out << YAML::DoubleQuoted << value; };
  out << YAML::BeginMap;
  out << YAML::Key << "sign" << YAML::Value << Sign;
  out << YAML::Key << "sync_id" << YAML::Value;
  text(SyncID);
  out << YAML::Key << "sync_type" << YAML::Value;
  text(SyncType);
  out << YAML::Key << "created_at" << YAML::Value;
  text(CreatedAt);
  out << YAML::Key << "current_batch" << YAML::Value << CurrentBatch;
  out << YAML::Key << "total_batch" << YAML::Value << TotalBatch;
  out << YAML::Key << "records" << YAML::Value << Records;
  out << YAML::Key << "is_last" << YAML::Value << IsLast;
  out << YAML::Key << "domain_name" << YAML::Value;
  text(DomainName);
  out << YAML::Key << "app_version" << YAML::Value;
  text(AppVersion);
  out << YAML::Key << "cause" << YAML::Value;
  text(Cause);
  out << YAML::Key << "future_schedules" << YAML::Value;
  if (FutureSchedules.empty()) {
    out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
  } else {
    out << YAML::BeginSeq;
    for (const std::string& s : FutureSchedules) text(s);
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  if (!out.good()) return base::Fail(base::Errorf("metadata: {}", out.GetLastError()));

  std::string yaml = out.c_str();
  yaml += '\n';
  if (yaml.size() >= kMaxMetadataSize) return base::Fail(constant::ErrMaximumMetadataSizeExceeded());
  return yaml;
}

}  // namespace krel::entity
