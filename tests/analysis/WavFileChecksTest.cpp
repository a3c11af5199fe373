// The strict chunk walk and the exact frame count on hand-made bytes.

#include <gtest/gtest.h>

#include "analysis/WavFileChecks.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"

#include <string>

namespace plinova
{
namespace
{
// Builds WAVE bytes chunk by chunk.
struct WaveBytes
{
    std::string bytes;

    // Writes the 12-byte header: the id, a size of 0 and the form "WAVE". The size stays 0 until
    // fixRiffSize is called, which the RF64 cases leave out. id must have at least 4 characters.
    explicit WaveBytes (const char* id = "RIFF")
    {
        bytes.append (id, 4);
        le32 (0);
        bytes.append ("WAVE", 4);
    }

    // Low byte first, and bits above the sixteenth are dropped, so le32 and le64 can build on it:
    // le32 (48000) appends 80 BB 00 00.
    void le16 (uint32_t v) { bytes.push_back ((char) (v & 0xff)); bytes.push_back ((char) ((v >> 8) & 0xff)); }
    void le32 (uint32_t v) { le16 (v & 0xffff); le16 (v >> 16); }
    void le64 (uint64_t v) { le32 ((uint32_t) v); le32 ((uint32_t) (v >> 32)); }

    // With declared left at -1 the chunk gets its true size and, after an odd body, the pad byte
    // that RIFF asks for. A declared size of 0 or more is written as it is and no pad follows, so
    // a case can claim 800 bytes over a body of 400.
    WaveBytes& chunk (const char* id, const std::string& body, int64_t declared = -1)
    {
        bytes.append (id, 4);
        le32 ((uint32_t) (declared >= 0 ? declared : (int64_t) body.size()));
        bytes += body;
        if (body.size() % 2 == 1 && declared < 0)
            bytes.push_back (0);
        return *this;
    }

    // Returns only the body of a "fmt " chunk, for chunk() to wrap. Stereo 16-bit gives an align
    // of 4 and 192000 bytes per second, in 16 bytes. With tag 0xFFFE the body grows to 40 bytes,
    // and subFormat must then point at 16 bytes.
    static std::string fmt (int channels, int bits, uint32_t tag = 1, const uint8_t* subFormat = nullptr)
    {
        WaveBytes w;
        // Drops the RIFF header the constructor wrote, since this object is only a byte buffer.
        w.bytes.clear();
        const int align = channels * bits / 8;
        w.le16 (tag);
        w.le16 ((uint32_t) channels);
        w.le32 (48000);
        w.le32 ((uint32_t) (48000 * align));
        w.le16 ((uint32_t) align);
        w.le16 ((uint32_t) bits);
        if (tag == 0xFFFE)
        {
            w.le16 (22);
            w.le16 ((uint32_t) bits);
            w.le32 (3);
            w.bytes.append ((const char*) subFormat, 16);
        }
        return w.bytes;
    }

    // Writes the length after the first 8 bytes into offsets 4 to 7. It has to come after the
    // chunks it should cover: "fmt " and 400 data bytes make a 444-byte file and a size of 436,
    // and anything added later lies outside that size.
    WaveBytes& fixRiffSize()
    {
        const auto size = (uint32_t) (bytes.size() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (4 + i)] = (char) ((size >> (8 * i)) & 0xff);
        return *this;
    }

