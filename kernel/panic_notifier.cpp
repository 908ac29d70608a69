// The panic notifier chain, run by panic once the crash-handling service
// walks it.
#include <orvek/notifier.h>

struct atomic_notifier_head panic_notifier_list = {__SPIN_LOCK_UNLOCKED(panic_notifier_list.lock), nullptr};
