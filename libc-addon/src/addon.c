/* Registration of velto-libc and the argument rules every call shares. */
#include "addon.h"

#include <math.h>
#include <string.h>
#include <unistd.h>

#define VL_EXPORT __attribute__((visibility("default")))

/* argc starts at the capacity of argv, so argv must hold VL_MAX_ARGS slots. Node-API fills the
   absent ones with undefined and reports the real count, which can exceed the capacity and then
   fails the max test. */
bool vl_args(napi_env env, napi_callback_info info, size_t min, size_t max, napi_value *argv,
             size_t *count) {
  size_t argc = VL_MAX_ARGS;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok) return false;
  *count = argc;
  return argc >= min && argc <= max;
}

/* Answers NULL so a call can return it directly with the exception still pending. */
napi_value vl_throw_type(napi_env env, const char *message) {
  napi_throw_type_error(env, NULL, message);
  return NULL;
}

napi_value vl_throw_range(napi_env env, const char *message) {
  napi_throw_range_error(env, NULL, message);
  return NULL;
}

/* A non-number raises a TypeError, and a number outside int32 or not whole raises a RangeError.
   For example, 3.5 casts to 3, which differs from 3.5 and is refused. The bounds are tested before
   the cast because casting an out-of-range double is undefined behaviour. */
bool vl_int_arg(napi_env env, napi_value value, int32_t *out) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_number) {
    vl_throw_type(env, "velto-libc: expected an integer");
    return false;
  }
  double d = 0;
  /* Wholeness is tested by the round trip through int32_t, once the range is
   * known to fit: trunc() would need the maths library, and the addon links
   * only the C library. */
  if (napi_get_value_double(env, value, &d) != napi_ok || !isfinite(d) || d < -2147483648.0 ||
      d > 2147483647.0 || d != (double)(int32_t)d) {
    vl_throw_range(env, "velto-libc: expected a 32-bit integer");
    return false;
  }
  *out = (int32_t)d;
  return true;
}

/* A non-boolean fails here instead of being coerced, so 0 or "" raises a TypeError. */
bool vl_bool_arg(napi_env env, napi_value value, bool *out) {
  if (napi_get_value_bool(env, value, out) != napi_ok) {
    vl_throw_type(env, "velto-libc: expected a boolean");
    return false;
  }
  return true;
}

/* A Buffer is taken as raw bytes and a string as UTF-8. In both cases an empty name gives -ENOENT,
   more than VL_NAME_CAP-1 (1023) bytes gives -ENAMETOOLONG, and an embedded zero byte gives
   -EINVAL, all without an exception; any other type gives -EINVAL. */
int vl_name_arg(napi_env env, napi_value value, char out[VL_NAME_CAP]) {
  bool is_buffer = false;
  if (napi_is_buffer(env, value, &is_buffer) == napi_ok && is_buffer) {
    void *data = NULL;
    size_t length = 0;
    if (napi_get_buffer_info(env, value, &data, &length) != napi_ok) return -EINVAL;
    if (length == 0) return -ENOENT;
    if (length > VL_NAME_CAP - 1) return -ENAMETOOLONG;
    if (memchr(data, 0, length) != NULL) return -EINVAL;
    memcpy(out, data, length);
    out[length] = 0;
    return 0;
  }
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_string) return -EINVAL;
  size_t length = 0;
  /* With a NULL buffer the call reports only the UTF-8 byte length, without the terminator. */
  if (napi_get_value_string_utf8(env, value, NULL, 0, &length) != napi_ok) return -EINVAL;
  if (length == 0) return -ENOENT;
  if (length > VL_NAME_CAP - 1) return -ENAMETOOLONG;
  size_t copied = 0;
  /* copied differing from length means the copy was cut short, so the name is refused rather than
     truncated. */
  if (napi_get_value_string_utf8(env, value, out, VL_NAME_CAP, &copied) != napi_ok ||
      copied != length)
    return -EINVAL;
  if (memchr(out, 0, length) != NULL) return -EINVAL;
  out[length] = 0;
  return 0;
}

/* True only for a nonempty single path component other than "." and ".."; "a/b" is false, while
   "..." and ".hidden" are true. */
bool vl_plain_name(const char *name) {
  return name[0] != 0 && strchr(name, '/') == NULL && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

/* False, with no exception pending, when the value is not a BigInt or does not fit into 64
   unsigned bits without loss, which covers negatives. */
bool vl_bigint_arg(napi_env env, napi_value value, uint64_t *out) {
  bool lossless = false;
  return napi_get_value_bigint_uint64(env, value, out, &lossless) == napi_ok && lossless;
}

/* Each result helper answers NULL when the value cannot be created. */
napi_value vl_int(napi_env env, int64_t value) {
  napi_value result;
  return napi_create_int64(env, value, &result) == napi_ok ? result : NULL;
}

napi_value vl_null(napi_env env) {
  napi_value result;
  return napi_get_null(env, &result) == napi_ok ? result : NULL;
}

napi_value vl_bool(napi_env env, bool value) {
  napi_value result;
  return napi_get_boolean(env, value, &result) == napi_ok ? result : NULL;
}

/* Closing on failure keeps the descriptor from staying open with no JavaScript value left to name
   it. */
napi_value vl_owned_fd(napi_env env, int fd) {
  napi_value result;
  if (napi_create_int32(env, fd, &result) != napi_ok) {
    close(fd);
    return NULL;
  }
  return result;
}

/* Each entry becomes a function property on exports under its name. */
static const struct {
  const char *name;
  napi_callback call;
} functions[] = {
    {"peerUid", vl_peerUid},
    {"peerPid", vl_peerPid},
    {"interruptsIgnored", vl_interruptsIgnored},
    {"openAt", vl_openAt},
    {"connectAt", vl_connectAt},
    {"socketInfoAt", vl_socketInfoAt},
    {"openFileAt", vl_openFileAt},
    {"mkdirAt", vl_mkdirAt},
    {"renameAt", vl_renameAt},
    {"renamePaths", vl_renamePaths},
    {"unlinkAt", vl_unlinkAt},
    {"sizeAt", vl_sizeAt},
    {"statAt", vl_statAt},
    {"armWatchdog", vl_armWatchdog},
    {"disarmWatchdog", vl_disarmWatchdog},
    {"registerGroup", vl_registerGroup},
    {"unregisterGroup", vl_unregisterGroup},
    {"renameExclusiveAt", vl_renameExclusiveAt},
    {"removeDirAt", vl_removeDirAt},
    {"nonBlocking", vl_nonBlocking},
    {"listAt", vl_listAt},
    {"swapAt", vl_swapAt},
    {"lock", vl_lock},
    {"watchLifeline", vl_watchLifeline},
    {"writeSome", vl_writeSome},
    {"strerror", vl_strerror},
    {"execProgram", vl_execProgram},
    {"zoneName", vl_zoneName},
    {"processInfo", vl_processInfo},
    {"accountHome", vl_accountHome},
    {"confineProcess", vl_confineProcess},
    {"footprint", vl_footprint},
};

VL_EXPORT int32_t node_api_module_get_api_version_v1(void) { return NAPI_VERSION; }

/* Stops at the first failure and answers NULL; functions registered before that point stay on
   exports. */
VL_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; i++) {
    napi_value fn;
    if (napi_create_function(env, functions[i].name, NAPI_AUTO_LENGTH, functions[i].call, NULL,
                             &fn) != napi_ok ||
        napi_set_named_property(env, exports, functions[i].name, fn) != napi_ok)
      return NULL;
  }
  return exports;
}
