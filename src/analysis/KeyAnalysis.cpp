/*
 * Estimates a musical key in three steps: measure the power of single notes block by block, fold
 * them into twelve pitch classes, and compare the normalised result with a major and a minor
 * profile at each tonic. estimateKey does the measuring and hands the chroma to
 * selectKeyFromChroma, which ranks the 24 candidates. An estimate with neither ok nor canceled set
 * means that no key was found.
 */
#include "analysis/KeyAnalysis.h"

#include "analysis/BpmAnalysis.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
const std::array<double, 12> kMajorKeyProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
const std::array<double, 12> kMinorKeyProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

juce::String keyTonicName (int32_t pitchClass)
{
    static const char* const names[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    // The second modulo brings negative input into range: -1 gives (-1 + 12) % 12 = 11, which is
    // B.
    return names[((pitchClass % 12) + 12) % 12];
}

double noteFrequencyHz (int note)
{
    // Equal temperament around note 69 at 440 Hz: note 57 is twelve semitones lower and gives 220
    // Hz.
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

double goertzelPower (const float* samples, int count, double sampleRate, double frequency,
                      const IngestAnalysisCancel& cancel, bool& canceled)
{
    if (count < 1 || sampleRate <= 0.0 || frequency <= 0.0 || frequency >= sampleRate * 0.5)
        return 0.0;
    const double coefficient = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * frequency / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < count; ++i)
    {
        // A block of 4096 samples asks at 0, 1024, 2048 and 3072, so four times per note.
        if (i % 1024 == 0 && isCancelRequested (cancel))
        {
            canceled = true;
            return 0.0;
        }
        const double s = (double) samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude taken from the last two filter states, so no complex arithmetic is needed.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double keyProfileScore (const std::array<double, 12>& chroma, const std::array<double, 12>& profile, int tonic)
{
    double weightSum = 0.0, score = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        // Rotates the profile so that the tonic gets index 0. For tonic 9 (A) and k = 0 (C) the
        // index is 3, the minor third; adding 12 keeps it from going negative.
        const double w = profile[(size_t) ((12 + k - tonic) % 12)];
        weightSum += w;
        score += w * chroma[(size_t) k];
    }
    // The major weights add up to 41.79 and the minor ones to 44.51; without this division minor
    // keys would score higher merely for their larger sum.
    return weightSum > 0.0 ? score / weightSum : 0.0;
}

KeyEstimate estimateKey (const std::vector<float>& samples, double sampleRate, const IngestAnalysisCancel& cancel)
{
    KeyEstimate result;
    if (isCancelRequested (cancel))
    {
        result.canceled = true;
        return result;
    }
    constexpr size_t blockSize = 4096;
    // The negated comparison also turns away a NaN sample rate.
    if (samples.empty() || ! (sampleRate > 0.0) || samples.size() < blockSize)
        return result;

    std::array<double, 12> chroma {};
    // Samples after the last whole block are ignored: of 10000 samples, two blocks use 8192.
    for (size_t start = 0; start + blockSize <= samples.size(); start += blockSize)
    {
        if (isCancelRequested (cancel))
        {
            result.canceled = true;
            return result;
        }
        // Four whole octaves starting at a C, so each pitch class collects exactly four notes per
        // block and note % 12 is 0 for C.
        for (int note = 36; note <= 83; ++note)
        {
            const double frequency = noteFrequencyHz (note);
            double energy = 0.0;
            // Notes at or above half the sample rate add nothing. At 1000 Hz, note 71 (about 494
            // Hz) still counts and note 72 (about 523 Hz) does not.
            if (frequency > 0.0 && frequency < sampleRate * 0.5)
            {
                bool canceled = false;
                energy = goertzelPower (samples.data() + start, (int) blockSize, sampleRate, frequency, cancel, canceled);
                if (canceled)
                {
                    result.canceled = true;
                    return result;
                }
            }
            chroma[(size_t) (note % 12)] += energy;
        }
    }
    double sum = 0.0;
    for (const double c : chroma)
        sum += c;
    // Silence ends here without a key, which also keeps the division below away from a sum of
    // zero.
    if (sum <= 1e-9)
        return result;
    for (auto& c : chroma)
        c /= sum;

    return selectKeyFromChroma (chroma, cancel);
}

KeyEstimate selectKeyFromChroma (const std::array<double, 12>& chroma, const IngestAnalysisCancel& cancel)
{
    KeyEstimate result;
    // Starting below zero lets the first real score win. NaN scores fail both comparisons in
    // offer, so best stays at -1 and no key is reported.
    double best = -1.0, second = -1.0;
    int bestTonic = 0;
    bool bestMajor = true;
    auto offer = [&] (double score, int tonic, bool major)
    {
        if (score > best)
        {
            // The old best moves down to second before it is replaced; otherwise the confidence
            // would be measured against a weaker candidate.
            second = best;
            best = score;
            bestTonic = tonic;
            bestMajor = major;
        }
        else if (score > second)
        {
            second = score;
        }
    };
    for (int tonic = 0; tonic < 12; ++tonic)
    {
        if (isCancelRequested (cancel))
        {
            result.canceled = true;
            return result;
        }
        offer (keyProfileScore (chroma, kMajorKeyProfile, tonic), tonic, true);
        offer (keyProfileScore (chroma, kMinorKeyProfile, tonic), tonic, false);
    }
    if (best <= 0.0)
        return result;
    result.ok = true;
    result.tonic = bestTonic;
    result.major = bestMajor;
    // With best 0.10 and second 0.08 this gives 0.02 / 0.10 = 0.2; two equal top scores give 0.
    result.confidence = std::clamp ((best - std::max (second, 0.0)) / std::max (best, 1e-9), 0.0, 1.0);
    return result;
}

juce::String escapeJsonText (const juce::String& text)
{
    // Backslashes go first: in the other order, those added before quotes would be doubled as
    // well.
    return text.replace ("\\", "\\\\").replace ("\"", "\\\"");
}

juce::String formatKeyJson (const KeyEstimate& estimate, double analysisSeconds)
{
    const auto tonic = keyTonicName (estimate.tonic);
    const juce::String mode (estimate.major ? "major" : "minor");
    // The producer id and version are written out here and must be kept in step with
    // KeyAnalysisProducer::descriptor.
    return "{\"producer\":\"plinova.analysis.key\",\"version\":1,\"key\":\"" + escapeJsonText (tonic + " " + mode)
           + "\",\"tonic\":\"" + escapeJsonText (tonic) + "\",\"mode\":\"" + mode
           + "\",\"confidence\":" + formatFixedDecimal (estimate.confidence, 3)
           + ",\"analysis_seconds\":" + formatFixedDecimal (analysisSeconds, 2) + "}";
}
} // namespace plinova
