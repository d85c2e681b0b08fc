#include "platform/keychain/keychain.h"
#include "platform/keychain/keychain_private.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace keychain {

namespace detail {

Status fromError(GError* error) {
  if (!error) return Status::failed;
  Status status = Status::failed;
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
      (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED))
    status = Status::unavailable;
  g_error_free(error);
  return status;
}

// libsecret's calls are not documented as safe from several threads at once; one at a time.
std::mutex& serviceLock() {
  static std::mutex m;
  return m;
}

}  // namespace detail

using detail::fromError;
using detail::serviceLock;
using detail::ForeignQuery;

namespace {

// Our own schema: the item kind is part of the attributes, so items of other programs that
// happen to carry "service" and "account" never match.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.velto.GenericPassword",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct Attributes {
  GHashTable* table;
  explicit Attributes(const GenericPassword& item) {
    table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(table, const_cast<char*>("service"), g_strdup(item.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), g_strdup(item.account.c_str()));
    g_hash_table_insert(table, const_cast<char*>("synchronizable"), g_strdup(item.synchronizable ? "1" : "0"));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// The stored secret, or nothing; `status` tells a missing item from a failure.
SecretValue* search(const SecretSchema* schema, GHashTable* attributes, Status& status) {
  GError* error = nullptr;
  GList* items = secret_password_searchv_sync(schema, attributes,
                                              SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
  if (error) {
    status = fromError(error);
    return nullptr;
  }
  SecretValue* value = nullptr;
  for (GList* l = items; l && !value; l = l->next) {
    SecretRetrievable* r = SECRET_RETRIEVABLE(l->data);
    value = secret_retrievable_retrieve_secret_sync(r, nullptr, nullptr);
  }
  g_list_free_full(items, g_object_unref);
  status = value ? Status::ok : Status::notFound;
  return value;
}

SecretValue* lookup(const GenericPassword& item, Status& status) {
  Attributes attributes(item);
  return search(schema(), attributes.table, status);
}

velto::SecretBytes copied(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  velto::SecretBytes out(reinterpret_cast<const uint8_t*>(bytes), length);
  secret_value_unref(value);  // libsecret clears the memory of a secret it frees
  return out;
}

Status store(const GenericPassword& item, const std::string& label, std::span<const uint8_t> secret) {
  Attributes attributes(item);
  SecretValue* value = secret_value_new(reinterpret_cast<const char*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (!stored) return fromError(error);
  return Status::ok;
}

// The label of the matching item, so an update keeps it.
std::string labelOf(const GenericPassword& item) {
  Attributes attributes(item);
  GList* items = secret_password_searchv_sync(schema(), attributes.table, SECRET_SEARCH_NONE, nullptr, nullptr);
  std::string label;
  if (items) {
    gchar* l = secret_retrievable_get_label(SECRET_RETRIEVABLE(items->data));
    if (l) label = l;
    g_free(l);
  }
  g_list_free_full(items, g_object_unref);
  return label;
}

}  // namespace

const char* statusName(Status status) {
  switch (status) {
    case Status::ok: return "ok";
    case Status::notFound: return "notFound";
    case Status::duplicate: return "duplicate";
    case Status::unavailable: return "unavailable";
    case Status::failed: return "failed";
  }
  return "failed";
}

Status add(const GenericPassword& item, const std::string& label, std::span<const uint8_t> secret) {
  std::lock_guard guard(serviceLock());
  Status status;
  SecretValue* existing = lookup(item, status);
  if (existing) {
    secret_value_unref(existing);
    return Status::duplicate;
  }
  if (status != Status::notFound) return status;
  return store(item, label, secret);
}

velto::Outcome<velto::SecretBytes, Status> find(const GenericPassword& item) {
  std::lock_guard guard(serviceLock());
  Status status;
  SecretValue* value = lookup(item, status);
  if (!value) return status;
  return copied(value);
}

velto::Outcome<velto::SecretBytes, Status> find(const ForeignItem& item) {
  ForeignQuery query(item);
  std::lock_guard guard(serviceLock());
  Status status;
  SecretValue* value = search(&query.schema, query.table, status);
  if (!value) return status;
  return copied(value);
}

Status update(const GenericPassword& item, std::span<const uint8_t> secret) {
  std::lock_guard guard(serviceLock());
  Status status;
  SecretValue* existing = lookup(item, status);
  if (!existing) return status;
  secret_value_unref(existing);
  return store(item, labelOf(item), secret);
}

Status remove(const GenericPassword& item) {
  std::lock_guard guard(serviceLock());
  Attributes attributes(item);
  GError* error = nullptr;
  gboolean removed = secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
  if (error) return fromError(error);
  return removed ? Status::ok : Status::notFound;
}

velto::Outcome<std::vector<std::string>, Status> accounts(const std::string& service, bool synchronizable) {
  std::lock_guard guard(serviceLock());
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("synchronizable"), const_cast<char*>(synchronizable ? "1" : "0"));
  GError* error = nullptr;
  GList* items = secret_password_searchv_sync(schema(), table, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(table);
  if (error) return fromError(error);
  std::vector<std::string> names;
  for (GList* l = items; l; l = l->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
    if (!attributes) continue;
    if (auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"))) names.emplace_back(account);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace keychain
