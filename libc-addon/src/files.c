/* Directory-relative file calls: every lookup happens beneath a descriptor the
 * caller holds, and the opening and measuring calls never follow a link at the
 * last step. */
#include "addon.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* Keeps the low 16 bits, so -1 becomes 0xffff and 0644 is unchanged. */
static mode_t low_mode(int32_t mode) { return (mode_t)((uint32_t)mode & 0xffffu); }

/* Retries only when a signal interrupted the open; any other failure returns -1 with errno intact
   for vl_failed(). */
static int open_retrying(int dir, const char *name, int flags, mode_t mode) {
  int fd;
  do fd = openat(dir, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

/* Arguments are dir, name, flags and mode. A bad integer leaves an exception pending, while a bad
   name answers its negative error number. O_CLOEXEC is always added, but unlike openFileAt, a link
   at the last step is followed. */
VL_CALL(vl_openAt) {
  VL_ARGS(4);
  int32_t dir, flags, mode;
  if (!vl_int_arg(env, argv[0], &dir) || !vl_int_arg(env, argv[2], &flags) ||
      !vl_int_arg(env, argv[3], &mode))
    return NULL;
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  int fd = open_retrying(dir, name, flags | O_CLOEXEC, low_mode(mode));
  if (fd < 0) return vl_int(env, vl_failed());
  return vl_owned_fd(env, fd);
}

/* Answers a descriptor only for a regular file, and null for anything else. O_NOFOLLOW makes a
   link at the last step fail with ELOOP. */
VL_CALL(vl_openFileAt) {
  VL_ARGS(4);
  int32_t dir, flags, mode;
  if (!vl_int_arg(env, argv[0], &dir) || !vl_int_arg(env, argv[2], &flags) ||
      !vl_int_arg(env, argv[3], &mode))
    return NULL;
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  /* Non-blocking only so that a FIFO or a device can't stall the open. */
  int fd = open_retrying(dir, name, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, low_mode(mode));
  /* A write-only open of a FIFO with no reader fails with ENXIO under O_NONBLOCK; confirming the
     FIFO lets it answer null like the other non-regular files. */
  if (fd < 0) {
    int error = vl_failed();
    struct stat st;
    if (error == -ENXIO && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISFIFO(st.st_mode))
      return vl_null(env);
    return vl_int(env, error);
  }
  struct stat st;
  /* fstat checks the object actually opened rather than looking the name up again. */
  if (fstat(fd, &st) != 0) {
    int error = vl_failed();
    close(fd);
    return vl_int(env, error);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return vl_null(env);
  }
  /* Clearing O_NONBLOCK hands the caller an ordinary blocking descriptor. */
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    int error = vl_failed();
    close(fd);
    return vl_int(env, error);
  }
  return vl_owned_fd(env, fd);
}

VL_CALL(vl_mkdirAt) {
  VL_ARGS(3);
  int32_t dir, mode;
  if (!vl_int_arg(env, argv[0], &dir) || !vl_int_arg(env, argv[2], &mode)) return NULL;
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  /* Answers 0 or the negative errno. */
  return vl_int(env, mkdirat(dir, name, low_mode(mode)) == 0 ? 0 : vl_failed());
}

/* Both names are resolved in the same directory, and an existing target is replaced. */
VL_CALL(vl_renameAt) {
  VL_ARGS(3);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  char from[VL_NAME_CAP], to[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], from);
  if (!rc) rc = vl_name_arg(env, argv[2], to);
  if (rc) return vl_int(env, rc);
  return vl_int(env, renameat(dir, from, dir, to) == 0 ? 0 : vl_failed());
}

/* Both paths are resolved from the working directory, not from a descriptor. With swap true both
   must exist and they trade places; with swap false an existing target fails with EEXIST. */
VL_CALL(vl_renamePaths) {
  VL_ARGS(3);
  bool swap;
  if (!vl_bool_arg(env, argv[2], &swap)) return NULL;
  char from[VL_NAME_CAP], to[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[0], from);
  if (!rc) rc = vl_name_arg(env, argv[1], to);
  if (rc) return vl_int(env, rc);
  unsigned flags = swap ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  return vl_int(env, renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) == 0 ? 0 : vl_failed());
}

VL_CALL(vl_unlinkAt) {
  VL_ARGS(2);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  /* Flags of 0 remove only non-directories. */
  return vl_int(env, unlinkat(dir, name, 0) == 0 ? 0 : vl_failed());
}

/* With AT_SYMLINK_NOFOLLOW a link answers its own size, not the size of its target. */
VL_CALL(vl_sizeAt) {
  VL_ARGS(2);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return vl_int(env, vl_failed());
  return vl_int(env, (int64_t)st.st_size);
}

