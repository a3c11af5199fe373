/*
 * Checks how the file texts of a bank's buttons are turned into files on disk, and which distinct
 * files are then taken as sources for staging. Resolution sorts the buttons into resolved,
 * ambiguous, missing and unsupported. It looks at the recorded absolute path or at the place
 * beside the bank, and falls back to the bare file name in an index of the search folders. The
 * lookups run on a temporary tree of touched files, since names and places decide the result; the
 * choice of sources is tested on paths alone.
 */
#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "packages/RurStingerMediaResolution.h"
#include "platform/PathKey.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace plinova;

namespace
{
RurStingerButton mediaButton (int32_t number, const juce::String& fileText)
{
    RurStingerButton b;
    b.number = number;
    b.fileText = fileText;
    // An absolute text fills both fields; a relative one leaves fileReference at its default.
    if (isRurAbsolutePathText (fileText))
        b.fileReference = fileText;
    b.caption = fileStemFromAnyPath (fileText);
    return b;
}

std::vector<int32_t> numbersIn (const std::vector<RurStingerButton>& list)
{
    std::vector<int32_t> n;
    for (const auto& b : list)
        n.push_back (b.number);
    return n;
}

juce::String keyOfFile (const juce::File& f) { return canonicalisePathKey (f.getFullPathName()); }
} // namespace

TEST (RurStingerMediaResolution, FindsAudioByRecordedPathBesideTheBankAndByName)
{
    test::TempFolder tmp;
    const auto stg = tmp.file ("Banks/morning.stg");
    test::touch (stg);
    test::touch (tmp.file ("Audio/jingle.wav"));
    test::touch (tmp.file ("Banks/beside.mp3"));
    test::touch (tmp.file ("Banks/clip.wma"));
    test::touch (tmp.file ("Search/deep/bed.flac"));
    test::touch (tmp.file ("Search/one/intro.wav"));
    test::touch (tmp.file ("Search/two/INTRO.WAV"));
    test::touch (tmp.file ("Search/Jingles/sting.ogg"));
    const auto absolute = tmp.file ("Elsewhere/abs.wav");
    test::touch (absolute);

    RurStingerBankFile bank;
    bank.ok = true;
    bank.buttons = {
        mediaButton (0, "..\\Audio\\jingle.wav"),             // beside the bank, Windows separators
        mediaButton (1, "beside.mp3"),                        // beside the bank
        mediaButton (2, absolute.getFullPathName()),          // recorded absolute path
        mediaButton (3, "C:\\Old PC\\Beds\\BED.flac"),        // drive letter: by name only
        mediaButton (4, "D:\\x\\intro.wav"),                  // two files of that name
        mediaButton (5, "clip.wma"),                          // exists, but not importable
        mediaButton (6, "noext"),
        mediaButton (7, "/gone/away/nowhere.wav"),            // neither there nor in the index
        mediaButton (8, "/gone/away/sting.ogg"),              // recorded path gone: by name
        mediaButton (9, "sub\\"),
    };

    // No search folder: only the file system paths count.
    const auto first = resolveRurStingerMedia (bank, stg, {}, true, {});
    EXPECT_EQ (first.resolved.size(), 3u);
    EXPECT_EQ (numbersIn (first.missing), (std::vector<int32_t> { 3, 4, 7, 8 }));
    // The name decides here: 5 is unsupported although clip.wma lies beside the bank, 6 has no
    // extension, and 9 ends in a separator and so has no file name.
    EXPECT_EQ (numbersIn (first.unsupported), (std::vector<int32_t> { 5, 6, 9 }));
    EXPECT_TRUE (first.ambiguous.empty());

    const auto r = resolveRurStingerMedia (bank, stg, { tmp.file ("Search") }, true, {});
    ASSERT_EQ (r.resolved.size(), 5u);
    const std::vector<std::pair<int32_t, juce::File>> expected {
        { 0, tmp.file ("Audio/jingle.wav") }, { 1, tmp.file ("Banks/beside.mp3") }, { 2, absolute },
        { 3, tmp.file ("Search/deep/bed.flac") }, { 8, tmp.file ("Search/Jingles/sting.ogg") },
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (r.resolved[i].button.number, expected[i].first);
        EXPECT_EQ (r.resolved[i].file, expected[i].second) << r.resolved[i].file.getFullPathName();
    }
    // Names are compared without regard to case, so intro.wav and INTRO.WAV are two candidates for
    // button 4, and it is reported rather than given one of them. BED.flac finds bed.flac by the
    // same rule.
    EXPECT_EQ (numbersIn (r.ambiguous), (std::vector<int32_t> { 4 }));
    EXPECT_EQ (numbersIn (r.missing), (std::vector<int32_t> { 7 }));
    EXPECT_EQ (numbersIn (r.unsupported), (std::vector<int32_t> { 5, 6, 9 }));

    // Not recursive: only files directly in the search folder.
    const auto flat = resolveRurStingerMedia (bank, stg, { tmp.file ("Search") }, false, {});
    // The files that 3, 4 and 8 could find by name lie one level or more below the search folder,
    // so the result equals the one without a search folder.
    EXPECT_EQ (numbersIn (flat.missing), (std::vector<int32_t> { 3, 4, 7, 8 }));

    // A folder and one of its sub-folders list the sub-folder's files twice.
    const auto nested = resolveRurStingerMedia (bank, stg, { tmp.file ("Search"), tmp.file ("Search/Jingles") }, true, {});
    // sting.ogg is indexed once through Search and once through Search/Jingles, and two entries
    // make button 8 ambiguous even though they are the same file. bed.flac is listed once and does
    // not become ambiguous.
    EXPECT_EQ (numbersIn (nested.ambiguous), (std::vector<int32_t> { 4, 8 }));
}

