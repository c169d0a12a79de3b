#pragma once

// Registers the program's icons (resources/fenra.qrc, built into a static
// library, which the linker would otherwise leave out). Safe to call more
// than once.
void initFenraResources();
