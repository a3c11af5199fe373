#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// What the four bytes of an MPEG audio Layer III frame header say (ISO/IEC
// 11172-3 and 13818-3); `valid` false when they are no such header.
// `freeFormat` is true for a header that would be valid but gives no bit
// rate (index 0: the frame's size is only found from where the next one
// starts), which FFmpeg's decoder does not decode.
struct Mp3FrameHeader
{
    bool valid = false;
    bool freeFormat = false;
    bool mpeg1 = false;
    bool mono = false;
    bool protectedByCrc = false;
    int sampleRate = 0; // tells the version too: no two versions share a rate
    int samplesPerFrame = 0;
    int64_t frameBytes = 0;
};

Mp3FrameHeader parseMp3FrameHeader (const uint8_t* b);

// The bytes of a frame's side information (after the header and its CRC).
int mp3SideInfoBytes (const Mp3FrameHeader& header);

// The size in bytes of the ID3v2 tag whose first 10 bytes are `b` (its
// header, its body and its footer, if it has one); 0 when they are no ID3v2
// tag header.
int64_t id3v2TagBytes (const uint8_t* b);

// The audio frames of an MP3 file, one after another from its start, as a
// decoder that finds its way back to the frames after bytes that are no
// frame (FFmpeg's) plays them:
// - the ID3v2 tags at the start are skipped by their sizes, one after another;
// - the first frame is a header found byte by byte, as far into the file as
//   it takes (on the message thread, within the first 4 MiB of bytes that
//   are no tag: searchCut), that the next frame bears out: a header of the
//   same version,
//   layer and rate where the frame ends (or a stray byte after it), or
//   the file's end, or one trailing tag, or an ID3v2 tag. A lone header
//   inside a tag's picture, after a tag whose size is written short, or
//   followed by junk, is passed over;
// - an encoder information frame (Xing, Info, VBRI) before the first audio
//   frame, or found by a search (a second file's), is skipped, as metadata;
// - each frame then follows on from the one before. Where the bytes after a
//   frame are no header of the first frame's rate (a stray byte, junk, the
//   tags of a second file joined on), the walk searches on for a header the
//   next frame bears out, skipping any ID3v2 tag it meets by its size;
//   finding none, the frames end there.
// Headers of another rate that run on for a few frames end the walk
// (otherRate), unless they are a stub (eight frames or fewer in all the
// file, as an editor or a joiner leaves after the last frame or between
// two), which is passed over as bytes that are no frame of the song.
// Free-format frames before any other end it at once (freeFormat).
// Reads the stream (the caller's, kept alive meanwhile) through a buffer of
// 64 KiB, at the places it names, from the start of the file. Time and
// memory are bounded by the file's size: each byte is looked at a bounded
// number of times.
class Mp3FrameWalk
{
public:
    explicit Mp3FrameWalk (juce::InputStream& file);

    enum class Step
    {
        frame,      // an audio frame: the offset and header given say where it lies and what it is
        end,        // no more frames: no frame follows, or fewer than 4 bytes
        cutShort,   // the next frame runs past the end of the file
        otherRate,  // frames of another sample rate than those before follow: at the offset and header given
        freeFormat, // the file's frames are free-format (no bit rate in their headers)
        none        // no audio frame at all: none in the file, or the first runs past the end
    };

    Step next (int64_t& offset, Mp3FrameHeader& header);

    // Goes on from the audio frame at `offset`, one this walk gave before.
    void continueAt (int64_t offset) noexcept { position_ = offset; }

    // Reads `count` bytes at `offset`; false when they cannot all be read.
    bool read (int64_t offset, void* dest, int count);
    // True once a read of bytes the file holds gave less than asked (a read
    // that failed, not the file's end): where this walk stopped is then not
    // where the frames end.
    bool readFailed() const noexcept { return readFailed_; }

