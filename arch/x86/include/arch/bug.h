// x86 assertion sites: an undefined-instruction trap (ud2) whose file,
// line and flags live in a __bug_table entry pointing at it.
#pragma once

#define LEN_UD2 2
#define ASM_UD2 "ud2"

// Emits the trap and its table entry: the trap's and the file name's
// addresses as displacements from their fields, then line and flags.
#define _BUG_FLAGS(ins, flags)                                                        \
	asm volatile("1:\t" ins "\n"                                                  \
		     ".pushsection __bug_table,\"aw\"\n"                              \
		     "2:\t.long 1b - .\n"                                             \
		     "\t.long %c0 - .\n"                                              \
		     "\t.word %c1\n"                                                  \
		     "\t.word %c2\n"                                                  \
		     "\t.org 2b + %c3\n"                                              \
		     ".popsection"                                                    \
		     :                                                                \
		     : "i"(__FILE__), "i"(__LINE__), "i"(flags), "i"(sizeof(struct bug_entry)))
