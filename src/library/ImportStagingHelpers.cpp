/*
 * Copies a file in chunks that can be cancelled and capped in size, and works out audio lengths in
 * milliseconds and in WAV frames. The copy overload taking a path opens the source and passes it
 * to the overload for an open source, which does the reading and writing. No state is kept between
 * calls, and failure is told through the return values alone.
 */
#include "library/ImportStagingHelpers.h"

#include "analysis/WavFileChecks.h"
#include "platform/OpenedFileInputStream.h"

#include <cmath>
#include <vector>

namespace plinova
{
bool copyFileCancellable (const juce::File& source, const juce::File& destination, const CancelToken& token,
                          int64_t byteLimit)
{
    if (token.isCanceled())
        return false;
    const auto opened = OpenedRegularFile::open (source);
    return opened.isOpen() && copyFileCancellable (opened, destination, token, byteLimit);
}

bool copyFileCancellable (const OpenedRegularFile& source, const juce::File& destination, const CancelToken& token,
                          int64_t byteLimit)
{
    if (token.isCanceled())
        return false;
    OpenedFileInputStream in (source.duplicate());
    if (! in.openedOk())
        return false;
    juce::FileOutputStream out (destination, kImportOutputBufferBytes);
    if (out.failedToOpen())
        return false;
    out.truncate();

    std::vector<char> buffer ((size_t) kImportCopyChunkBytes, 0);
    int64_t copied = 0;
    for (;;)
    {
        if (token.isCanceled())
            return false;
        int want = kImportCopyChunkBytes;
        // At the limit want becomes 0 and the loop ends as it does at the end of the source, so a
        // capped copy still returns true. A limit of 300000 gives chunks of 262144, 37856 and then
        // 0.
        if (byteLimit >= 0)
            want = (int) juce::jmin<int64_t> (want, byteLimit - copied);
        const int got = want > 0 ? in.read (buffer.data(), want) : 0;
        if (got < 0)
            return false;
        if (got == 0)
        {
            if (token.isCanceled())
                return false;
            break;
        }
        if (! out.write (buffer.data(), (size_t) got))
            return false;
        copied += got;
    }
    // Bytes still buffered can fail as late as this write, so the status is read after the flush.
    out.flush();
    return out.getStatus().wasOk();
}

bool durationMsFromFrames (int64_t frames, double rate, int32_t& msOut)
{
    msOut = 0;
    if (frames < 1 || ! std::isfinite (rate) || rate < 8000.0 || rate > 768000.0)
        return false;
    const double d = (double) frames * 1000.0 / rate;
    // The upper bound keeps the cast to int32_t below from overflowing.
    if (! std::isfinite (d) || d <= 0.0 || d > 2147483647.0)
        return false;
    msOut = (int32_t) std::llround (d);
    // Short input can round to nothing: 1 frame at 48000 Hz is about 0.02 ms, so msOut is 0 and
    // the result false.
    return msOut > 0;
}

int64_t wavExactFrameCount (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext != ".wav" && ext != ".bwf")
        return -1;
    int64_t count = 0;
    if (readExactWavFrameCount (file, reader, count) && count >= reader.lengthInSamples)
        return count;
    return 0;
}
} // namespace plinova
