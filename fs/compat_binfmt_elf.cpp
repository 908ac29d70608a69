// The ELF format for 32-bit x86 programs (ELFCLASS32, EM_386 or EM_486):
// the loader of binfmt_elf.cpp built over the 32-bit file types, with
// 4-byte stack and auxiliary-vector words, the 32-bit task size and a
// 32-bit task start. It sits at the tail of the format list.
#define ELF_COMPAT 1

#include <arch/switch_to.h>
#include <arch/task_size.h>
#include <orvek/elf.h>
#include <orvek/sched.h>

typedef Elf32_Ehdr elfhdr_t;
typedef Elf32_Phdr elfphdr_t;
typedef compat_elf_addr_t elfword_t;

#define ELF_TASK_SIZE task_size_32bit(current->personality)
// A third of the task size, rounded up to a page, plus 16 MiB.
#define ELF_ET_DYN_BASE (PAGE_ALIGN(ELF_TASK_SIZE / 3) + 0x1000000UL)
#define ELF_PLATFORM "i686"
#define elf_check_arch(ex) ((ex)->e_machine == EM_386 || (ex)->e_machine == EM_486)
#define ELF_SET_PERSONALITY() set_personality_ia32(false)
#define ELF_START_THREAD(regs, ip, sp) compat_start_thread(regs, (u32)(ip), (u32)(sp), false)
// The 32-bit vDSO.
#define ELF_SETUP_EXTRA_PAGES(bprm, interp) compat_arch_setup_additional_pages(bprm, interp, false)
#define elf_format compat_elf_format
#define ELF_INIT_FUNCTION init_compat_elf_binfmt

#include "binfmt_elf.cpp"
