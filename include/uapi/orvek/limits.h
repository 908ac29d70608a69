// Limits of the file-system interface.
#pragma once

#define NAME_MAX 255
#define PATH_MAX 4096
