#include "xpm_read/char_reader.h"

template int32_t XpmCharAfterSlash<IoBytes>(XpmCharReader* reader, int32_t handle);
