// Entry points of the VGA text console, empty until it is built.
#include <orvek/console.h>

// Empty until the VGA text console service is built.
extern "C" void select_vga_console(void)
{
}
