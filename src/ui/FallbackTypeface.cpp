/*
 * Builds a typeface out of two fonts by deciding, character by character, which one draws.
 * FreeType reads each font's character map once at construction, and the sorted lists it yields
 * drive every later choice, while JUCE typefaces made from the same data do the measuring and
 * drawing. Layout splits text into runs per face and marks the fallback's glyph numbers with an
 * offset; the outline and edge table calls read that mark to find the face again. The lists are
 * not changed after construction, so a character gets the same face each time.
 */
#include "ui/FallbackTypeface.h"

#include "platform/OpenedRegularFile.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace plinova
{
namespace fallbackTypefaceDetail
{
// The characters a font's Unicode character map gives a real glyph (sorted);
// empty for data FreeType cannot read.
std::vector<juce::juce_wchar> mappedCharacters (const void* data, size_t size)
{
    std::vector<juce::juce_wchar> characters;
    if (data == nullptr || size == 0)
        return characters;
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return characters;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
    {
        // Without a Unicode map the codes would not be comparable with text characters, so such a
        // font counts as covering nothing.
        if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0)
        {
            FT_UInt glyphIndex = 0;
            // FreeType reports the end of the map by setting the glyph index to 0, so the index
            // and not the code ends the loop.
            for (auto code = FT_Get_First_Char (face, &glyphIndex); glyphIndex != 0;
                 code = FT_Get_Next_Char (face, code, &glyphIndex))
                characters.push_back ((juce::juce_wchar) code);
        }
        // The face reads straight from the caller's buffer and belongs to the library, so it goes
        // first; after that the buffer is no longer needed here.
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);
    std::sort (characters.begin(), characters.end());
    return characters;
}

// Binary search, so the list must be in ascending order, as mappedCharacters leaves it.
bool containsCharacter (const std::vector<juce::juce_wchar>& sorted, juce::juce_wchar character)
{
    return std::binary_search (sorted.begin(), sorted.end(), character);
}

juce::Typeface::Ptr typefaceFor (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data, size);
}
} // namespace fallbackTypefaceDetail

FallbackTypeface::FallbackTypeface (const void* primaryFontData, size_t primaryFontSize,
                                    const juce::MemoryBlock& fallbackFontData)
    : FallbackTypeface (fallbackTypefaceDetail::typefaceFor (primaryFontData, primaryFontSize),
                        fallbackTypefaceDetail::mappedCharacters (primaryFontData, primaryFontSize),
                        fallbackTypefaceDetail::typefaceFor (fallbackFontData.getData(), fallbackFontData.getSize()),
                        fallbackTypefaceDetail::mappedCharacters (fallbackFontData.getData(), fallbackFontData.getSize()))
{
}

// The base class is initialised before the members, so the name and style are read before
// primaryFace is moved from. primaryFace must not be null.
FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr primaryFace, std::vector<juce::juce_wchar> primaryChars,
                                    juce::Typeface::Ptr fallbackFace, std::vector<juce::juce_wchar> fallbackChars)
    : juce::Typeface (primaryFace->getName(), primaryFace->getStyle()),
      primary (std::move (primaryFace)),
      fallback (std::move (fallbackFace)),
      primaryCharacters (std::move (primaryChars)),
      fallbackCharacters (std::move (fallbackChars))
{
    // Keeps the rule that usesFallbackFor is true only when there is a fallback face, which
    // getGlyphPositions relies on when it calls it unchecked.
    if (fallback == nullptr)
        fallbackCharacters.clear();
}

juce::Typeface::Ptr FallbackTypeface::create (const void* primaryFontData, size_t primaryFontSize,
                                              const juce::File& fallbackFont)
{
    // A font file of the system; the largest (a whole CJK collection) are
    // a few tens of megabytes.
    constexpr juce::int64 fontMaxBytes = 256 * 1024 * 1024;
    juce::MemoryBlock fallbackData;
    juce::String unreadable;
    // A file that reads but maps no characters could never draw anything, so it is treated like an
    // unreadable one.
    if (! readWholeRegularFile (fallbackFont, fontMaxBytes, fallbackData, unreadable)
        || fallbackTypefaceDetail::mappedCharacters (fallbackData.getData(), fallbackData.getSize()).empty())
        return juce::Typeface::createSystemTypefaceFor (primaryFontData, primaryFontSize);
    return new FallbackTypeface (primaryFontData, primaryFontSize, fallbackData);
}

bool FallbackTypeface::primaryHasCharacter (juce::juce_wchar character) const
{
    return fallbackTypefaceDetail::containsCharacter (primaryCharacters, character);
}

bool FallbackTypeface::usesFallbackFor (juce::juce_wchar character) const
{
    // Controls and spaces stay with the primary face even when it maps none.
    return character > 0x20 && ! primaryHasCharacter (character)
        && fallbackTypefaceDetail::containsCharacter (fallbackCharacters, character);
}

// Taken from the primary alone, so line height stays the same when a text mixes in fallback
// characters.
float FallbackTypeface::getAscent() const { return primary->getAscent(); }
float FallbackTypeface::getDescent() const { return primary->getDescent(); }
float FallbackTypeface::getHeightToPointsFactor() const { return primary->getHeightToPointsFactor(); }
bool FallbackTypeface::isHinted() const { return primary->isHinted(); }

// The last offset is the end of the last glyph, hence the width across both faces.
float FallbackTypeface::getStringWidth (const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    getGlyphPositions (text, glyphs, offsets);
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
}

// Runs of characters one face draws go to that face whole, so its kerning
// within the run stays.
void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs,
                                          juce::Array<float>& xOffsets)
{
    // One offset more than glyphs: a leading 0, then the right edge of each glyph. Runs with
    // offsets 0, 0.5, 1.1 and 0, 0.8 give 0, 0.5, 1.1, 1.9. Results are appended, so the arrays
    // should come in empty.
    xOffsets.add (0.0f);
    float x = 0.0f;
    auto t = text.getCharPointer();
    while (! t.isEmpty())
    {
        const bool useFallback = usesFallbackFor (*t);
        const auto runStart = t;
        // The first character always matches its own choice, so each run holds at least one
        // character and the outer loop advances. "A→B" makes three runs if only the fallback has
        // the arrow.
        while (! t.isEmpty() && usesFallbackFor (*t) == useFallback)
            ++t;
        const juce::String run (runStart, t);

        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        (useFallback ? fallback : primary)->getGlyphPositions (run, runGlyphs, runOffsets);
        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            // Fallback glyph 7 becomes 0x40000007, which getOutlineForGlyph and
            // getEdgeTableForGlyph turn back into 7.
            glyphs.add (useFallback ? runGlyphs[i] + fallbackGlyphBase : runGlyphs[i]);
            xOffsets.add (x + runOffsets[i + 1]);
        }
        // The entry after the last glyph is the run's full width, where the next run starts; a
        // face that returned no such entry leaves x as it was.
        if (runOffsets.size() > runGlyphs.size())
            x += runOffsets[runGlyphs.size()];
    }
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if (glyphNumber >= fallbackGlyphBase && fallback != nullptr)
        return fallback->getOutlineForGlyph (glyphNumber - fallbackGlyphBase, path);
    return primary->getOutlineForGlyph (glyphNumber, path);
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                                         float fontHeight)
{
    // The same split as for outlines; transform and height pass unchanged, so both faces are drawn
    // at one scale.
    if (glyphNumber >= fallbackGlyphBase && fallback != nullptr)
        return fallback->getEdgeTableForGlyph (glyphNumber - fallbackGlyphBase, transform, fontHeight);
    return primary->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}
} // namespace plinova
