// The LineCop: the line co-processor that runs a program from system RAM
// at chosen scan lines and writes palette and registers.
#include "video/video.h"

// Until the LineCop is built it executes nothing.
void TKUVOVideo::RunLineCop(int) {}
