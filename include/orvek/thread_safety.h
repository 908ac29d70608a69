// Lock rules the compiler checks: clang's thread-safety analysis reads
// these attributes (run with -Wthread-safety); other compilers see nothing.
#pragma once

#if defined(__clang__)
#define __ts_attr(x) __attribute__((x))
#else
#define __ts_attr(x)
#endif

#define __capability(name) __ts_attr(capability(name))
#define __scoped_capability __ts_attr(scoped_lockable)
#define __acquires(...) __ts_attr(acquire_capability(__VA_ARGS__))
#define __acquires_shared(...) __ts_attr(acquire_shared_capability(__VA_ARGS__))
#define __releases(...) __ts_attr(release_capability(__VA_ARGS__))
#define __releases_shared(...) __ts_attr(release_shared_capability(__VA_ARGS__))
#define __releases_generic(...) __ts_attr(release_generic_capability(__VA_ARGS__))
#define __try_acquires(...) __ts_attr(try_acquire_capability(__VA_ARGS__))
#define __try_acquires_shared(...) __ts_attr(try_acquire_shared_capability(__VA_ARGS__))
#define __must_hold(...) __ts_attr(requires_capability(__VA_ARGS__))
#define __must_hold_shared(...) __ts_attr(requires_shared_capability(__VA_ARGS__))
#define __guarded_by(x) __ts_attr(guarded_by(x))
#define __pt_guarded_by(x) __ts_attr(pt_guarded_by(x))
// For code whose locking the analysis cannot follow; say why at the use.
#define __no_thread_safety_analysis __ts_attr(no_thread_safety_analysis)
