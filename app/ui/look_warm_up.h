#pragma once
// What the first ticket window would otherwise load on the key's way: the fonts in the sizes it
// uses, the style sheets of its entries and buttons, the pictograms of the configured buttons.
// Built once, off screen, and painted into a picture nobody sees; then thrown away, while the
// fonts and caches it loaded stay. GUI thread, when the program idles after its start.
#include <vector>

#include "core/records.h"

namespace look_warm_up {

void run(const std::vector<records::ActionButton>& buttons);

}  // namespace look_warm_up