/* A NULL value from a failed create counts as a failure, so the caller answers -ENOMEM. */
static bool set_element(napi_env env, napi_value array, uint32_t index, napi_value value) {
  return value != NULL && napi_set_element(env, array, index, value) == napi_ok;
}

/* Requires dir >= 0, which refuses AT_FDCWD, and a plain name, so the lookup stays directly
   beneath dir. Answers [mode, uid, device as BigInt, inode as BigInt, mtime in seconds]; for
   example, tv_sec 10 with tv_nsec 500000000 gives 10.5. */
VL_CALL(vl_statAt) {
  VL_ARGS(2);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  if (dir < 0) return vl_int(env, -EBADF);
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  if (!vl_plain_name(name)) return vl_int(env, -EINVAL);
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return vl_int(env, vl_failed());
  napi_value array, mode, uid, device, inode, mtime;
  /* Any failure to build the array answers -ENOMEM, whatever Node-API reported. */
  if (napi_create_array_with_length(env, 5, &array) != napi_ok ||
      napi_create_uint32(env, st.st_mode, &mode) != napi_ok ||
      napi_create_uint32(env, st.st_uid, &uid) != napi_ok ||
      napi_create_bigint_uint64(env, (uint64_t)st.st_dev, &device) != napi_ok ||
      napi_create_bigint_uint64(env, (uint64_t)st.st_ino, &inode) != napi_ok ||
      napi_create_double(env, (double)st.st_mtim.tv_sec + (double)st.st_mtim.tv_nsec / 1e9,
                         &mtime) != napi_ok ||
      !set_element(env, array, 0, mode) || !set_element(env, array, 1, uid) ||
      !set_element(env, array, 2, device) || !set_element(env, array, 3, inode) ||
      !set_element(env, array, 4, mtime))
    return vl_int(env, -ENOMEM);
  return array;
}

/* Applies the same checks as statAt but answers only [mode, uid]. */
VL_CALL(vl_socketInfoAt) {
  VL_ARGS(2);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  if (dir < 0) return vl_int(env, -EBADF);
  if (!vl_plain_name(name)) return vl_int(env, -EINVAL);
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return vl_int(env, vl_failed());
  napi_value array, mode, uid;
  if (napi_create_array_with_length(env, 2, &array) != napi_ok ||
      napi_create_uint32(env, st.st_mode, &mode) != napi_ok ||
      napi_create_uint32(env, st.st_uid, &uid) != napi_ok || !set_element(env, array, 0, mode) ||
      !set_element(env, array, 1, uid))
    return vl_int(env, -ENOMEM);
  return array;
}

/* Both names must be plain, and each is resolved beneath its own descriptor. RENAME_NOREPLACE
   fails with EEXIST instead of replacing the target. */
VL_CALL(vl_renameExclusiveAt) {
  VL_ARGS(4);
  int32_t from_dir, to_dir;
  if (!vl_int_arg(env, argv[0], &from_dir) || !vl_int_arg(env, argv[2], &to_dir)) return NULL;
  if (from_dir < 0 || to_dir < 0) return vl_int(env, -EBADF);
  char from[VL_NAME_CAP], to[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], from);
  if (!rc) rc = vl_name_arg(env, argv[3], to);
  if (rc) return vl_int(env, rc);
  if (!vl_plain_name(from) || !vl_plain_name(to)) return vl_int(env, -EINVAL);
  return vl_int(env, renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0 ? 0 : vl_failed());
}

VL_CALL(vl_removeDirAt) {
  VL_ARGS(2);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  if (dir < 0) return vl_int(env, -EBADF);
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  if (!vl_plain_name(name)) return vl_int(env, -EINVAL);
  /* AT_REMOVEDIR removes only an empty directory, and the name must be plain. */
  return vl_int(env, unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : vl_failed());
}

/* Exchanges the two entries in one step; both must already exist. The names are not checked to be
   plain. */
VL_CALL(vl_swapAt) {
  VL_ARGS(3);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  char a[VL_NAME_CAP], b[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], a);
  if (!rc) rc = vl_name_arg(env, argv[2], b);
  if (rc) return vl_int(env, rc);
  return vl_int(env, renameat2(dir, a, dir, b, RENAME_EXCHANGE) == 0 ? 0 : vl_failed());
}

/* Reads through a duplicate so that closedir closes the copy and leaves the caller's descriptor
   open. Names are answered as Buffers of raw bytes, with "." and ".." skipped; on any failure the
   negative errno replaces the partial array. */
