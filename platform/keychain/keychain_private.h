// Shared by the keychain's own files: the one-at-a-time lock on libsecret, the mapping of its
// errors, and the schema and attributes of another program's item.
#pragma once

#include <libsecret/secret.h>

#include <iterator>
#include <mutex>

#include "platform/keychain/keychain.h"

namespace keychain::detail {

// libsecret's calls are not documented as safe from several threads at once; one at a time.
std::mutex& serviceLock();
// Frees the error.
Status fromError(GError* error);

// A schema and attribute table for another program's item. Its schema name is matched too
// (SECRET_SCHEMA_NONE), so an item of another schema with the same attributes never answers.
struct ForeignQuery {
  SecretSchema schema{};
  GHashTable* table;
  explicit ForeignQuery(const ForeignItem& item) {
    schema.name = item.schema.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    table = g_hash_table_new(g_str_hash, g_str_equal);
    size_t n = 0;
    for (const auto& [name, value] : item.attributes) {
      if (n + 1 >= std::size(schema.attributes)) break;
      schema.attributes[n++] = {name.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
      g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    schema.attributes[n] = {nullptr, SecretSchemaAttributeType(0)};
  }
  ~ForeignQuery() { g_hash_table_unref(table); }
  ForeignQuery(const ForeignQuery&) = delete;
  ForeignQuery& operator=(const ForeignQuery&) = delete;
};

}  // namespace keychain::detail
