/* The native bookmark readers: a Chromium profile's bookmark files and bookmarks HTML files in
 * the Netscape format, read within fixed limits into one JSON bookmark tree. Exported from
 * libvelto_core.so; every output buffer belongs to the caller and goes back through
 * velto_import_buf_free, which wipes it. No state is kept between calls. */
#ifndef VELTO_IMPORT_H
#define VELTO_IMPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VELTO_IMPORT_NOEXCEPT noexcept
extern "C" {
#else
#define VELTO_IMPORT_NOEXCEPT
#endif

#define VELTO_IMPORT_EXPORT __attribute__((visibility("default")))

/* As an input: the caller's bytes, valid for the call. As an output: a buffer of the library's
 * that the caller frees with velto_import_buf_free; empty is a null pointer and length 0. */
typedef struct velto_import_bytes {
  uint8_t* ptr;
  size_t len;
} velto_import_bytes;

typedef int32_t velto_import_status;
enum {
  VELTO_IMPORT_OK = 0,
  VELTO_IMPORT_ARGUMENT = 1,   /* {"code":"argument"}; a null output gets no output at all */
  VELTO_IMPORT_TOO_LARGE = 2,  /* {"code":"tooLarge"}: an input over 64 MiB */
  VELTO_IMPORT_NOT_FOUND = 3,  /* {"code":"notFound"}: nothing to read */
  VELTO_IMPORT_UNREADABLE = 4, /* {"code":"unreadable"} */
};

/* An input argument: null means the file is absent; a length over 64 MiB means too large (the
 * data pointer is not looked at); length 0 is present and empty; otherwise the data pointer
 * must not be null. */
VELTO_IMPORT_EXPORT velto_import_status velto_import_chromium_bookmarks(const velto_import_bytes* bookmarks,
                                                                        const velto_import_bytes* accountBookmarks,
                                                                        velto_import_bytes* out) VELTO_IMPORT_NOEXCEPT;
VELTO_IMPORT_EXPORT velto_import_status velto_import_netscape_bookmarks(const velto_import_bytes* html,
                                                                        velto_import_bytes* out) VELTO_IMPORT_NOEXCEPT;
/* Wipes and releases the bytes; leaves a null pointer and length 0, so a second call is harmless. */
VELTO_IMPORT_EXPORT void velto_import_buf_free(velto_import_bytes* buffer) VELTO_IMPORT_NOEXCEPT;
/* 1. The core library answers it with its own interface version, which is the same function. */
VELTO_IMPORT_EXPORT uint32_t velto_import_abi_version(void) VELTO_IMPORT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
