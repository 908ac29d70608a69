// Shared by the files of the resource trees only.
#pragma once

#include <orvek/ioport.h>
#include <orvek/rwlock.h>

// Guards the links of both trees: changes write, walks read.
extern rwlock_t resource_lock;

// Depth-first successor; with skip_children the subtree is passed over.
struct resource *next_resource(struct resource *p, bool skip_children);
