// The precompiled header every target of ours shares: the JUCE modules and
// standard library headers nearly every file includes. Files still include
// what they use; this only saves parsing the same headers in every file. The
// GUI and audio-device modules stay out: in a header that large, loading it
// costs more than parsing them where they are used.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
