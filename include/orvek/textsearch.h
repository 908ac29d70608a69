#ifndef _ORVEK_TEXTSEARCH_H
#define _ORVEK_TEXTSEARCH_H

#include <orvek/types.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/module.h>

__BEGIN_DECLS

struct module;
struct ts_config;

#define TS_AUTOLOAD	1	/* load the algorithm's module if it is not registered */
#define TS_IGNORECASE	2

/* Per-search state; cb is scratch for the block supplier. */
struct ts_state {
	unsigned int offset;
	/* Aligned so suppliers can keep pointers in it. */
	char cb[48] __attribute__((aligned(8)));
};

/* Block supplier state for one contiguous buffer, kept in ts_state::cb. */
struct ts_linear_state {
	unsigned int len;
	const void *data;
};

struct ts_ops {
	const char *name;
	struct ts_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	/* Offset of the next match, or UINT_MAX for none. */
	unsigned int (*find)(struct ts_config *conf, struct ts_state *state);
	void (*destroy)(struct ts_config *conf);
	void *(*get_pattern)(struct ts_config *conf);
	unsigned int (*get_pattern_len)(struct ts_config *conf);
	struct module *owner;
	struct list_head list;
};

/*
 * Allocated by the algorithm's init with its private data following;
 * freed by textsearch_destroy.
 */
struct ts_config {
	struct ts_ops *ops;
	int flags;
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst,
				       struct ts_config *conf, struct ts_state *state);
	void (*finish)(struct ts_config *conf, struct ts_state *state);
};

int textsearch_register(struct ts_ops *ops);
int textsearch_unregister(struct ts_ops *ops);
struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len,
				     gfp_t gfp, int flags);
void textsearch_destroy(struct ts_config *conf);
unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state,
					const void *data, unsigned int len);

__END_DECLS

#endif
