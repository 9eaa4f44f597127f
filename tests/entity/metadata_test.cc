/*
 * The tests fix the exact YAML text that Metadata produces, including key order and quoting, and
 * the size at which ToYAML refuses to return it.
 */
#include "entity/metadata.h"

#include <gtest/gtest.h>

#include "constant/constant.h"

namespace krel::entity {
namespace {

TEST(MetadataTest, BlockStyleKeysInOrderTextsQuoted) {
  Metadata m;
  m.sync_id = "0b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f";
  m.created_at = "2026-03-05T14:07:09+03:00";
  m.current_batch = 2;
  m.total_batch = 3;
  m.records = 499;
  m.domain_name = "a.org b.org";
  m.app_version = "1.2.0";
  m.cause = "schedule";
  m.future_schedules = {"2026-03-06T02:30:00+03:00", "2026-03-07T02:30:00+03:00"};
  auto yaml = m.ToYAML();
  ASSERT_TRUE(yaml) << yaml.error().Message();
  // sign, sync_type and is_last are not set above, so their lines show the defaults. The whole
  // text is compared, so a reordered key fails the test.
  EXPECT_EQ(*yaml,
            "sign: false\n"
            "sync_id: \"0b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f\"\n"
            "sync_type: \"all\"\n"
            "created_at: \"2026-03-05T14:07:09+03:00\"\n"
            "current_batch: 2\n"
            "total_batch: 3\n"
            "records: 499\n"
            "is_last: false\n"
            "domain_name: \"a.org b.org\"\n"
            "app_version: \"1.2.0\"\n"
            "cause: \"schedule\"\n"
            "future_schedules:\n"
            "  - \"2026-03-06T02:30:00+03:00\"\n"
            "  - \"2026-03-07T02:30:00+03:00\"\n");
}

TEST(MetadataTest, SizeLimit) {
  Metadata m;
  // The empty domain name is already counted with its quotes, so every 'a' added later makes the
  // text exactly one byte longer.
  auto base = m.ToYAML();
  ASSERT_TRUE(base);
  // Fill the domain list until the text is exactly one byte under, then at, the limit.
  m.domain_name = std::string(kMaxMetadataSize - 1 - base->size(), 'a');
  auto under = m.ToYAML();
  ASSERT_TRUE(under) << under.error().Message();
  EXPECT_EQ(under->size(), kMaxMetadataSize - 1);
  // One more byte brings the text to kMaxMetadataSize itself, which is refused: the limit is
  // exclusive.
  m.domain_name += 'a';
  auto at = m.ToYAML();
  ASSERT_FALSE(at);
  EXPECT_TRUE(at.error().Is(constant::ErrMaximumMetadataSizeExceeded()));
}

}  // namespace
}  // namespace krel::entity
