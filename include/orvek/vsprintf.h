// The "%p" extensions of the print engine: the objects they are handed,
// the pointer-hashing state and the restriction level of "%pK". Plain
// "%p" prints a keyed hash of the pointer, never the address; until the
// key is filled from the random-number generator it prints
// "(____ptrval____)".
#pragma once

#include <orvek/compiler.h>
#include <orvek/siphash.h>
#include <orvek/types.h>

// "%pV": a nested format with its own argument list.
struct va_format {
	const char *fmt;
	va_list *va;
};

__BEGIN_DECLS

// Boot option "no_hash_pointers": "%p" prints raw addresses. Read-only
// after start-up.
extern bool no_hash_pointers;
// Boot option "debug_boot_weak_hash": "%p" uses a 32-bit multiplicative
// hash, available before the key.
extern int debug_boot_weak_hash;
// The "kptr_restrict" sysctl: 0 "%pK" hashes like "%p", 1 raw for
// privileged callers only, 2 never raw.
extern int kptr_restrict;

// The pointer-hashing key and the flag that publishes it. The key is
// written once, then the flag is set with release order; readers test the
// flag with acquire order before using the key.
extern siphash_key_t ptr_key;
extern u8 filled_random_ptr_key;

// The 32-bit keyed hash "%p" prints, for other users of the same hash:
// 0, or -EBUSY while the key is not ready.
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);

#ifdef ORVEK_HOST_TEST
// Host tests: install a key (NULL: back to not ready) and clear the boot
// switches.
void vsprintf_test_set_ptr_key(const siphash_key_t *key);
void vsprintf_test_reset_switches(void);
#endif

__END_DECLS
