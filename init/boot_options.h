// Boot-option state shared by the start routine and the init thread.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32

__BEGIN_DECLS
// The first program's arguments and environment; the words point into
// the command line. Slot 0 of argv_init is the program being tried.
extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ENVS + 2];
// Set when one of the arrays overflowed: "init" or "env", and the word.
extern const char *panic_later, *panic_param;
void repair_env_string(char *param, char *val);
int set_init_arg(char *param, char *val, const char *unused, void *arg);
int unknown_bootoption(char *param, char *val, const char *unused, void *arg);
__END_DECLS

// The command-line copies and the bootconfig strings.
extern char *static_command_line;
extern char *extra_command_line;
extern char *extra_init_args;
void print_unknown_bootoptions(void);
void setup_boot_config(void);
void setup_command_line(char *command_line);
// The start routine's own boot allocations (see init/main.cpp).
void *start_alloc(size_t size, bool slab);
void start_free(void *p, size_t size, bool slab);
