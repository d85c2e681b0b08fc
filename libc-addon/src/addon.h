/* Shared pieces of the velto-libc addon: argument readers and result helpers. */
#ifndef VELTO_LIBC_ADDON_H
#define VELTO_LIBC_ADDON_H

#define NAPI_VERSION 8
#include <node_api.h>

#include <errno.h>
#include <stdbool.h>
#include <stdint.h>

/* Every call reads at most this many arguments. */
#define VL_MAX_ARGS 8
/* Names are copied into a buffer of this size, terminating zero included. */
#define VL_NAME_CAP 1024
/* The system answered fewer bytes than the call needs. */
#define VL_SHORT_ANSWER (-100)

/* Reads the call's arguments into argv (VL_MAX_ARGS slots); false unless their
 * number is from min to max. */
bool vl_args(napi_env env, napi_callback_info info, size_t min, size_t max, napi_value *argv,
             size_t *count);

/* Each reader answers false with a TypeError or RangeError pending. */
bool vl_int_arg(napi_env env, napi_value value, int32_t *out);
bool vl_bool_arg(napi_env env, napi_value value, bool *out);
/* 0, or the negative error number that becomes the call's result. */
int vl_name_arg(napi_env env, napi_value value, char out[VL_NAME_CAP]);
bool vl_plain_name(const char *name);
bool vl_bigint_arg(napi_env env, napi_value value, uint64_t *out);

/* Minus the current errno, or -EIO when it isn't positive. */
static inline int vl_failed(void) { return errno > 0 ? -errno : -EIO; }

napi_value vl_int(napi_env env, int64_t value);
napi_value vl_null(napi_env env);
napi_value vl_bool(napi_env env, bool value);
/* Answers the descriptor as a number, or closes it and answers no value. */
napi_value vl_owned_fd(napi_env env, int fd);
napi_value vl_throw_type(napi_env env, const char *message);
napi_value vl_throw_range(napi_env env, const char *message);

/* Wrong argument count: -EINVAL without an exception. */
#define VL_ARGS(n)                                                                   \
  napi_value argv[VL_MAX_ARGS];                                                      \
  size_t argc = 0;                                                                   \
  if (!vl_args(env, info, (n), (n), argv, &argc)) return vl_int(env, -EINVAL);       \
  (void)argc

#define VL_CALL(name) napi_value name(napi_env env, napi_callback_info info)

/* File calls. */
VL_CALL(vl_openAt);
VL_CALL(vl_socketInfoAt);
VL_CALL(vl_openFileAt);
VL_CALL(vl_mkdirAt);
VL_CALL(vl_renameAt);
VL_CALL(vl_renamePaths);
VL_CALL(vl_unlinkAt);
VL_CALL(vl_sizeAt);
VL_CALL(vl_statAt);
VL_CALL(vl_renameExclusiveAt);
VL_CALL(vl_removeDirAt);
VL_CALL(vl_nonBlocking);
VL_CALL(vl_listAt);
VL_CALL(vl_swapAt);
VL_CALL(vl_lock);
VL_CALL(vl_writeSome);
VL_CALL(vl_strerror);

/* Process, socket and watchdog calls. */
VL_CALL(vl_peerUid);
VL_CALL(vl_peerPid);
VL_CALL(vl_interruptsIgnored);
VL_CALL(vl_connectAt);
VL_CALL(vl_armWatchdog);
VL_CALL(vl_disarmWatchdog);
VL_CALL(vl_registerGroup);
VL_CALL(vl_unregisterGroup);
VL_CALL(vl_watchLifeline);
VL_CALL(vl_execProgram);
VL_CALL(vl_zoneName);
VL_CALL(vl_processInfo);
VL_CALL(vl_accountHome);
VL_CALL(vl_footprint);

/* Confinement. */
VL_CALL(vl_confineProcess);

#endif
