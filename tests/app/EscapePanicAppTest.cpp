// Escape is panic wherever the keyboard is in the main window and in the cue
// pad editor: a text field or a list that takes the key still ends its edit
// or drops its selection, and the playing cues and the preview stop. While a
// hotkey learn waits for its key, Escape only ends the learn. Keys go in
// through the window's peer, the way the X server's reach the program.

#include "CartwallTestFixture.h"

#include "cartwall/editor/AppearanceCuePage.h"
#include "cartwall/editor/TriggersCuePage.h"
#include "engine/PreviewPlayerService.h"
#include "library/FileListView.h"
#include "library/LibraryWidgetComponent.h"

namespace plinova
{
namespace
{
class EscapePanicApp : public CartwallPlayback
{
protected:
    // A looped cue on the wall and a library asset in the preview, both sounding.
    void startCueAndPreview()
    {
        auto& cart = addCart (0, 0, "Bed");
        cart.playback.behaviorState = SettingState::override;
        cart.playback.behaviorOverride = CartBehavior::looped;
        click (0, 0);
        render (4);
        ASSERT_TRUE (playing (cart));

        main->previewLibraryAsset (assetId, {});
        ASSERT_TRUE (test::runMessageLoopUntil ([this] {
            render (1);
            return main->engine().previewMixer().playing.load();
        }));
        ASSERT_EQ (main->previewPlayer().getState(), PreviewState::Playing);
    }

    int activeVoices()
    {
        std::vector<VoiceSnapshot> voices;
        main->engine().core().collectActiveVoices (voices);
        return (int) voices.size();
    }

    float peak (int start, int frames)
    {
        const auto captured = type->getCapture (deviceName)->read();
        frames = juce::jmin (frames, captured.getNumSamples() - start);
        return frames > 0 ? captured.getMagnitude (0, start, frames) : 0.0f;
    }

    // Escape as the X server hands it to the window that holds `focused`.
    static bool pressEscapeIn (juce::Component& focused)
    {
        auto* peer = focused.getPeer();
        return peer != nullptr && peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    void importLongAsset()
    {
        ASSERT_TRUE (test::writeWav (files.file ("long.wav"), test::makeSine (2, 48000 * 20, 48000.0, 550.0, 0.05f), 48000.0));
        assetId = main->mediaLibrary().importFile (files.file ("long.wav"), {});
        ASSERT_TRUE (assetId.isNotEmpty()) << main->mediaLibrary().lastError();
        auto& list = main->sidebar().libraryWidget().getFileList();
        ASSERT_TRUE (test::runMessageLoopUntil ([&list] { return list.getRows().size() == 1u; }));
    }

    juce::String assetId;
};

int triggersPageIndex (CartEditorComponent& editor)
{
    for (int i = 0; editor.page (i) != nullptr; ++i)
        if (editor.page (i) == editor.triggersPage())
            return i;
    return -1;
}
} // namespace

TEST_F (EscapePanicApp, EscapeStopsCuesAndPreviewWhereverTheKeyboardIs)
{
    showFocused();
    importLongAsset();
    auto& widget = main->sidebar().libraryWidget();
    auto& list = widget.getFileList();
    auto& search = widget.getSearchBox();
    auto& setsList = main->sidebar().setsList();
    addCart (0, 5, "Edited");

    struct Case
    {
        const char* where;
        // Gives the keyboard to a component (opening what it needs); answers it.
        std::function<juce::Component*()> focus;
        // What the component's own Escape did, checked after the key.
        std::function<void()> ownEscape;
        bool panics = true;
    };
    const Case cases[] = {
        { "the library's search field",
          [&] {
              main->sidebar().setActiveTab (1); // LIBRARY
              search.setText ("lon", juce::sendNotification);
              search.grabKeyboardFocus();
              return &search;
          },
          [&] {
              EXPECT_EQ (search.getText(), "lon");
              EXPECT_TRUE (search.hasKeyboardFocus (false));
          } },
        { "the library's list with a selection",
          [&] {
              search.setText ({}, juce::sendNotification);
              test::runMessageLoopUntil ([&] { return list.getRows().size() == 1u; });
              list.grabKeyboardFocus();
              list.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
              EXPECT_FALSE (list.getSelection().isEmpty());
              return &list;
          },
          [&] { EXPECT_TRUE (list.getSelection().isEmpty()) << "the list kept its selection"; } },
        { "a Bank tab's name field",
          [&] {
              main->bankTabs().startInlineRename (0);
              return main->bankTabs().renameEditor();
          },
          [&] {
              EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main->bankTabs().renameEditor() == nullptr; }))
                  << "the rename went on";
          } },
        { "the Sets list's name field",
          [&] {
              main->sidebar().setActiveTab (0); // SETS
              setsList.startInlineRename (0);
              return setsList.getInlineEditor();
          },
          [&] {
              EXPECT_TRUE (test::runMessageLoopUntil ([&] { return setsList.getInlineEditor() == nullptr; }))
                  << "the rename went on";
          } },
        { "the cue editor's name field",
          [&] {
              main->editSlot (0, 5);
              auto* editor = main->cueEditor();
              if (editor == nullptr)
                  return static_cast<juce::Component*> (nullptr);
              auto& name = editor->appearancePage()->name();
              name.grabKeyboardFocus();
              return static_cast<juce::Component*> (&name);
          },
          [&] { EXPECT_NE (main->cueEditor(), nullptr) << "Escape closed the editor"; } },
        { "the cue editor learning a hotkey",
          [&] {
              auto* editor = main->cueEditor();
              if (editor == nullptr)
                  return static_cast<juce::Component*> (nullptr);
              editor->selectPage (triggersPageIndex (*editor));
              auto* page = editor->triggersPage();
              page->hotkeyTile().onLearn();
              EXPECT_TRUE (page->isKeyLearning());
              return static_cast<juce::Component*> (page);
          },
          [&] {
              EXPECT_FALSE (main->cueEditor()->triggersPage()->isKeyLearning());
              EXPECT_TRUE (main->cueEditor()->workingCart().hotkey.isEmpty()) << "Escape became the pad's hotkey";
          },
          false },
        { "the cue editor's Triggers page once the learn ended",
          [&] {
              auto* editor = main->cueEditor();
              if (editor == nullptr)
                  return static_cast<juce::Component*> (nullptr);
              auto* page = editor->triggersPage();
              EXPECT_FALSE (page->isKeyLearning());
              page->grabKeyboardFocus();
              return static_cast<juce::Component*> (page);
          },
          [&] { EXPECT_NE (main->cueEditor(), nullptr); } },
        { "the wall with the cue editor open",
          [&] {
              main->grabKeyboardFocus();
              return main.get();
          },
          [&] { EXPECT_NE (main->cueEditor(), nullptr); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        startCueAndPreview();
        auto* focused = c.focus();
        ASSERT_NE (focused, nullptr);
        // Mostly the focus has moved already, with the framework's focus
        // callbacks still to come: the key lands in between, as an
        // operator's can.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return focused->hasKeyboardFocus (false); }));
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), focused);
        if (focused != main.get())
            ASSERT_TRUE (main->escapePanicListensTo (*focused));

