/*
 * Drives the MIDI settings page, with its tabs, binding rows and input tiles, against bindings
 * kept in memory, and checks the text form of those bindings. The page reaches the list through
 * the closures that access() returns. A learn leaves a callback there, and controller() plays the
 * part of the hardware by storing a binding and firing that callback. The closures point back at
 * the FakeBindings object, so it has to be declared before the page. The learn test also draws the
 * page to PNG files, whose content is not checked.
 */
#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/MidiPage.h"
#include "ui/ThemeApplication.h"

#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Bindings kept in a list, as the program keeps them, with a pending learn.
struct FakeBindings
{
    std::vector<CcBinding> bindings;
    // None means that no learn is pending.
    CcAction learning = CcAction::None;
    std::function<void (CcBinding)> learnCallback;

    CcBindingsAccess access (bool deck)
    {
        CcBindingsAccess a;
        a.getBinding = [this] (CcAction action)
        {
            for (const auto& b : bindings)
                if (b.action == action)
                    return b;
            // An action without a binding still gets an answer, with controller and note both at
            // -1.
            return CcBinding { action, 0, -1, -1 };
        };
        a.clearBinding = [this] (CcAction action) { std::erase_if (bindings, [action] (auto& b) { return b.action == action; }); };
        a.beginLearn = [this] (CcAction action, std::function<void (CcBinding)> cb)
        {
            // One learn is pending at a time: a new one replaces the action and callback of the
            // last.
            learning = action;
            learnCallback = std::move (cb);
        };
        a.cancelLearn = [this]
        {
            learning = CcAction::None;
            learnCallback = nullptr;
        };
        a.deckAvailable = deck;
        return a;
    }

    // Stands for a controller move arriving from a device. Call it while a learn is pending, since
    // the binding is stored under the action in learning.
    void controller (int channel, int cc)
    {
        const CcBinding b { learning, channel, cc, -1 };
        bindings.push_back (b);
        // The binding is stored and the learn ended before the callback runs. A row that reads
        // back through getBinding then sees the new binding, and a learn started inside the
        // callback is not wiped.
        learning = CcAction::None;
        auto cb = std::move (learnCallback);
        if (cb)
            cb (b);
    }
};
} // namespace

using MidiPageTest = test::UiFixture;

TEST_F (MidiPageTest, TabsRowsAndInputTiles)
{
    juce::AudioDeviceManager devices;
    FakeBindings fake;
    {
        // The inner block ends this page before a second one is made on the same fake.
        MidiPage page (devices, fake.access (false));
        EXPECT_EQ (page.tabs().getTabNames(), juce::StringArray ({ "Inputs", "Transport", "Banks" }));
        EXPECT_EQ (page.bindingRows().size(), 14u);
        EXPECT_EQ (page.bindingRows()[7]->name(), "Bank 2");

        // At least four tiles; placeholders fill up to four and ignore clicks.
        const auto inputs = juce::MidiInput::getAvailableDevices().size();
        ASSERT_EQ (page.deviceTiles().size(), std::max<size_t> (4, (size_t) inputs));
        // On a machine with four or more real inputs there are no placeholders, and this loop does
        // not run.
        for (size_t i = (size_t) inputs; i < page.deviceTiles().size(); ++i)
        {
            auto& tile = *page.deviceTiles()[i];
            EXPECT_EQ (tile.deviceName(), "No Device");
            EXPECT_TRUE (tile.isPlaceholder());
            tile.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &tile, &tile,
                              juce::Time(), {}, juce::Time(), 1, false });
            EXPECT_FALSE (tile.isActive());
        }
    }
    MidiPage withDeck (devices, fake.access (true));
    EXPECT_EQ (withDeck.tabs().getTabNames().size(), 4);
    // The deck adds one tab and 19 - 14 = 5 rows.
    EXPECT_EQ (withDeck.bindingRows().size(), 19u);
}

