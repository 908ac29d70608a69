// Host-test builds only: the kernel's functions that share a name with the
// C library are renamed, so a test binary holds both and each call reaches
// the one it means. Kernel sources are compiled with this file forced in;
// tests include it after their system headers and before kernel headers.
// Keep the list sorted.
#pragma once

#define __clzdi2 k___clzdi2
#define __clzsi2 k___clzsi2
#define __ctzdi2 k___ctzdi2
#define __ctzsi2 k___ctzsi2
#define bcmp k_bcmp
#define bsearch k_bsearch
#define ffs k_ffs
#define isalnum k_isalnum
#define isalpha k_isalpha
#define isascii k_isascii
#define iscntrl k_iscntrl
#define isdigit k_isdigit
#define isgraph k_isgraph
#define islower k_islower
#define isprint k_isprint
#define ispunct k_ispunct
#define isspace k_isspace
#define isupper k_isupper
#define isxdigit k_isxdigit
#define lzo1x_1_compress k_lzo1x_1_compress
#define lzo1x_decompress_safe k_lzo1x_decompress_safe
#define memchr k_memchr
#define memcmp k_memcmp
#define memcpy k_memcpy
#define memmove k_memmove
#define memset k_memset
#define snprintf k_snprintf
#define sort k_sort
#define sprintf k_sprintf
#define sscanf k_sscanf
#define stpcpy k_stpcpy
#define strcasecmp k_strcasecmp
#define strcat k_strcat
#define strchr k_strchr
#define strchrnul k_strchrnul
#define strcmp k_strcmp
#define strcpy k_strcpy
#define strcspn k_strcspn
#define strlcat k_strlcat
#define strlcpy k_strlcpy
#define strlen k_strlen
#define strncasecmp k_strncasecmp
#define strncat k_strncat
#define strncmp k_strncmp
#define strncpy k_strncpy
#define strnlen k_strnlen
#define strpbrk k_strpbrk
#define strrchr k_strrchr
#define strsep k_strsep
#define strspn k_strspn
#define strstr k_strstr
#define toascii k_toascii
#define tolower k_tolower
#define _tolower k_ascii_tolower
#define toupper k_toupper
#define vsnprintf k_vsnprintf
#define vsprintf k_vsprintf
#define vsscanf k_vsscanf
