/* Kernel stand-in: the fixed-width types, without the print macros. */
#ifndef ORVEK_DEPSTUB_INTTYPES_H
#define ORVEK_DEPSTUB_INTTYPES_H
#include <stdint.h>
#endif
