/*
 * Turns a snapshot's record lines into fixed-size entries of hashes: a line is split into views of
 * its own text, and each piece is hashed separately. Stored entries are compared with fresh ones,
 * so a change to any hashing step or constant would make known users look different.
 */
#include "safeguard/user_entry.h"

#include "entity/user_fields.h"

namespace krel::safeguard {
namespace {

constexpr std::uint64_t kFNVOffset = 14695981039346656037ull;
constexpr std::uint64_t kFNVPrime = 1099511628211ull;

std::uint64_t Finalise(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::string_view UserFieldName(std::size_t field) { return entity::UserCommonFields.at(field + 1); }

std::uint64_t HashText(std::string_view text) {
  std::uint64_t h = kFNVOffset;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= kFNVPrime;
  }
  return Finalise(h);
}

RecordFields SplitRecordLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  RecordFields out;
  std::size_t at = line.find(';');
  out.id = line.substr(0, at);
  // For "7;a;b" the first two fields become "a" and "b", then `at` is npos and the loop stops.
  // Anything after a fifth semicolon is dropped.
  for (std::string_view& field : out.fields) {
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + 1);
    at = line.find(';');
    field = line.substr(0, at);
  }
  return out;
}

UserEntry EntryOf(const RecordFields& record) {
  UserEntry entry;
  entry.id = HashText(record.id);
  for (std::size_t i = 0; i < kUserFieldCount; ++i) {
    entry.fields[i] = static_cast<std::uint32_t>(HashText(record.fields[i]) >> 32);
  }
  return entry;
}

}  // namespace krel::safeguard