TEST_F (MidiPageTest, LearnMasterVolumeFromAController)
{
    juce::AudioDeviceManager devices;
    FakeBindings fake;
    MidiPage page (devices, fake.access (true));
    auto& master = *page.bindingRows()[0];
    ASSERT_EQ (master.action(), CcAction::MasterVolume);
    master.toggleLearn();
    EXPECT_EQ (page.hintText(), "Move a knob or fader to bind Master volume (this row reads a CC; a button won't bind it).");
    EXPECT_EQ (master.tile().subCaption(), "listening");
    EXPECT_EQ (master.tile().learnButton().getButtonText(), "Cancel");

    // Channel 1, controller 7. The row learns of it through the callback it gave to beginLearn, so
    // its captions must change without a refresh from the test.
    fake.controller (1, 7);
    EXPECT_FALSE (master.isLearning());
    EXPECT_EQ (master.tile().mainCaption(), "CC7");
    EXPECT_EQ (master.tile().subCaption(), "ch 1");
    // The fields are action, channel, controller and note; -1 says that no note is bound.
    EXPECT_EQ (serialiseMidiBindings (fake.bindings), "1,1,7,-1;");

    // Learning a bank select, then Clear: ends the learn and the binding.
    auto& bank2 = *page.bindingRows()[7];
    bank2.toggleLearn();
    EXPECT_EQ (page.hintText(), "Press a button or move a control to bind Select bank 2.");
    // Clearing during a learn has to cancel the learn too, or the next control moved would bind
    // bank 2 after all.
    bank2.tile().onClear();
    EXPECT_EQ (fake.learning, CcAction::None);
    EXPECT_EQ (bank2.tile().subCaption(), "not set");

    // Screens of the page in two themes.
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("cue-editor");
    folder.createDirectory();
    page.setSize (720, 520);
    for (const auto* theme : { &defaultDarkTheme(), &lightTheme() })
    {
        useTheme (*theme);
        applyThemeRecursively (page);
        // The page has four tabs because it was made with the deck; two themes make eight
        // pictures.
        for (int tab = 0; tab < 4; ++tab)
        {
            page.selectTab (tab);
            juce::FileOutputStream out (folder.getChildFile ("midi-" + theme->id.fromLastOccurrenceOf (".", false, false) + "-tab"
                                                             + juce::String (tab) + ".png"));
            // A FileOutputStream opens an existing file at its end. Without the rewind and
            // truncate, a second run would put its PNG behind the old one.
            out.setPosition (0);
            out.truncate();
            // The page sits on the settings window's background.
            juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true);
            {
                // The block ends the Graphics, and with it the drawing, before the image is
                // encoded.
                juce::Graphics g (image);
                g.fillAll (paletteColour (ThemeRole::dialogBackground));
                page.paintEntireComponent (g, true);
            }
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
}

TEST (MidiBindingText, ParseAndWrite)
{
    struct Case
    {
        const char* text;
        const char* written;
    };
    // Each text is parsed and written again, so the second column is the normal form. Three fields
    // are enough, and a missing note becomes -1. In the last row the spaces, the x after the 2 and
    // the fifth field all disappear.
    const Case cases[] = {
        { "1,0,7,-1;3,10,-1,36;", "1,0,7,-1;3,10,-1,36;" },
        { "1,0,7,36;", "1,0,7,-1;" },            // a continuous action has no note
        { "2,1,5,40;", "2,1,5,-1;" },            // a controller drops the note
        { "2,1,5;2,1,6;", "2,1,5,-1;" },         // the first entry of an action wins
        { "0,1,5;;x;4,1,-1,-1;", "" },           // no action, too few fields, nothing bound
        { " 3 ,2x,-1,36,9;", "3,2,-1,36;" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (serialiseMidiBindings (parseMidiBindings (c.text)), c.written) << c.text;

    EXPECT_EQ (midiNoteName (60), "C3");
    EXPECT_EQ (midiNoteName (0), "C-2");
    EXPECT_EQ (midiNoteName (127), "G8");
    // A value without a name gives "?", so callers always get printable text here.
    EXPECT_STREQ (ccActionName ((CcAction) 20), "?");
    EXPECT_EQ (splitNumpadKeyName ("Numpad 5").first, "5");
    EXPECT_EQ (splitNumpadKeyName ("Numpad 5").second, "NUM PAD");
}