    juce::File write (test::TempFolder& temp, const char* name) const
    {
        const auto f = temp.file (name);
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    }
};

std::string zeros (size_t n) { return std::string (n, '\0'); }

TEST (WavFileChecks, StrictWalkTable)
{
    test::TempFolder temp;
    const auto fmt = WaveBytes::fmt (2, 16);
    struct Case
    {
        // Also picks the header: a name that starts with "RF64" gets that id, any other gets
        // "RIFF".
        const char* name;
        std::function<void (WaveBytes&)> build;
        const char* problem; // empty: the walk passes
    };
    // Limits are tried from both sides. One "fmt ", 8190 "junk" and one "data" chunk make 8192 and
    // pass; one more "junk" fails. Five metadata chunks of 1000000 bytes each stay under 1 MiB,
    // but their 5000000 bytes exceed the 4194304 allowed in all. The RIFF size case sets the low
    // bytes to FF 7F, which is 32767 for a file of 444 bytes. LIST bodies with zero bytes in them
    // pass an explicit length, because a plain literal would end at the first zero.
    const Case cases[] = {
        { "plain", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("data", zeros (400)).fixRiffSize(); }, "" },
        { "3 stray bytes after the last chunk", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("data", zeros (400)).fixRiffSize(); w.bytes += "abc"; }, "" },
        { "RIFF size above the file", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("data", zeros (400)).fixRiffSize(); w.bytes[4] = (char) 0xff; w.bytes[5] = (char) 0x7f; }, "its RIFF size runs past the end of the file" },
        { "no data chunk", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).fixRiffSize(); }, "it has no \"data\" chunk" },
        { "form is not WAVE", [&] (WaveBytes& w) { w.bytes.replace (8, 4, "AVI "); w.chunk ("fmt ", fmt).chunk ("data", zeros (4)).fixRiffSize(); }, "it is not a RIFF WAVE file" },
        { "zero-length chunk", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("junk", "").chunk ("data", zeros (4)).fixRiffSize(); }, "chunk \"junk\" is empty" },
        { "8193 chunks", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt); for (int i = 0; i < 8191; ++i) w.chunk ("junk", "xx"); w.chunk ("data", zeros (4)).fixRiffSize(); }, "it has more than 8192 chunks" },
        { "8192 chunks", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt); for (int i = 0; i < 8190; ++i) w.chunk ("junk", "xx"); w.chunk ("data", zeros (4)).fixRiffSize(); }, "" },
        { "metadata chunk of 1 MiB", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("junk", zeros (1048576)).chunk ("data", zeros (4)).fixRiffSize(); }, "" },
        { "metadata chunk of 1 MiB + 1", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("junk", zeros (1048577)).chunk ("data", zeros (4)).fixRiffSize(); }, "metadata chunk \"junk\" is over 1 MiB" },
        { "metadata over 4 MiB in all", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt); for (int i = 0; i < 5; ++i) w.chunk ("junk", zeros (1000000)); w.chunk ("data", zeros (4)).fixRiffSize(); }, "its metadata chunks are over 4 MiB in all" },
        { "LIST of exactly 4 bytes", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("LIST", "INFO").chunk ("data", zeros (4)).fixRiffSize(); }, "" },
        { "LIST with a sub-chunk", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("LIST", std::string ("INFOINAM\x04\0\0\0abcd", 16)).chunk ("data", zeros (4)).fixRiffSize(); }, "" },
        { "LIST in LIST", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("LIST", std::string ("INFOLIST\x04\0\0\0INFO", 16)).chunk ("data", zeros (4)).fixRiffSize(); }, "a \"LIST\" chunk holds another" },
        { "empty LIST sub-chunk", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("LIST", std::string ("INFOINAM\0\0\0\0", 12)).chunk ("data", zeros (4)).fixRiffSize(); }, "\"LIST\" sub-chunk \"INAM\" is empty" },
        { "LIST sub-chunks 2 bytes short of its end", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("LIST", std::string ("INFOINAM\x04\0\0\0abcdxx", 18)).chunk ("data", zeros (4)).fixRiffSize(); }, "a \"LIST\" chunk does not end where its sub-chunks end" },
        { "RF64 with ds64 and 0xFFFFFFFF data", [&] (WaveBytes& w)
          {
              // The ds64 body in order: RIFF size, data size, frame count and an empty table, 28
              // bytes in all. The 400 data bytes are 100 frames of 4.
              WaveBytes ds;
              ds.bytes.clear();
              ds.le64 (0);
              ds.le64 (400);
              ds.le64 (100);
              ds.le32 (0);
              // 0xFFFFFFFF in the 32-bit field sends the walk to the ds64 size, 400, which matches
              // the body. The RIFF sizes in the header and in ds64 are both 0 here, and the walk
              // passes all the same.
              w.chunk ("ds64", ds.bytes).chunk ("fmt ", fmt).chunk ("data", zeros (400), 0xFFFFFFFF);
          }, "" },
        { "RF64 0xFFFFFFFF data without ds64", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("data", zeros (400), 0xFFFFFFFF); }, "its RF64 \"data\" chunk has no \"ds64\" size that fits in the file" },
        { "RIFF 0xFFFFFFFF data", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("data", zeros (400), 0xFFFFFFFF).fixRiffSize(); }, "chunk \"data\" runs past the end of the file" },
        { "chunk id of bytes that are not text", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("\x01" "ab\xff", "").chunk ("data", zeros (4)).fixRiffSize(); }, "chunk \"\\x01ab\\xFF\" is empty" },
        { "data chunk cut short", [&] (WaveBytes& w) { w.chunk ("fmt ", fmt).chunk ("data", zeros (400), 800).fixRiffSize(); }, "chunk \"data\" runs past the end of the file" },
    };
    for (const auto& c : cases)
    {
        WaveBytes w (juce::String (c.name).startsWith ("RF64") ? "RF64" : "RIFF");
        c.build (w);
        const auto file = w.write (temp, "case.wav");
        EXPECT_EQ (wavHeaderProblem (file), juce::String (c.problem)) << c.name;
        // The yes-or-no check has to agree with the text: true exactly when no problem is named.
        EXPECT_EQ (validateRiffWaveHeader (file), juce::String (c.problem).isEmpty()) << c.name;
    }

    EXPECT_FALSE (validateRiffWaveHeader (temp.file ("missing.wav")));
    const auto empty = temp.file ("empty.wav");
    empty.create();
    EXPECT_FALSE (validateRiffWaveHeader (empty));
    EXPECT_FALSE (isAnalysableAudioFile (empty));
    WaveBytes eleven;
    // One byte short of the 12-byte header.
    eleven.bytes.resize (11);
    EXPECT_FALSE (validateRiffWaveHeader (eleven.write (temp, "eleven.wav")));
    EXPECT_FALSE (isAnalysableAudioFile (juce::File ("/dev/zero")));
    const auto other = temp.file ("x.flac");
    other.replaceWithText ("not checked here");
    EXPECT_TRUE (isAnalysableAudioFile (other));

    // The reason an import refused by the check gives.
    ASSERT_TRUE (temp.file ("folder.wav").createDirectory());
    // Uses files left by the checks above, so eleven.wav must already be written. folder.wav is a
    // directory with a WAVE name. For the short file the walk's own message follows a fixed
    // prefix.
    const std::pair<juce::File, const char*> reasons[] = {
        { temp.file ("missing.wav"), "file not found" },
        { juce::File ("/dev/zero"), "not a regular file" },
        { temp.file ("folder.wav"), "not a regular file" },
        { empty, "empty file" },
        { temp.file ("eleven.wav"), "not a well-formed WAVE file: it is too short for a WAVE file" },
        { other, "" },
    };
    for (const auto& [file, reason] : reasons)
    {
        EXPECT_EQ (analysableAudioFileProblem (file), juce::String (reason)) << file.getFullPathName();
        EXPECT_EQ (isAnalysableAudioFile (file), juce::String (reason).isEmpty()) << file.getFullPathName();
    }
}

