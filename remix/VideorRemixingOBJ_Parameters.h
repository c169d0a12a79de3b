#pragma once

// The five choices of a remix, all off by default; the remixing page keeps
// them in the settings under "VideorRemixing/".
struct VideorRemixingOBJ_Parameters
{
    bool is_add_PNG_TT = false;            // up to four corner stickers
    bool is_add_PNG_FILL = false;          // one full-screen overlay
    bool is_add_BJ_MP3 = false;            // background music
    bool is_add_Filter_affine_xy = false;  // a random zoom and shift on every shot
    bool is_add_mirror = false;            // a horizontal mirror on randomly chosen shots
};
