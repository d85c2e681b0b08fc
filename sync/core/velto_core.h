/* The C interface of the native sync core (libvelto_core.so): the recovery phrase, the sync key
 * handle with its tags, sealed records, sealed passwords and the vault listing rule. Every result
 * and every failure detail comes back in a caller-owned velto_buf, returned with velto_buf_free. */
#ifndef VELTO_CORE_H
#define VELTO_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VELTO_NOEXCEPT noexcept
extern "C" {
#else
#define VELTO_NOEXCEPT
#endif

#define VELTO_EXPORT __attribute__((visibility("default")))

/* What every call that can fail returns. On 1 to 6 the output holds a compact JSON detail such as
 * {"code":"tooLarge"}, except for status 1 with a null output and for velto_sync_keys_new. */
typedef int32_t velto_status;
enum {
  VELTO_OK = 0,
  VELTO_BAD_ARGUMENT = 1,
  VELTO_TOO_LARGE = 2,
  VELTO_FORMAT = 3,
  VELTO_AUTHENTICATION = 4,
  VELTO_PHRASE_ERROR = 5,
  VELTO_RANDOM_FAILURE = 6,
  VELTO_OUTPUT_NOT_EMPTY = 7
};

/* An output record. Pass it empty (null ptr, len 0); a call fills it with one block of exactly
 * len bytes (no terminating zero) that the caller returns with velto_buf_free. */
typedef struct velto_buf {
  uint8_t* ptr;
  size_t len;
} velto_buf;

/* A key set derived from the sync secret; read-only once made. */
typedef struct velto_sync_keys velto_sync_keys;

/* The interface version, 1; the second name is the same function. */
VELTO_EXPORT uint32_t velto_abi_version(void) VELTO_NOEXCEPT;
VELTO_EXPORT uint32_t velto_import_abi_version(void) VELTO_NOEXCEPT;

/* Zeroes and frees the block, then empties the record; a null pointer is ignored. */
VELTO_EXPORT void velto_buf_free(velto_buf* buffer) VELTO_NOEXCEPT;

/* 32 bytes from the system random source. */
VELTO_EXPORT velto_status velto_phrase_generate_entropy(velto_buf* output) VELTO_NOEXCEPT;
/* The 24-word recovery phrase of 32 bytes of entropy. */
VELTO_EXPORT velto_status velto_phrase_from_entropy(const uint8_t* entropy, size_t entropy_len,
                                                    velto_buf* output) VELTO_NOEXCEPT;
/* The 32 bytes a typed recovery phrase stands for (at most 4,096 bytes of UTF-8). */
VELTO_EXPORT velto_status velto_phrase_to_entropy(const char* phrase, size_t phrase_len,
                                                  velto_buf* output) VELTO_NOEXCEPT;

/* Makes a key handle from 32 bytes of entropy into *keys, which must be null; writes no detail. */
VELTO_EXPORT velto_status velto_sync_keys_new(const uint8_t* entropy, size_t entropy_len,
                                              velto_sync_keys** keys) VELTO_NOEXCEPT;
/* Zeroes the keys and releases the handle; a null handle is ignored. */
VELTO_EXPORT void velto_sync_keys_free(velto_sync_keys* keys) VELTO_NOEXCEPT;

/* The 26-character chain tag of the key set. */
VELTO_EXPORT velto_status velto_sync_chain_tag(const velto_sync_keys* keys, velto_buf* output) VELTO_NOEXCEPT;
/* The 26-character tag of a scope name (at most 65,536 bytes of UTF-8, used exactly as given). */
VELTO_EXPORT velto_status velto_sync_scope_tag(const velto_sync_keys* keys, const char* name, size_t name_len,
                                               velto_buf* output) VELTO_NOEXCEPT;
/* A new random 26-character file id. */
VELTO_EXPORT velto_status velto_sync_new_file_id(velto_buf* output) VELTO_NOEXCEPT;

/* Seals data (at most 1 GiB) into a record bound to the chain tag, scope tag and file id. */
VELTO_EXPORT velto_status velto_sync_seal(const velto_sync_keys* keys, const uint8_t* data, size_t data_len,
                                          const char* scope_tag, size_t scope_tag_len, const char* file_id,
                                          size_t file_id_len, velto_buf* output) VELTO_NOEXCEPT;
/* Opens a record (at most 1 GiB + 4 KiB); an empty datum leaves the output empty. */
VELTO_EXPORT velto_status velto_sync_open(const velto_sync_keys* keys, const uint8_t* record, size_t record_len,
                                          const char* scope_tag, size_t scope_tag_len, const char* file_id,
                                          size_t file_id_len, velto_buf* output) VELTO_NOEXCEPT;

/* Seals a password for one origin and user name into base64 text; the same input gives the same text. */
VELTO_EXPORT velto_status velto_sync_seal_password(const velto_sync_keys* keys, const char* password,
                                                   size_t password_len, const char* origin, size_t origin_len,
                                                   const char* user_name, size_t user_name_len,
                                                   velto_buf* output) VELTO_NOEXCEPT;
/* Opens a sealed password text for the origin and user name it was sealed for. */
VELTO_EXPORT velto_status velto_sync_open_password(const velto_sync_keys* keys, const char* sealed,
                                                   size_t sealed_len, const char* origin, size_t origin_len,
                                                   const char* user_name, size_t user_name_len,
                                                   velto_buf* output) VELTO_NOEXCEPT;

/* Reads one scope folder's listing: {"names":[...],"known":[...]} in, {"open","pending","present"} out. */
VELTO_EXPORT velto_status velto_vault_list(const uint8_t* request, size_t request_len,
                                           velto_buf* output) VELTO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VELTO_CORE_H */
