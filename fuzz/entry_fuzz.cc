// A search result entry as the directory read decodes it (DecodeEntry, here
// from the encoding a message holds): any bytes are an entry or a decoding
// error, never a crash, a leak or a read outside them. An entry's names and
// values are bytes of the input, it decodes the same the second time with
// the same builder, and a copy holds the same and outlives it.
// Input: a SearchResultEntry from its tag on.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "provider/entry.h"
#include "provider/entry_decode.h"

namespace {

using krel::fuzz::Check;
using krel::provider::AttributeView;
using krel::provider::Entry;

// The entry as plain texts, to compare one entry with another.
std::vector<std::string> Texts(const Entry& e) {
  std::vector<std::string> out{std::string(e.DN())};
  for (const AttributeView& a : e.Attributes()) {
    out.emplace_back(a.name);
    out.push_back(std::to_string(a.values.size()));
    for (std::string_view v : a.values) out.emplace_back(v);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = krel::fuzz::AsText(data, size);
  static krel::provider::EntryBuilder builder;  // kept across inputs, as across a page's entries
  auto entry = krel::provider::DecodeEntryEncoding(input, builder);
  if (!entry) {
    Check(entry.error().Message().starts_with("LDAP Result Code -4 \"Decoding error\": cannot read "),
          "a refused entry is not a decoding error");
    return 0;
  }
  std::size_t bytes = entry->DN().size();
  for (const AttributeView& a : entry->Attributes()) {
    bytes += a.name.size();
    for (std::string_view v : a.values) bytes += v.size();
  }
  Check(bytes <= size, "an entry holds more bytes than its encoding");

  const std::vector<std::string> texts = Texts(*entry);
  auto again = krel::provider::DecodeEntryEncoding(input, builder);
  Check(again && Texts(*again) == texts, "an entry decodes differently the second time");
  Entry copy = *entry;
  entry = krel::base::Fail(krel::base::Error::New("gone"));  // the copy must not view the original
  Check(Texts(copy) == texts, "a copy of an entry holds something else");
  Entry moved = std::move(copy);
  Check(Texts(moved) == texts, "a moved entry holds something else");
  return 0;
}
