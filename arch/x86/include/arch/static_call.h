// Static-call trampolines: 8 bytes in ".static_call.text", a 32-bit jump
// to the target (or a return) padded with breakpoints. The assembler text
// is emitted from an unused function so that the target's symbol can be
// named through an operand, whatever its linkage.
#pragma once

#define __ARCH_STATIC_CALL_TRAMP(name, insn, ...)                                    \
	__attribute__((used, cold)) static void __static_call_emit_##name(void)      \
	{                                                                            \
		asm volatile(".pushsection .static_call.text, \"ax\"\n\t"            \
			     ".balign 8\n\t"                                        \
			     ".globl __SCT__" #name "\n\t"                          \
			     ".type __SCT__" #name ", @function\n\t"                \
			     "__SCT__" #name ":\n\t" insn                           \
			     ".size __SCT__" #name ", 8\n\t"                        \
			     ".popsection\n\t" ::__VA_ARGS__);                      \
	}

#define ARCH_DEFINE_STATIC_CALL_TRAMP(name, func)                                    \
	__ARCH_STATIC_CALL_TRAMP(name, ".byte 0xe9\n\t.long %c0 - (. + 4)\n\t.byte 0xcc, 0xcc, 0xcc\n\t", \
				 "i"(func))

#define ARCH_DEFINE_STATIC_CALL_NULL_TRAMP(name) \
	__ARCH_STATIC_CALL_TRAMP(name, ".byte 0xc3, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc\n\t")

#define ARCH_DEFINE_STATIC_CALL_RET0_TRAMP(name) \
	ARCH_DEFINE_STATIC_CALL_TRAMP(name, __static_call_return0)
