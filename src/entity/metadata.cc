/*
 * Writes a package's description as one YAML map. The fields go through a single emitter, numbers
 * and booleans plain and texts through the quoting lambda, and the finished text is checked for
 * emitter errors and then for size.
 */
#include "entity/metadata.h"

#include <yaml-cpp/yaml.h>

#include "constant/constant.h"

namespace krel::entity {

base::Result<std::string> Metadata::ToYAML() const {
  YAML::Emitter out;
  // Keys plain, text values quoted.
  auto text = [&out](const std::string& value) -> YAML::Emitter& { return out << YAML::DoubleQuoted << value; };
  out << YAML::BeginMap;
  out << YAML::Key << "sign" << YAML::Value << sign;
  out << YAML::Key << "sync_id" << YAML::Value;
  text(sync_id);
  out << YAML::Key << "sync_type" << YAML::Value;
  text(SyncType);
  out << YAML::Key << "created_at" << YAML::Value;
  text(created_at);
  out << YAML::Key << "current_batch" << YAML::Value << current_batch;
  out << YAML::Key << "total_batch" << YAML::Value << total_batch;
  out << YAML::Key << "records" << YAML::Value << records;
  out << YAML::Key << "is_last" << YAML::Value << is_last;
  out << YAML::Key << "domain_name" << YAML::Value;
  text(domain_name);
  out << YAML::Key << "app_version" << YAML::Value;
  text(app_version);
  out << YAML::Key << "cause" << YAML::Value;
  text(cause);
  out << YAML::Key << "future_schedules" << YAML::Value;
  // An empty list is written in flow style as [], so that the key still carries a sequence.
  if (future_schedules.empty()) {
    out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
  } else {
    out << YAML::BeginSeq;
    for (const std::string& s : future_schedules) text(s);
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  // The emitter keeps its first error, so one check after the last key covers all the writes
  // above.
  if (!out.good()) return base::Fail(base::Errorf("metadata: {}", out.GetLastError()));

  std::string yaml = out.c_str();
  yaml += '\n';
  // The added line feed counts: 32766 emitted bytes pass as 32767, while 32767 become 32768 and
  // are refused.
  if (yaml.size() >= kMaxMetadataSize) return base::Fail(constant::ErrMaximumMetadataSizeExceeded());
  return yaml;
}

}  // namespace krel::entity
