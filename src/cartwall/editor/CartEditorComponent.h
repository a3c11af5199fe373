/*
 * Declares the editor a host embeds and the window that can hold it. The host builds the editor
 * for one cart, assigns the public callbacks, and feeds playhead and transport state in while a
 * preview runs. To show another cart it calls retargetToCart on the same editor, which replaces
 * the working copy and the pages. The editor reports Save, Clear Pad and closing through the
 * callbacks and leaves the actual work to the host.
 */
#pragma once

#include "analysis/WaveformProvider.h"
#include "cartwall/editor/PlaybackCuePage.h"
#include "cartwall/midi/BindingAccess.h"
#include "model/Cart.h"
#include "ui/FooterButton.h"

#include <memory>
#include <vector>

namespace plinova
{
// Only pointers to these types appear here, so code that reaches into one of these pages must
// include that page's own header.
class AppearanceCuePage;
class CuePadsCuePage;
class AudioCuePage;
class TriggersCuePage;

// The cue pad editor: five pages over a working copy of one cart, with Clear
// Pad, Cancel and Save. Nothing reaches the Set before Save except a routing
// change, which the host applies live and Cancel puts back.
class CartEditorComponent : public juce::Component, private juce::Timer
{
public:
    // The vertical page list on the left.
    class TabList : public juce::Component
    {
    public:
        // Filled in step with the pages, so a row number is also a page index.
        juce::StringArray names;
        int selected = 0;
        // -1 when the mouse is over no row.
        int hovered = -1;
        std::function<void (int)> onSelect;

        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
    };

    using CartCallback = std::function<void (const Cart&)>;

    // The provider is kept as a raw pointer and polled later, so it must outlive the editor or
    // stay valid until a retarget replaces it. A negative duration counts as 0, meaning unknown,
    // and the aspect ratio is held between 0.55 and 2.4.
    CartEditorComponent (const Cart& cart, const SampleBuffer* buffer, const BankCartSettings& bankSettings,
                         const SetCartDefaults& setDefaults, int inheritedOutputBus, bool inheritedCueToHeadphones,
                         const juce::String& masterDeviceName, const juce::String& phoneDeviceName, CartCallback onPreviewPlayPause,
                         CartCallback onPreviewRestart, float padAspectRatio, WaveformProvider* waveformProvider,
                         const juce::String& mediaAssetId, int knownDurationMs, FileAutoTrimRequest requestFileAutoTrim,
                         NoteBindAccess noteBindAccess);
    ~CartEditorComponent() override;

    // Save calls either this or onClearPad, never both, and then onClose. The reference is to the
    // editor's own working copy, so a host that needs the cart afterwards should copy it.
    CartCallback onSave;
    CartCallback onClearPad;
    // Returns true if the host applied the routing; that makes the editor call it again with the
    // loaded routing on cancel or retarget.
    std::function<bool (const Cart&)> onApplyRoutingLive;
    std::function<void()> onClose;

    // Preview callbacks, the auto-trim request and the note binding access stay as constructed, so
    // they must suit any cart. Page pointers obtained earlier are invalid after this call, since
    // all the pages are rebuilt.
    void retargetToCart (const Cart& cart, const SampleBuffer* buffer, const BankCartSettings& bankSettings,
                         const SetCartDefaults& setDefaults, int inheritedOutputBus, bool inheritedCueToHeadphones,
                         const juce::String& masterDeviceName, const juce::String& phoneDeviceName, float padAspectRatio,
                         WaveformProvider* waveformProvider, const juce::String& mediaAssetId, int knownDurationMs);
    void setPlayheadSeconds (double seconds);
    void setPreviewTransportState (int state);
    void selectPage (int index);
    void setClearPadStaged (bool staged);
    void cancelAndClose();
    void setWritable (bool writable, const juce::String& readOnlyReason);

