#pragma once

// How the C library's heap serves the program. The AI step makes and frees
// frames, masks and patches of one to thirty megabytes thousands of times a
// minute on every core; glibc's defaults give such blocks back to the system
// as soon as they are freed, so each new one is paged in and zeroed again by
// the kernel (a tenth of the step's CPU time). The policy, set when the
// program starts: blocks up to 32 MB come from the heap and go back to it,
// the heap's top is handed back only beyond 256 MB, and four arenas at most
// hold the freed blocks, so that threads reuse each other's instead of piling
// up blocks of their own. Between steps and tasks the batch run still gives
// the free memory back (malloc_trim).

namespace HeapPolicy
{
// Whether the policy is in place (on glibc). A caller that names it makes
// sure its binary carries it.
bool installed();
}
