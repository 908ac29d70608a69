// A static position-independent program (built with -static-pie): the
// loader places it where the system chooses and relocates nothing for
// it, so its auxiliary vector must describe where it really is. Run by
// exec_run with a bare argv[0], it reports through its exit status only.
#include <elf.h>
#include <string.h>
#include <sys/auxv.h>

#include "tap.h"

int main(int argc, char **argv)
{
	const Elf64_Phdr *phdr = (const Elf64_Phdr *)getauxval(AT_PHDR);
	unsigned long entry = getauxval(AT_ENTRY);
	unsigned long here = (unsigned long)&main;
	unsigned long base = 0;
	int quiet = argc > 0 && !strchr(argv[0], '/');
	int ok_phdr, ok_entry;

	// The program headers follow the file header in the first page of
	// the image, which is mapped from file offset 0 at the load bias.
	if (phdr)
		base = (unsigned long)phdr & ~4095UL;
	ok_phdr = base && !memcmp((const void *)base, ELFMAG, SELFMAG) &&
		  (unsigned long)phdr == base + ((const Elf64_Ehdr *)base)->e_phoff;
	ok_entry = entry > base && here > base;
	if (quiet)
		return ok_phdr && ok_entry ? 0 : 1;
	tap_plan(2);
	tap_ok(ok_phdr, "AT_PHDR lies in the image at a page-aligned bias (%#lx)", base);
	tap_ok(ok_entry, "AT_ENTRY and the code lie above the bias");
	return tap_done();
}