    const Cart& workingCart() const noexcept { return cart; }
    Cart& workingCartForTest() noexcept { return cart; }
    int getSelectedPage() const noexcept { return selectedPage; }
    bool isClearPadStaged() const noexcept { return clearPadStaged; }
    bool isWritable() const noexcept { return writable; }
    bool wasRoutingAppliedLive() const noexcept { return routingAppliedLive; }
    // Gives null for an index out of range; the editor keeps ownership.
    juce::Component* page (int index) const { return index >= 0 && index < (int) pages.size() ? pages[(size_t) index].get() : nullptr; }
    AppearanceCuePage* appearancePage() const;
    CuePadsCuePage* cuePadPage() const;
    AudioCuePage* audioPage() const;
    PlaybackCuePage* trimPage() const;
    TriggersCuePage* triggersPage() const;
    FooterButton& saveButtonRef() noexcept { return saveButton; }
    FooterButton& cancelButtonRef() noexcept { return cancelButton; }
    FooterButton& clearPadButtonRef() noexcept { return clearPadButton; }
    TabList& tabs() noexcept { return tabList; }
    // One tick of the waveform poll (the timer calls it every 250 ms).
    void pollWaveform() { timerCallback(); }
    bool isPollingWaveform() const { return isTimerRunning(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // The pages refer to this and to the settings below, so these members must stay declared
    // before pages: members are destroyed in reverse order, and the pages have to go first.
    Cart cart;
    BankCartSettings bankSettings;
    SetCartDefaults setDefaults;
    int inheritedOutputBus;
    bool inheritedCueToHeadphones;
    juce::String masterDeviceName, phoneDeviceName;
    float padAspectRatio;
    // The routing as it was loaded, before any page could alter it; used to undo a live change.
    int loadedRoutingMode = 0, loadedOutputBus = 0;
    bool loadedCueToHeadphones = false;
    // True while the host is using a routing that hasn't been saved.
    bool routingAppliedLive = false;
    CartCallback onPreviewPlayPause;
    CartCallback onPreviewRestart;
    int previewState = 0;
    // The waveform view points at this set, so it too must be declared before pages.
    WaveformPeakSet waveformPeaks;
    std::vector<std::unique_ptr<juce::Component>> pages;
    TabList tabList;
    FooterButton saveButton { "Save", FooterButton::primary };
    FooterButton cancelButton { "Cancel", FooterButton::cancel };
    FooterButton clearPadButton { "Clear Pad", FooterButton::secondary };
    juce::Label hintLabel;
    int selectedPage = 0;
    bool clearPadStaged = false;
    WaveformProvider* waveformProvider = nullptr;
    juce::String mediaAssetId;
    // The length the pad shows (the library's, or a probe of the file), used
    // while no buffer is at hand.
    int knownDurationMs = 0;
    FileAutoTrimRequest requestFileAutoTrim;
    NoteBindAccess noteBindAccess;
    int waveformPollCount = 0;
    bool writable = true;
    juce::String readOnlyReason;
    // Set by overview peaks as well as detail, so true doesn't mean that polling has finished.
    bool peaksHandedOver = false;

    void rebuildPages (const SampleBuffer* buffer);
    void loadWaveform (const SampleBuffer* buffer);
    void handPeaks (const WaveformPeakSet& peaks);
    void restoreLoadedRoutingLive();
    void snapshotLoadedRouting();
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CartEditorComponent)
};

// The window that holds the editor; its close button calls onCloseButton.
class EditorWindow : public juce::DocumentWindow
{
public:
    EditorWindow (const juce::String& title, juce::Colour background);
    // The host normally has to route this to the editor's cancelAndClose if closing the window
    // should also put a live routing change back.
    std::function<void()> onCloseButton;
    void closeButtonPressed() override;
};

// "Cue Settings — " followed by the name; "Cue Settings" alone for no name.
juce::String cueEditorWindowTitle (const juce::String& cartName);
} // namespace plinova
