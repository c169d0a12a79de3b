#pragma once

// How the program reads a source file's colours, the same way on every path
// that decodes it (preview, analysis, AI fill, export) and as FFmpeg reads it:
// with the YUV matrix and range its tags name. A file that names no matrix is
// read as BT.601 (MLT alone would take an untagged picture of more than
// 750,000 pixels as BT.709); one that names no range, at limited range.

#include <QString>
#include <optional>

// The colour tags of a file's first video stream, in libavutil's numbers.
struct SourceColourTags
{
    int matrix = 2;    // AVCOL_SPC_UNSPECIFIED
    int primaries = 2; // AVCOL_PRI_UNSPECIFIED
    int transfer = 2;  // AVCOL_TRC_UNSPECIFIED
    int range = 0;     // AVCOL_RANGE_UNSPECIFIED
};

// As its decoder reads them; none when the file cannot be read (or is no
// single-file container: see openLocalMedia).
std::optional<SourceColourTags> sourceColourTags(const QString& path);

// MLT's number (601, 709, 240, 2020) of the matrix a file with these tags is
// read with; 0 for a matrix MLT has no number for (MLT then decides).
int sourceMatrix(const SourceColourTags& tags);

// From now on every avformat producer reads its file by the rule above: an
// untagged file gets "force_colorspace" 601 when it is made (a value a task's
// XML holds is set after and wins); the pictures of a full-range file that the
// producer hands over at full range say so in "full_range", the frame property
// MLT's conversions read and a tractor passes on to its own frames.
// The tags of a file are read once per version of the file.
void installSourceColourRule();
