#pragma once

// Registers the subtitle pages' icons (a static library's resources are
// not registered by themselves). Safe to call more than once.
void initSubtitleResources();
