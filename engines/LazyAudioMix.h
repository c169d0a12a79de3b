#pragma once

// MLT's "mix" transition allocates about 9 MB of sample buffers when it is
// made, and every task's timeline holds one per track: hundreds of idle tasks
// would hold gigabytes that only a consumer pulling sound ever uses. Once
// installed, every "mix" the factory makes (the model's, the cross-fades',
// those read from XML) is a stand-in with the same service name and properties
// (so the XML written from it is the same) that makes MLT's own mix when sound
// first passes through it, or at its first frame when it has a level ("start")
// that follows the frames in order, and hands the work to it from then on.

#include <framework/mlt_types.h>

// Called once, after the factory has started; stand-ins are made from then on.
void installLazyAudioMix();

// Whether the factory makes stand-ins (true once installed) or MLT's own mix.
void setLazyAudioMixEnabled(bool enabled);

// True for a stand-in that has made MLT's mix (and with it the buffers); false
// for one that has not, and for any other transition.
bool audioMixMade(mlt_transition transition);

// Lets the mixes of the stand-ins on a timeline (a tractor) go, those of the
// cross-fades inside its tracks too, for a timeline whose consumer has stopped: the buffers are made again when sound
// passes once more. Frames still alive keep the mix they went through.
void releaseAudioMixes(mlt_service timeline);

// True for a stand-in, made or not.
bool isLazyAudioMix(mlt_transition transition);
