// The tile generator: legacy, extended 16x16 and extended 8x8 tile modes,
// with one or two playfields.
#include "video/video.h"

void TKUVOVideo::GenerateTileLine(int line) { ClearShownColumns(Back().playfield[line].data()); }
