#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void key_init(void);
__END_DECLS

struct key;
struct cred;

__BEGIN_DECLS
// Key references held by credential sets; null is ignored.
struct key *key_get(struct key *key);
void key_put(struct key *key);
// Keyring updates after a credential change of the file-system ids.
void key_fsuid_changed(struct cred *new_cred);
void key_fsgid_changed(struct cred *new_cred);
int install_thread_keyring_to_cred(struct cred *new_cred);
__END_DECLS
