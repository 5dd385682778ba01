/* libQVDLL.so, the uninstall hook: the entry points an installer calls when
 * the system is uninstalled, so that the services of the system are stopped
 * and deleted before their files go: the server's service "quorvd" and the
 * web server's service "Apache".
 *
 * State: none.  Each call opens the service manager, does its work and keeps
 * nothing; no program of the system loads the library.
 * Life cycle: an installer loads the library (dlopen), calls
 * UninstInitialize on uninstall and reads its result; UninstUnInitialize may
 * follow and does nothing.
 * Diagnostics: the results only (0 done, QVDLL_FAILED otherwise); the hook
 * reports nothing and writes no log.
 * Blocking: a call waits on the caller's thread while a service stops: at
 * most four stop requests, each followed by up to 1200 polls 100 ms apart
 * while the service is stopping (about two minutes).
 *
 * The entry points keep their names and their three unused 32-bit
 * arguments.  ELF has no export ordinals and x86-64 one calling convention,
 * so neither has a counterpart here.  The header is plain C, so that an
 * installer in C can include it. */
#pragma once

#include <stdint.h>

/* The result -1, as the 32-bit value an installer reads. */
#define QVDLL_FAILED ((uint32_t)-1)

#ifdef __cplusplus
extern "C" {
#endif

/* Stops the named service if it runs and deletes it: 0 when it was deleted
 * or cannot be opened (a missing service counts as removed), QVDLL_FAILED
 * on any other failure, a service that will not stop included (it is then
 * left installed). */
uint32_t qvdll_ntsrvremove(const char* service);

/* Removes "quorvd", then "Apache": 0 when both are removed or absent,
 * QVDLL_FAILED otherwise.  When "quorvd" cannot be removed, "Apache" is
 * left untouched. */
uint32_t UninstInitialize(uint32_t unused1, uint32_t unused2, uint32_t unused3);

/* Does nothing; always 0. */
uint32_t UninstUnInitialize(uint32_t unused1, uint32_t unused2, uint32_t unused3);

/* The entry points' types, for an installer that looks them up by name. */
typedef uint32_t (*qvdll_ntsrvremove_fn)(const char* service);
typedef uint32_t (*qvdll_uninstfn)(uint32_t, uint32_t, uint32_t);

#ifdef __cplusplus
}
#endif
