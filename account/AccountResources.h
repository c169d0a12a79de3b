#pragma once

// Registers the account windows' icons (a static library's resources are
// not registered by themselves). Safe to call more than once.
void initAccountResources();
