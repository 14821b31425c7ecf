// Process-wide memory policy of the programs that run conversions.
#pragma once

namespace zv {

// Large blocks (pictures, encoder frames) go back to the system when freed. By default the C
// library raises its threshold for mapping such blocks each time one is freed, after which they
// come from, and stay in, the heap of whichever thread freed them; with the encoder, the
// decoders and the splitter each on threads of their own that kept about 20 MB more resident
// through a conversion, for no gain in speed. Call once, at the start of main.
void ReturnLargeBlocksToTheSystem();

}  // namespace zv