TEST (WavFileChecks, ExactFrameCount)
{
    test::TempFolder temp;
    auto formats = makeProgramAudioFormatManager();
    // The reader comes from a good file of the same layout.
    const auto readerFor = [&] (const std::string& fmt)
    {
        // 1024 data bytes are 256 frames of 16-bit stereo or 128 of 32-bit stereo. Neither equals
        // a count expected below, so a result taken from the reader's own length would fail.
        WaveBytes good;
        good.chunk ("fmt ", fmt).chunk ("data", zeros (1024)).fixRiffSize();
        const auto f = good.write (temp, "layout.wav");
        return std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (f));
    };
    const auto stereo16 = WaveBytes::fmt (2, 16);
    const auto reader = readerFor (stereo16);
    ASSERT_NE (reader, nullptr);

    // Starts at a value no count can have, so a call that leaves it alone is noticed.
    int64_t frames = -1;
    WaveBytes whole;
    whole.chunk ("fmt ", stereo16).chunk ("data", zeros (1000)).fixRiffSize();
    EXPECT_TRUE (readExactWavFrameCount (whole.write (temp, "a.wav"), *reader, frames));
    EXPECT_EQ (frames, 250);

    // 1001 bytes are 250 frames of 4 bytes and one byte over. No exact count exists, so the call
    // answers false and sets frames back from 250 to 0.
    WaveBytes odd;
    odd.chunk ("fmt ", stereo16).chunk ("data", zeros (1001)).fixRiffSize();
    EXPECT_FALSE (readExactWavFrameCount (odd.write (temp, "b.wav"), *reader, frames));
    EXPECT_EQ (frames, 0);

    // The same bytes, refused because of the file name's extension.
    EXPECT_FALSE (readExactWavFrameCount (whole.write (temp, "a.aiff"), *reader, frames));

    // Extensible float counts; another sub-format does not.
    const uint8_t floatGuid[16] = { 0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    const uint8_t otherGuid[16] = { 0x55, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    const auto floatFmt = WaveBytes::fmt (2, 32, 0xFFFE, floatGuid);
    const auto floatReader = readerFor (floatFmt);
    ASSERT_NE (floatReader, nullptr);
    WaveBytes ext;
    // Stereo 32-bit frames take 8 bytes, so 800 bytes are 100 frames.
    ext.chunk ("fmt ", floatFmt).chunk ("data", zeros (800)).fixRiffSize();
    EXPECT_TRUE (countWavDataFrames (ext.write (temp, "e.wav"), *floatReader, frames));
    EXPECT_EQ (frames, 100);
    WaveBytes extOther;
    extOther.chunk ("fmt ", WaveBytes::fmt (2, 32, 0xFFFE, otherGuid)).chunk ("data", zeros (800)).fixRiffSize();
    EXPECT_FALSE (countWavDataFrames (extOther.write (temp, "f.wav"), *floatReader, frames));

    // The reader's channels must match the fmt chunk.
    WaveBytes mono;
    // As mono these are 500 whole frames of 2 bytes, so the refusal does not come from a
    // remainder.
    mono.chunk ("fmt ", WaveBytes::fmt (1, 16)).chunk ("data", zeros (1000)).fixRiffSize();
    EXPECT_FALSE (countWavDataFrames (mono.write (temp, "m.wav"), *reader, frames));
}
} // namespace
} // namespace plinova
