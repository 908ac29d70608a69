// Static-key test sites: a 5-byte no-op or a 2- or 5-byte jump, each with
// its jump-table entry (code, target, key plus the branch bit, all
// relative to the entry's fields).
#pragma once

#include <orvek/compiler.h>

struct static_key;

#define JUMP_TABLE_ENTRY(key, label, branch)                    \
	".pushsection __jump_table, \"aw\"\n\t"                 \
	".balign 8\n\t"                                         \
	".long 1b - ., " label " - .\n\t"                       \
	".quad " key " + " branch " - .\n\t"                    \
	".popsection\n\t"

// Compiled as a no-op: false until the site is patched into a jump.
static __always_inline bool arch_static_branch(struct static_key *const key, const bool branch)
{
	asm goto("1: .byte 0x0f, 0x1f, 0x44, 0x00, 0x00\n\t" JUMP_TABLE_ENTRY("%c0", "%l[l_yes]", "%c1")
		 : : "i"(key), "i"(branch) : : l_yes);
	return false;
l_yes:
	return true;
}

// Compiled as a jump (2 or 5 bytes, as the assembler finds the target):
// true until the site is patched into a no-op of the same length.
static __always_inline bool arch_static_branch_jump(struct static_key *const key, const bool branch)
{
	asm goto("1: jmp %l[l_yes]\n\t" JUMP_TABLE_ENTRY("%c0", "%l[l_yes]", "%c1")
		 : : "i"(key), "i"(branch) : : l_yes);
	return false;
l_yes:
	return true;
}
