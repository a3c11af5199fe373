// MainComponent: steps of the switch tail that later work fills. Each is
// called at its place in the tail and does nothing yet.

#include "app/MainComponent.h"

namespace plinova
{

} // namespace plinova
