// stb_image_resize's implementation, from Debian's libstb-dev, compiled
// once and without our warnings (third-party code).
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb/stb_image_resize.h"
