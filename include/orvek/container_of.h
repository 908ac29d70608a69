// Typed container_of: from a pointer to a member back to the structure.
#pragma once

#include <stddef.h>
#include <type_traits>

template <typename T, typename M>
static inline T *container_of_impl(M *ptr, size_t off)
{
	return reinterpret_cast<T *>(reinterpret_cast<char *>(ptr) - off);
}

// The pointer must point to the member's own type (or be void *), so a
// wrong member name or a pointer to something else fails to compile.
#define container_of(ptr, type, member)                                                        \
	({                                                                                       \
		using __co_p = std::remove_cv_t<std::remove_reference_t<decltype(*(ptr))>>;       \
		using __co_m = std::remove_cv_t<decltype(((type *)nullptr)->member)>;             \
		static_assert(std::is_same_v<__co_p, __co_m> || std::is_void_v<__co_p>,          \
			      "container_of: pointer type does not match member");                \
		container_of_impl<type>(ptr, offsetof(type, member));                            \
	})
