#pragma once

#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "model/SQLiteDatabase.h"
#include "residency/PlannerRuntime.h"
#include "residency/ReadinessBadge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace plinova::test
{
// A media library holding one READY asset "a1": two seconds of stereo sine
// at 44100 Hz.
struct RuntimeFixture
{
    TempFolder folder;
    juce::File database = folder.file ("media.db");
    juce::File audio = folder.file ("a1.wav");
    int audioFrames;

    RuntimeFixture (int frames = 88200) : audioFrames (frames)
    {
        EXPECT_TRUE (writeWav (audio, makeSine (2, frames, 44100.0, 440.0, 0.5f), 44100.0));
        SQLiteDatabase db;
        EXPECT_TRUE (db.open (database));
        EXPECT_TRUE (db.exec ("CREATE TABLE cue_meta (media_key TEXT PRIMARY KEY, media_asset_id TEXT, status INTEGER, "
                              "meta_version INTEGER, src_frames INTEGER, src_rate REAL, channels INTEGER, lufs REAL, "
                              "auto_trim_start INTEGER, auto_trim_end INTEGER, seek_safe INTEGER);"
                              "INSERT INTO cue_meta VALUES ('asset:a1', 'a1', 1, 2, "
                              + juce::String (frames) + ", 44100.0, 2, -14.0, 0, 0, 1);"));
        db.close();
    }

    std::unique_ptr<PlannerRuntime> makeRuntime (double rate = 48000.0)
    {
        return std::make_unique<PlannerRuntime> (database, 536870912ull, 120.0, rate);
    }

    // Cart 1 of Set "set-A" (bank "bank-1", slot 0) over the whole file,
    // registered and planned in the active tier of a runtime that streams
    // it (its cues are longer than the runtime decodes whole); true once
    // its stream is armed.
    bool armStreamedCue (PlannerRuntime& runtime)
    {
        const auto lengthMs = (int32_t) ((int64_t) audioFrames * 1000 / 44100);
        if (! runtime.registerMediaFile ("a1", audio) || ! runtime.upsertCue (1, "set-A", "bank-1", 0, "a1", 0, lengthMs, 44100.0, false)
            || ! runtime.startPlanner())
            return false;
        runtime.setTopology ({ 1 }, {}, {}, {}, true);
        return pollUntil ([&] { return runtime.readinessOf (1) == ReadinessBadge::StreamArmed; });
    }

    // Registers cart 7 of Set "set-A" (bank "bank-1", slot 0) and plans it.
    bool registerCart (PlannerRuntime& runtime, const juce::String& setId = "set-A", int32_t cartId = 7)
    {
        return runtime.registerMediaFile ("a1", audio)
            && runtime.upsertCue (cartId, setId, "bank-1", 0, "a1", 0, 2000, 44100.0, false);
    }
};
} // namespace plinova::test
