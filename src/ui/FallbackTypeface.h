#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace plinova
{
// A typeface that draws text in a primary face and every character the
// primary face has no glyph for (arrows and symbols such as "→ ⚠ ↻ ♪ ▸" in the
// embedded UI face) in a fallback face. It carries the primary face's name,
// style and metrics, so text measures as before wherever the primary face
// covers it. Glyph numbers of the fallback face are kept apart from the
// primary's by `fallbackGlyphBase`.
class FallbackTypeface final : public juce::Typeface
{
public:
    static constexpr int fallbackGlyphBase = 0x40000000;

    // Both fonts given as TrueType/OpenType file contents; a fallback that
    // cannot be read leaves the primary face drawing alone.
    FallbackTypeface (const void* primaryFontData, size_t primaryFontSize, const juce::MemoryBlock& fallbackFontData);

    // The primary face with the fallback read from a font file; the plain
    // primary face when the file is missing or unreadable.
    static juce::Typeface::Ptr create (const void* primaryFontData, size_t primaryFontSize, const juce::File& fallbackFont);

    // True when the primary face has a glyph of its own for the character.
    bool primaryHasCharacter (juce::juce_wchar character) const;
    // True when the character is drawn with the fallback face.
    bool usesFallbackFor (juce::juce_wchar character) const;

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

private:
    FallbackTypeface (juce::Typeface::Ptr primaryFace, std::vector<juce::juce_wchar> primaryChars,
                      juce::Typeface::Ptr fallbackFace, std::vector<juce::juce_wchar> fallbackChars);

    juce::Typeface::Ptr primary;
    juce::Typeface::Ptr fallback;
    std::vector<juce::juce_wchar> primaryCharacters;  // sorted
    std::vector<juce::juce_wchar> fallbackCharacters; // sorted

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FallbackTypeface)
};
} // namespace plinova
