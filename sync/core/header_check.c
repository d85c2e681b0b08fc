/* The public header must stay plain C for the app's callers, with the signatures they rely on. */
#include "sync/core/velto_core.h"

typedef velto_status (*velto_seal_signature)(const velto_sync_keys*, const uint8_t*, size_t, const char*, size_t,
                                             const char*, size_t, velto_buf*);
_Static_assert(_Generic(&velto_sync_seal, velto_seal_signature: 1, default: 0), "velto_sync_seal's signature");
_Static_assert(sizeof(velto_status) == 4, "velto_status is 32 bits");
_Static_assert(sizeof(((velto_buf*)0)->len) == sizeof(void*), "velto_buf.len is pointer-sized");
