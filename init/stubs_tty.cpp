// Services the terminal layer calls whose owners have not landed them
// yet; each body is empty until its service is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/devpts_fs.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/proc_fs.h>