// A relative file text is looked for below the bank's folder, or below the
// folders its leading ".." pieces climb to; never where juce::File would put
// a leading "~" (the home folder).
TEST (RurStingerMediaResolution, RelativeFileTextsStayBesideTheBank)
{
    test::TempFolder tmp;
    const auto stg = tmp.file ("Shows/Banks/morning.stg");
    test::touch (stg);
    test::touch (tmp.file ("home/jingle.wav"));
    test::touch (tmp.file ("home/Music/bed.wav"));
    test::touch (tmp.file ("Shows/Banks/sub/~/tilde.wav"));
    test::touch (tmp.file ("Library/up.wav"));
    test::touch (tmp.file ("Shows/Banks/here.wav"));
    const test::ScopedHome home (tmp.file ("home"));
    // Makes sure that juce::File does expand "~" to a folder holding the file. Without that, a
    // lookup through the home folder would also end as missing, and the check on buttons 0 and 1
    // would prove nothing.
    ASSERT_TRUE (juce::File ("~/jingle.wav").existsAsFile());

    RurStingerBankFile bank;
    bank.ok = true;
    bank.buttons = {
        mediaButton (0, "~/jingle.wav"),
        mediaButton (1, "~\\Music\\bed.wav"),
        mediaButton (2, "..\\..\\Library\\up.wav"),
        mediaButton (3, ".\\here.wav"),
        mediaButton (4, "sub\\~\\tilde.wav"), // "~" inside a path is only a name
    };
    const auto r = resolveRurStingerMedia (bank, stg, {}, true, {});
    EXPECT_EQ (numbersIn (r.missing), (std::vector<int32_t> { 0, 1 }));
    ASSERT_EQ (r.resolved.size(), 3u);
    // From Shows/Banks the first ".." climbs to Shows and the second to the temporary root, which
    // holds Library.
    EXPECT_EQ (r.resolved[0].file, tmp.file ("Library/up.wav"));
    EXPECT_EQ (r.resolved[1].file, tmp.file ("Shows/Banks/here.wav"));
    EXPECT_EQ (r.resolved[2].file, tmp.file ("Shows/Banks/sub/~/tilde.wav"));
}

TEST (RurStingerMediaResolution, IndexEndsOnALinkLoopAndOnCancel)
{
    test::TempFolder tmp;
    const auto root = tmp.file ("Search");
    for (int i = 0; i < 5; ++i)
        test::touch (root.getChildFile ("d" + juce::String (i) + "/f" + juce::String (i) + ".wav"));
    // The link d0/back leads to the search root again, so a walk that simply followed it would
    // list the same files more than once.
    ASSERT_EQ (symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("d0/back").getFullPathName().toRawUTF8()), 0);

    // The folder that does not exist adds no entry and does not stop the walk.
    const auto index = indexMediaFolderByFileName ({ root, tmp.file ("not-there") }, true, {});
    EXPECT_EQ (index.numberOfNames(), 5u);
    EXPECT_EQ (index.numberOfFiles(), 5u);
    EXPECT_EQ (index.filesNamed ("F3.WAV"), (std::vector<juce::File> { root.getChildFile ("d3/f3.wav") }));

    int polls = 0;
    // The poll comes before a file is added: two answers of false let in two files, and the third
    // answer ends the walk. A final count of 3 shows that nothing polls again after that.
    const auto partial = indexMediaFolderByFileName ({ root }, true, [&] { return ++polls > 2; });
    EXPECT_EQ (partial.numberOfFiles(), 2u);
    EXPECT_EQ (polls, 3);
}

TEST (RurStingerMediaResolution, SourcesArePlacedDistinctFilesInNumberOrder)
{
    // Button 40 has a file but no place, 5 has a place but no file, and 3 uses the same file as 1.
    // That leaves three numbers with a file and two distinct sources.
    const std::vector<RurStingerButton> buttons {
        mediaButton (40, "surplus.wav"), mediaButton (2, "b.wav"), mediaButton (1, "a.wav"),
        mediaButton (3, "a-again.wav"), mediaButton (5, "unresolved.wav"),
    };
    const auto layout = layoutRurStingerButtons (buttons);
    const juce::File a ("/media/a.wav"), b ("/media/b.wav"), s ("/media/s.wav");
    // The last path is another spelling of a.wav. keyOfFile brings both to one key, so they count
    // as one source.
    const std::vector<RurStingerResolvedMedia> resolved {
        { buttons[0], s }, { buttons[1], b }, { buttons[2], a }, { buttons[3], juce::File ("/media//a.wav/") },
    };
    auto placements = layout.placements;
    placements.push_back ({ 99, 7, 7 }); // outside the button list

    const auto sources = collectRurStageSources (buttons, placements, resolved, keyOfFile);
    // Number 2 stands before 1 in the button list, so a before b shows that the numbers set the
    // order.
    EXPECT_EQ (sources.sources, (std::vector<juce::File> { a, b }));
    EXPECT_EQ (sources.fileByNumber.size(), 3u);
    EXPECT_EQ (sources.fileByNumber.count (40), 0u);
    EXPECT_EQ (sources.fileByNumber.at (2), b);
}