VL_CALL(vl_listAt) {
  VL_ARGS(1);
  int32_t dir;
  if (!vl_int_arg(env, argv[0], &dir)) return NULL;
  int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return vl_int(env, vl_failed());
  DIR *stream = fdopendir(copy);
  if (stream == NULL) {
    int error = vl_failed();
    close(copy);
    return vl_int(env, error);
  }
  napi_value array = NULL;
  int result = 0;
  if (napi_create_array(env, &array) != napi_ok) result = -ENOMEM;
  uint32_t count = 0;
  while (result == 0) {
    /* Clearing errno first lets a NULL result be told apart: errno 0 means the end of the listing,
       anything else means a read error. */
    errno = 0;
    struct dirent *entry = readdir(stream);
    if (entry == NULL) {
      if (errno != 0) result = vl_failed();
      break;
    }
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    napi_value item;
    if (napi_create_buffer_copy(env, strlen(entry->d_name), entry->d_name, NULL, &item) !=
            napi_ok ||
        napi_set_element(env, array, count++, item) != napi_ok)
      result = -ENOMEM;
  }
  /* The duplicate shares its read position with the caller's descriptor:
   * rewinding lets the caller list again. */
  rewinddir(stream);
  closedir(stream);
  return result == 0 ? array : vl_int(env, result);
}

VL_CALL(vl_nonBlocking) {
  VL_ARGS(1);
  int32_t fd;
  if (!vl_int_arg(env, argv[0], &fd)) return NULL;
  if (fd < 0) return vl_int(env, -EBADF);
  int status = fcntl(fd, F_GETFL);
  /* Adds O_NONBLOCK while keeping the other status flags. */
  if (status < 0 || fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0) return vl_int(env, vl_failed());
  return vl_int(env, 0);
}

VL_CALL(vl_lock) {
  VL_ARGS(3);
  int32_t fd;
  bool exclusive, wait;
  if (!vl_int_arg(env, argv[0], &fd) || !vl_bool_arg(env, argv[1], &exclusive) ||
      !vl_bool_arg(env, argv[2], &wait))
    return NULL;
  /* Locks the whole file; without wait, LOCK_NB makes a held lock fail at once with EWOULDBLOCK. */
  int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int rc;
  /* Retrying on EINTR keeps a waiting lock from failing just because a signal arrived. */
  do rc = flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return vl_int(env, rc == 0 ? 0 : vl_failed());
}

/* True only when both are character devices with the same device number as /dev/null. */
static bool is_null_device(const struct stat *st) {
  struct stat null_st;
  return S_ISCHR(st->st_mode) && stat("/dev/null", &null_st) == 0 &&
         S_ISCHR(null_st.st_mode) && st->st_rdev == null_st.st_rdev;
}

/* Performs one write from offset to the end of the buffer and answers the byte count, which may be
   short, or a negative errno. An offset equal to the length writes zero bytes. With exempt_files
   set, the SIGINT handler is left alone for regular files and /dev/null. */
VL_CALL(vl_writeSome) {
  VL_ARGS(4);
  int32_t fd, offset;
  bool exempt_files;
  if (!vl_int_arg(env, argv[0], &fd) || !vl_int_arg(env, argv[2], &offset) ||
      !vl_bool_arg(env, argv[3], &exempt_files))
    return NULL;
  bool is_buffer = false;
  if (napi_is_buffer(env, argv[1], &is_buffer) != napi_ok || !is_buffer)
    return vl_throw_type(env, "velto-libc: expected a buffer");
  char *data = NULL;
  size_t length = 0;
  if (napi_get_buffer_info(env, argv[1], (void **)&data, &length) != napi_ok)
    return vl_throw_type(env, "velto-libc: expected a buffer");
  if (offset < 0 || (size_t)offset > length)
    return vl_throw_range(env, "velto-libc: offset outside the buffer");

  struct sigaction previous;
  if (sigaction(SIGINT, NULL, &previous) != 0) return vl_int(env, vl_failed());
  /* An interrupt from the keyboard must end a process that is stuck writing
   * to a pipe or a terminal, whatever handler the runtime installed. */
  bool take_default = previous.sa_handler != SIG_IGN;
  if (take_default && exempt_files) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || is_null_device(&st))) take_default = false;
  }
  if (take_default) {
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    if (sigaction(SIGINT, &fallback, NULL) != 0) return vl_int(env, vl_failed());
  }
  ssize_t written;
  do written = write(fd, data + offset, length - (size_t)offset);
  while (written < 0 && errno == EINTR);
  /* The error is captured before the handler is restored, so a failure while restoring cannot
     change it. */
  int error = written < 0 ? vl_failed() : 0;
  /* Restores the previous handler only when it was replaced. */
  if (take_default) sigaction(SIGINT, &previous, NULL);
  return vl_int(env, written < 0 ? error : (int64_t)written);
}

VL_CALL(vl_strerror) {
  VL_ARGS(1);
  int32_t number;
  if (!vl_int_arg(env, argv[0], &number)) return NULL;
  char buffer[256];
  /* Uses the returned pointer, which may point into buffer or to a static string. */
  const char *text = strerror_r(number, buffer, sizeof buffer);
  napi_value result;
  if (napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &result) != napi_ok)
    return vl_int(env, -ENOMEM);
  return result;
}
