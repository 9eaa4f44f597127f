#include "entity/metadata.h"

#include <yaml-cpp/yaml.h>

#include "constant/constant.h"

namespace krel::entity {

base::Result<std::string> Metadata::ToByte() const {
  YAML::Emitter out;
  out.SetStringFormat(YAML::DoubleQuoted);
  out << YAML::BeginMap;
  out << YAML::Key << "sign" << YAML::Value << Sign;
  out << YAML::Key << "sync_id" << YAML::Value << SyncID;
  out << YAML::Key << "sync_type" << YAML::Value << SyncType;
  out << YAML::Key << "created_at" << YAML::Value << CreatedAt;
  out << YAML::Key << "current_batch" << YAML::Value << CurrentBatch;
  out << YAML::Key << "total_batch" << YAML::Value << TotalBatch;
  out << YAML::Key << "records" << YAML::Value << Records;
  out << YAML::Key << "is_last" << YAML::Value << IsLast;
  out << YAML::Key << "domain_name" << YAML::Value << DomainName;
  out << YAML::Key << "app_version" << YAML::Value << AppVersion;
  out << YAML::Key << "cause" << YAML::Value << Cause;
  out << YAML::Key << "future_schedules" << YAML::Value;
  if (FutureSchedules.empty()) {
    out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
  } else {
    out << YAML::BeginSeq;
    for (const std::string& s : FutureSchedules) out << s;
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  if (!out.good()) return base::Fail(base::Errorf("metadata: {}", out.GetLastError()));

  std::string text = out.c_str();
  text += '\n';
  if (text.size() >= kMaxMetadataSize) return base::Fail(constant::ErrMaximumMetadataSizeExceeded());
  return text;
}

}  // namespace krel::entity
