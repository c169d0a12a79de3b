#pragma once

// Registers the shell's icons (resources/fenra.qrc, built into a static
// library). Safe to call more than once.
void initShellResources();