        EXPECT_TRUE (pressEscapeIn (*focused));
        const int afterPanic = framesSoFar();
        render (10);
        if (c.panics)
        {
            EXPECT_EQ (activeVoices(), 0);
            EXPECT_FALSE (main->engine().previewMixer().playing.load());
            EXPECT_NE (main->previewPlayer().getState(), PreviewState::Playing);
            // The cues go at once, the preview after its short stop fade.
            EXPECT_LT (peak (afterPanic + 6 * blockFrames, 4 * blockFrames), 1.0e-6f);
        }
        else
        {
            EXPECT_GT (activeVoices(), 0) << "the cue stopped";
            EXPECT_TRUE (main->engine().previewMixer().playing.load()) << "the preview stopped";
            EXPECT_EQ (main->previewPlayer().getState(), PreviewState::Playing);
            EXPECT_GT (peak (afterPanic + 6 * blockFrames, 4 * blockFrames), 1.0e-3f);
        }
        c.ownEscape();
        if (! c.panics)
        {
            main->panic(); // the next row starts from silence
            render (10);
        }
    }
    main->closeCueEditor();
    main->removeFromDesktop();
}

// A window that is neither the main window nor the cue editor keeps Escape
// for itself: a dialog's Escape closes the dialog, nothing else.
TEST_F (EscapePanicApp, AnotherWindowKeepsItsEscape)
{
    showFocused();
    importLongAsset();
    startCueAndPreview();

    juce::TextEditor field;
    field.setBounds (0, 0, 200, 30);
    field.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    field.setVisible (true);
    field.toFront (true);
    field.grabKeyboardFocus();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return field.hasKeyboardFocus (false); }));

    pressEscapeIn (field);
    render (4);
    EXPECT_GT (activeVoices(), 0);
    EXPECT_TRUE (main->engine().previewMixer().playing.load());
    field.removeFromDesktop();
    main->removeFromDesktop();
}
} // namespace plinova