    int64_t fileSize() const noexcept { return fileSize_; }
    // Past the last frame given (after `end`: where the frames end).
    int64_t position() const noexcept { return position_; }
    // The frame count the skipped encoder information frame declares; -1
    // when it declares none or there was no such frame.
    int64_t declaredFrames() const noexcept { return declaredFrames_; }
    // True once bytes that are no frame were passed over after the first
    // audio frame (the frames given are not all of the file's bytes).
    bool skippedBytes() const noexcept { return skipped_; }
    // True when `none` came from a search for the first frame that stopped
    // where the message thread stops looking: the frames may lie further.
    bool searchCut() const noexcept { return searchCut_; }

    // True when the bytes from position() to the end of the file are exactly
    // one trailing tag: a 128-byte ID3v1 tag, or an APE tag without header
    // whose size covers them.
    bool restIsOneTrailingTag() { return restIsOneTrailingTag (position_); }

private:
    bool restIsOneTrailingTag (int64_t from);
    bool isEncoderInfoFrame (const Mp3FrameHeader& header, int64_t offset, bool keepCount);
    Step findFirst (int64_t& offset, Mp3FrameHeader& header);
    Step searchOn (int64_t& offset, Mp3FrameHeader& header);
    // The next offset from `from` where a header or an ID3v2 tag could
    // start (a byte 0xFF or 'I'); -1 when none has 4 bytes after it.
    int64_t nextCandidate (int64_t from);
    // The tag's size when an ID3v2 tag starts at `at`, else 0.
    int64_t tagAt (int64_t at);
    // Where the frame that ends at `end` is followed by a header of
    // `sampleRate` (put in `next`): at `end`, or a stray byte after it;
    // -1 when it is not.
    int64_t followingHeader (int64_t end, int sampleRate, Mp3FrameHeader& next);
    // The frames may end at `end`: the file's end, one trailing tag or an
    // ID3v2 tag is there, or a stray byte after it.
    bool endsTheFrames (int64_t end);
    // `count` frames from the header at `at` on, each following the one
    // before (followingHeader) and of its rate, the last one borne out where
    // it ends: by a header of that rate, or endsTheFrames (for more than one
    // frame, only the last may end so).
    bool runsOn (int64_t at, const Mp3FrameHeader& header, int count);
    // The frames that follow one another from the header at `at` on, of its
    // rate, counted up to `most` + 1; `end` is where the last one counted
    // ends.
    int framesInARow (int64_t at, const Mp3FrameHeader& header, int most, int64_t& end);
    // Free-format headers like the one at `at` start two more frames at the
    // same spacing.
    bool freeFormatRunsOn (int64_t at, const uint8_t* header);

    juce::BufferedInputStream in_;
    std::vector<uint8_t> scan_; // bytes of the file from scanFrom_ on, looked through for candidates
    int64_t scanFrom_ = 0;
    int64_t fileSize_ = 0;
    bool readFailed_ = false;
    int64_t audioStart_ = 0;
    int64_t position_ = 0;
    int64_t declaredFrames_ = -1;
    int64_t searchBytes_ = -1; // how far the first frame is looked for (-1: the whole file)
    bool searchCut_ = false;
    int sampleRate_ = 0; // of the frames given; 0 before the first
    bool skipped_ = false;
    int freeFormatTries_ = 0;
    std::vector<int64_t> otherRateRuns_; // where the stubs of another rate passed over start
    int otherRateFrames_ = 0;            // their frames
    uint8_t tail_[32] {}; // the file's last 32 bytes
    bool tailRead_ = false;
};

// Whether the search for the first frame of the MP3 stream, made on this
// thread, stopped where the message thread stops looking without finding
// one (Mp3FrameWalk::searchCut): its frames may lie further in, where a
// search on another thread finds them. Reads no further than that search;
// the stream's position is left anywhere.
bool mp3FirstFrameLiesPastThisThreadsSearch (juce::InputStream& file);
} // namespace plinova
