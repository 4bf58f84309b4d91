// The bitmap generator: planar mode (one to eight bit planes) and chunky
// mode (one byte per pixel), walking the plane counter through memory.
#include "video/video.h"

void TKUVOVideo::GenerateBitmapLine(int line) { ClearShownColumns(Back().playfield[line].data()); }
