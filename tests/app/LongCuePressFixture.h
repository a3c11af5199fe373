#pragma once

// The whole program on the clocked virtual device, for presses on long cues:
// renders only as fast as the cue streams are filled, holds whole decodes or
// reads as a busy machine or a hung share would, and tells which blocks of
// the capture sound.

#include "CartwallTestFixture.h"

#include "common/LogWait.h"
#include "residency/CueDecoder.h"
#include "residency/PreloadWorker.h"
#include "residency/TailStreamer.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace plinova
{
class LongCuePress : public CartwallPlayback
{
protected:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 256;
    // Looked at from the press: the head (two seconds) and as long again of
    // the stream.
    static constexpr int kWatchedSeconds = 5;

    void TearDown() override
    {
        main->preloadWorker().setFullDecodeGate ({});
        held = false;
        shareHangs = false;
        CartwallPlayback::TearDown();
    }

    void setHotStart (bool enabled)
    {
        auto policy = main->hotStart().policy();
        policy.enabled = enabled;
        main->hotStart().setPolicy (policy);
    }

    // Every whole decode of the program waits in the decoder itself while
    // `held` is set. One asked for on the message thread is noted (and not
    // held, or the test would hang there): a press that decoded its cue whole
    // would hold the clicks, keys and MIDI of a real show as long.
    void holdWholeDecodesInTheDecoder()
    {
        held = true;
        main->sampleCache().setFullDecoder ([this] (juce::AudioFormatManager& formats, const juce::File& file, double rate) {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                decodedOnMessageThread = true;
            else
                while (held.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return decodeFullBuffer (formats, file, rate);
        });
    }

    // Lets the held decodes go and waits for the cart's full buffer and its
    // hand-off. The hand-off is posted once the message thread knows both the
    // buffer and the head's voice; the voice is noted on a timer tick, which
    // may come after the buffer.
    void letTheFullBufferCome (const Cart& cart)
    {
        held = false;
        const auto handoff = "[hotstart] full buffer ready, handoff posted cartId=" + juce::String (cart.id);
        ASSERT_TRUE (test::logSays (
            test::logOf (*logs),
            [&] (const juce::String& text) {
                return main->sampleCache().findFull (cart.id) != nullptr && test::linesStartingWith (text, handoff) > 0;
            },
            "\"" + handoff + "\" with the full buffer in the cache"));
        EXPECT_EQ (logs->linesStartingWith (handoff).size(), 1u);
        // The crossfade (15 ms) is over within a few blocks; the voice then
        // lets go of its stream, which the streamer frees.
        renderInStep (8);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->tailStreamer().openCount() == 0; }))
            << logs->lines().joinIntoString ("\n");
    }

    // Full decodes wait while `held` is set: a machine too busy to decode a
    // pressed cue before its head is played.
    void holdFullDecodes()
    {
        held = true;
        main->preloadWorker().setFullDecodeGate ([this] { return ! held.load(); });
    }

    // Every read of `file` hangs while shareHangs is set, as on a network
    // share that stopped answering.
    void hangReadsOf (const juce::File& file)
    {
        shareHangs = true;
        main->tailStreamer().setReadHook ([this, file] (const juce::File& read) {
            if (read != file)
                return;
            ++hungReads;
            while (shareHangs.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    }

    // One block, once every stream in use (only those of `only`, when
    // given) holds it: the clocked device plays no faster than the streams
    // are filled, however slow the machine.
    void renderInStep (int blocks, const juce::File& only = {})
    {
        for (int b = 0; b < blocks; ++b)
        {
            ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->tailStreamer().isCaughtUp (kBlock, only); }));
            render (1);
        }
    }

    // Starts capturing afresh, presses, then plays the watched stretch.
    void pressAndWatch (const std::function<void()>& press, const juce::File& only = {})
    {
        type->getCapture (deviceName)->clear();
        press();
        renderInStep (kWatchedSeconds * kRate / kBlock, only);
    }

    // The first and the last block in the capture that sound, and the
    // blocks between the first and `seconds` in that are silent.
    struct Heard
    {
        int firstBlock = -1;
        int lastBlock = -1;
        std::vector<int> silentBlocks;
    };
    Heard heard (int seconds)
    {
        Heard h;
        const auto captured = type->getCapture (deviceName)->read();
        const int blocks = std::min (captured.getNumSamples(), seconds * kRate) / kBlock;
        for (int b = 0; b < blocks; ++b)
        {
            const bool sounds = captured.getRMSLevel (0, b * kBlock, kBlock) > 0.01f;
            if (sounds)
                h.lastBlock = b;
            if (h.firstBlock < 0 && sounds)
                h.firstBlock = b;
            else if (h.firstBlock >= 0 && ! sounds)
                h.silentBlocks.push_back (b);
        }
        return h;
    }

    // The watched stretch from the press: the cue sounds within a few
    // blocks and without a silent block after that, and still plays.
    void expectHeardAtOnceAndWithoutAGap (const Cart& cart)
    {
        const auto h = heard (kWatchedSeconds);
        EXPECT_GE (h.firstBlock, 0) << logs->lines().joinIntoString ("\n");
        EXPECT_LE (h.firstBlock, 3) << "blocks from the press to the first sound";
        EXPECT_TRUE (h.silentBlocks.empty()) << "silent blocks: " << blocksText (h.silentBlocks);
        EXPECT_TRUE (playing (cart));
    }

    static juce::String blocksText (const std::vector<int>& blocks)
    {
        juce::StringArray texts;
        for (size_t i = 0; i < std::min<size_t> (blocks.size(), 12); ++i)
            texts.add (juce::String (blocks[i]));
        return texts.joinIntoString (",") + (blocks.size() > 12 ? ",..." : "");
    }

    std::atomic<bool> held { false };
    std::atomic<bool> decodedOnMessageThread { false };
    std::atomic<bool> shareHangs { false };
    std::atomic<int> hungReads { 0 };
};
} // namespace plinova
