/* Files in hostile places (libvukoplatform.so): regular files opened for
 * reading without ever blocking on a FIFO or device, files replaced only
 * where a regular file (or none) is, through a temporary file that has a
 * name only for the instant of the replace, and the identity of a file on
 * disk. Failures return an errno value (VUKO_ENOTREGULAR for a name that is
 * not a regular file); VukoFileErrorText describes it. */
#ifndef VUKO_FILES_H
#define VUKO_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The errno value for a device, FIFO, socket or directory where a regular
 * file is needed (outside the range of the system's own values). */
#define VUKO_ENOTREGULAR 0x4000

#define VUKO_FILE_PATH_MAX 4096

/* A short lower-case description of an errno value or VUKO_ENOTREGULAR,
 * for messages ("not a regular file", "permission denied"). */
const char *VukoFileErrorText(int iError);

/* Opens pchPath for reading when it is a regular file (also through links),
 * never blocking on a FIFO and never opening a device: a blocking
 * close-on-exec descriptor, or -1 with errno set (VUKO_ENOTREGULAR for
 * anything else than a regular file). */
int VukoOpenRegularFile(const char *pchPath);
/* The same as a stream for reading ("rb"); NULL with errno set. */
FILE *VukoOpenRegularStream(const char *pchPath);
/* Reads a whole regular file of at most cbMax bytes into a malloc'ed,
 * zero-terminated buffer (*ppData, free it with free()) and its length.
 * 0 on success, else errno (EFBIG when the file is larger than cbMax). */
int VukoReadRegularFile(const char *pchPath, size_t cbMax, char **ppData, size_t *pcbData);

/* The identity of a file on disk (through links): device, inode, size and
 * modification time. */
typedef struct _VukoFileIdentity {
    uint64_t ulDevice;
    uint64_t ulInode;
    int64_t i64Size;
    int64_t i64MTimeSec;
    int64_t i64MTimeNsec;
    int32_t bValid; /* 0: no such file (or it could not be examined) */
} VukoFileIdentity;
/* Fills *pIdentity (bValid 0 when the file cannot be examined); returns
 * bValid. */
int32_t VukoQueryFileIdentity(const char *pchPath, VukoFileIdentity *pIdentity);
/* 1 when both are valid and name the same unchanged file. */
int32_t VukoSameFileIdentity(const VukoFileIdentity *pA, const VukoFileIdentity *pB);

/* Replacing a file. VukoBeginReplace follows the target's symbolic links to
 * the file they lead to (the links stay), which must be a regular file the
 * caller may write, or not exist yet; it then creates the temporary file
 * in that file's directory: unnamed (O_TMPFILE) where the file system
 * allows it, so a killed process leaves nothing behind, else a new file
 * "VukoTemp." plus a random suffix, created exclusively. Writers open it
 * through achWritePath (/proc/self/fd/N of the unnamed file, or the name).
 * VukoCommitReplace syncs it, gives it the replaced file's owner and group
 * where permitted and its permissions without setuid, setgid or sticky
 * bits (a new file: 0666 less the umask), gives it a name for the instant
 * of the rename over the target, and syncs the directory. Whatever fails,
 * the target is left as it was. VukoAbortReplace drops the temporary file;
 * both end the replacement (calling Abort after either is harmless). */
typedef struct _VukoReplacement {
    int fdTemp;                          /* -1 when ended */
    int32_t bNamedTemp;                  /* 1: the temporary file has a name */
    int32_t bTargetExisted;
    uint32_t ulTargetMode;
    uint32_t ulTargetUid;
    uint32_t ulTargetGid;
    char achTarget[VUKO_FILE_PATH_MAX];    /* the file replaced, links followed */
    char achWritePath[VUKO_FILE_PATH_MAX]; /* where writers open the temporary file */
} VukoReplacement;

int VukoBeginReplace(VukoReplacement *pReplacement, const char *pchTarget);
int VukoCommitReplace(VukoReplacement *pReplacement);
void VukoAbortReplace(VukoReplacement *pReplacement);

/* Where pchTarget leads through its symbolic links (the name itself when it
 * is no link), and whether a save may replace it: 0 for a regular file the
 * caller may write or a name that does not exist yet (*pbExists tells
 * which), else errno (VUKO_ENOTREGULAR, EISDIR, EACCES, ELOOP; EXDEV for a
 * file reached through a link of /proc whose text names no file). */
int VukoResolveReplaceTarget(const char *pchTarget, char *pchResolved, size_t cbResolved,
                             int32_t *pbExists);

/* A settings file written whole through the same path as a save: the file
 * behind any links is replaced only when it is a regular file (or is
 * created); anything else is left alone. 0 or errno. */
int VukoWriteFileReplacing(const char *pchPath, const void *pData, size_t cbData);

#ifdef __cplusplus
}
#endif

#endif
