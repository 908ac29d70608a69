/* Kernel stand-in: the libraries' internal assertions are compiled out. */
#ifndef ORVEK_DEPSTUB_ASSERT_H
#define ORVEK_DEPSTUB_ASSERT_H
#define assert(x) ((void)0)
#endif
