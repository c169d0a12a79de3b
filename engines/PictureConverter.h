#pragma once

// Every clip MLT's loader opens carries an image converter, so that a service
// asking a frame for one format never gets a picture in another. The program
// opens its videos with "avformat" itself, and the decoder hands a picture it
// still holds (one the preview asked for in yuv420p) back in the format it was
// made in: the track blend, which asks for RGBA and reads four bytes a pixel
// without looking, then read far past the picture.

// From now on every avformat producer carries MLT's image converter, as the
// loader's clips do (a loader's clip keeps the one it has). Never written into
// a task's XML.
void installPictureConverterRule();
