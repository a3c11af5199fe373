#pragma once

// The marker record lives with the stored data so that the library can keep
// markers without depending on the deck.
#include "model/DeckMarker.h"
