#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// For an Ogg Vorbis file: the most frames its pages can decode to. The
// length JUCE's reader announces is the granule position of the last page,
// which a broken or hostile file may set to hours it does not hold; the
// reader makes up silence for the rest.
//
// A Vorbis packet decodes to at most half the stream's long block size, so
// page by page the length can be no more than the granule position the page
// gives, nor than the length after the page before plus half a long block
// for each packet the page completes. `announced` is returned as it is when
// its last page agrees with the page before and the file's bytes could
// plausibly hold it; otherwise that bound, worked out over every page (each
// checked by its CRC, as the decoder does). -1 when the file is not an Ogg
// Vorbis stream or `announced` is not above 0. Without `mayWalk`, -2 where
// every page would have to be read: what is read then is bounded by the
// file's last pages, whatever its size.
int64_t oggVorbisFramesInFile (const juce::File& file, int64_t announced, bool mayWalk = true);

// The same for a stream of the file from its start (the stream's position is
// left anywhere): oggVorbisFramesInFile reads the file opened as
// OpenedFileInputStream opens it.
int64_t oggVorbisFramesInStream (juce::InputStream& in, int64_t announced, bool mayWalk = true);
} // namespace plinova
