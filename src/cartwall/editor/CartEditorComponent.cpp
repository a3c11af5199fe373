/*
 * Runs the cue pad editor on a private copy of a cart: the pages edit that copy by reference, and
 * Save or a staged clear passes it to the host's callbacks. Construction and retargeting both end
 * in rebuildPages, which creates the pages, restores the selected tab and transport label, lays
 * everything out and starts the waveform loading. When there is no sample buffer, a timer polls
 * the provider for peaks. Routing is the exception to waiting for Save, so the loaded routing is
 * kept aside and put back on cancel or retarget.
 */
#include "cartwall/editor/CartEditorComponent.h"

#include "cartwall/editor/AppearanceCuePage.h"
#include "cartwall/editor/AudioCuePage.h"
#include "cartwall/editor/CuePadsCuePage.h"
#include "cartwall/editor/TriggersCuePage.h"
#include "engine/PreviewPlayerService.h"
#include "engine/SampleBuffer.h"
#include "ui/ActivePalette.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace
{
constexpr int footerHeight = 52;
constexpr int tabColumnWidth = 140;
constexpr int tabRowHeight = 34;
// 48 polls at 250 ms give the provider about 12 seconds before polling stops.
constexpr int waveformPollMs = 250;
constexpr int waveformPollLimit = 48;
} // namespace

juce::String cueEditorWindowTitle (const juce::String& cartName)
{
    if (cartName.isEmpty())
        return "Cue Settings";
    // The dash is passed as explicit UTF-8, because a juce::String built from a plain char pointer
    // expects ASCII.
    return juce::String ("Cue Settings ") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " " + cartName;
}

// The last constructor argument keeps the window off the desktop, so its creator has to add it
// there before it can appear.
EditorWindow::EditorWindow (const juce::String& title, juce::Colour background)
    : juce::DocumentWindow (title, background, juce::DocumentWindow::closeButton, false)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setAlwaysOnTop (true);
}

// The window neither hides nor deletes itself; without a handler the click does nothing.
void EditorWindow::closeButtonPressed()
{
    if (onCloseButton)
        onCloseButton();
}

void CartEditorComponent::TabList::paint (juce::Graphics& g)
{
    g.setFont (uiFont (16.0f, true));
    for (int i = 0; i < names.size(); ++i)
    {
        const juce::Rectangle<int> row (0, i * tabRowHeight, getWidth(), tabRowHeight);
        // Selection is tested before hover, so the selected row keeps its accent strip under the
        // mouse.
        if (i == selected)
        {
            g.setColour (paletteColour (ThemeRole::dialogBackground));
            g.fillRect (row);
            g.setColour (paletteColour (ThemeRole::accent));
            g.fillRect (row.withWidth (3));
        }
        else if (i == hovered)
        {
            g.setColour (paletteColour (ThemeRole::controlBackground));
            g.fillRect (row);
        }
        g.setColour (paletteColour (i == selected || i == hovered ? ThemeRole::textPrimary : ThemeRole::textSecondary));
        g.drawText (names[i], row.withTrimmedLeft (18), juce::Justification::centredLeft, true);
    }
}

void CartEditorComponent::TabList::mouseMove (const juce::MouseEvent& e)
{
    const int row = e.y / tabRowHeight;
    // The check on e.y is needed because integer division rounds towards zero: -5 / 34 is 0, which
    // would pass for the first row. With five names, y = 70 gives row 2 and y = 170 gives row 5,
    // which is past the end and becomes -1.
    const int now = e.y >= 0 && row < names.size() ? row : -1;
    if (now != hovered)
    {
        hovered = now;
        repaint();
    }
}

void CartEditorComponent::TabList::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void CartEditorComponent::TabList::mouseDown (const juce::MouseEvent& e)
{
    const int row = e.y / tabRowHeight;
    // The list only reports the click; selectPage then sets the selected row, so the highlight and
    // the visible page change together.
    if (e.y >= 0 && row < names.size() && onSelect)
        onSelect (row);
}

CartEditorComponent::CartEditorComponent (const Cart& c, const SampleBuffer* buffer, const BankCartSettings& bank,
                                          const SetCartDefaults& defaults, int inheritedBus, bool inheritedHeadphones,
                                          const juce::String& masterDevice, const juce::String& phoneDevice, CartCallback playPause,
                                          CartCallback restart, float aspect, WaveformProvider* provider, const juce::String& assetId,
                                          int durationMs, FileAutoTrimRequest fileAutoTrim, NoteBindAccess access)
    : cart (c),
      bankSettings (bank),
      setDefaults (defaults),
      inheritedOutputBus (inheritedBus),
      inheritedCueToHeadphones (inheritedHeadphones),
      masterDeviceName (masterDevice),
      phoneDeviceName (phoneDevice),
      padAspectRatio (juce::jlimit (0.55f, 2.4f, aspect)),
      onPreviewPlayPause (std::move (playPause)),
      onPreviewRestart (std::move (restart)),
      waveformProvider (provider),
      mediaAssetId (assetId),
      knownDurationMs (std::max (0, durationMs)),
      requestFileAutoTrim (std::move (fileAutoTrim)),
      noteBindAccess (std::move (access))
{
    // Must come before rebuildPages: building the audio page can turn a redundant override into
    // inherit, and the snapshot has to hold the routing as it was loaded.
    snapshotLoadedRouting();
    tabList.onSelect = [this] (int index) { selectPage (index); };
    addAndMakeVisible (tabList);

    hintLabel.setText ("Changes apply on Save", juce::dontSendNotification);
    hintLabel.setFont (uiFont (16.0f));
    hintLabel.setColour (juce::Label::textColourId, paletteColour (ThemeRole::textSecondary));
    clearPadButton.setTooltip ("Stage this Cue Pad to be cleared when you click Save.");
    saveButton.onClick = [this]
    {
        // Saving accepts the routing that was applied live. With the flag cleared first, a later
        // cancel or retarget finds nothing to put back and can't undo the saved choice.
        routingAppliedLive = false;
        // A staged clear takes the place of the save, so onSave isn't called and the host gets the
        // cart through onClearPad instead.
        if (clearPadStaged)
        {
            if (onClearPad)
                onClearPad (cart);
        }
        else if (onSave)
            onSave (cart);
        // Comes last, so nothing in this handler touches the editor after the host has been told
        // to close it.
        if (onClose)
            onClose();
    };
    cancelButton.onClick = [this] { cancelAndClose(); };
    clearPadButton.onClick = [this] { setClearPadStaged (! clearPadStaged); };
    for (juce::Component* child : std::initializer_list<juce::Component*> { &saveButton, &cancelButton, &clearPadButton, &hintLabel })
        addAndMakeVisible (child);

    rebuildPages (buffer);
    setSize (680, 496);
}

CartEditorComponent::~CartEditorComponent()
{
    // Ends polling while the members that a tick uses still exist.
    stopTimer();
}

void CartEditorComponent::snapshotLoadedRouting()
{
    loadedRoutingMode = cart.routingMode;
    loadedOutputBus = cart.outputBus;
    loadedCueToHeadphones = cart.cueToHeadphones;
}

// These indexes follow the order of the add calls in rebuildPages. If the two get out of step, or
// the pages have been cleared, the cast gives null, which is why callers here test the result.
AppearanceCuePage* CartEditorComponent::appearancePage() const { return dynamic_cast<AppearanceCuePage*> (page (0)); }
CuePadsCuePage* CartEditorComponent::cuePadPage() const { return dynamic_cast<CuePadsCuePage*> (page (1)); }
AudioCuePage* CartEditorComponent::audioPage() const { return dynamic_cast<AudioCuePage*> (page (2)); }
PlaybackCuePage* CartEditorComponent::trimPage() const { return dynamic_cast<PlaybackCuePage*> (page (3)); }
TriggersCuePage* CartEditorComponent::triggersPage() const { return dynamic_cast<TriggersCuePage*> (page (4)); }

void CartEditorComponent::rebuildPages (const SampleBuffer* buffer)
{
    // The known length is only a fallback: 12500 ms gives 12.5 seconds, but a buffer with a usable
    // length wins. A buffer whose lengthSeconds is 0 but which holds 96000 samples at 48000 Hz
    // gives 2 seconds.
    double seconds = knownDurationMs * 0.001;
    if (buffer != nullptr)
    {
        const double bufferSeconds = buffer->lengthSeconds > 0.0 ? buffer->lengthSeconds
                                     : buffer->sampleRate > 0.0 ? buffer->audio.getNumSamples() / buffer->sampleRate
                                                                : 0.0;
        if (bufferSeconds > 0.0)
            seconds = bufferSeconds;
    }
    pages.clear();
    tabList.names.clear();

    // Ordinary edits need no reaction here, since the pages have already written them into the
    // working copy.
    auto onChanged = [] {};
    auto onRoutingChanged = [this]
    {
        // The flag is set only when the host reports success. A later refusal doesn't clear it, so
        // an earlier change that did go through is still put back on cancel.
        if (writable && onApplyRoutingLive && onApplyRoutingLive (cart))
            routingAppliedLive = true;
    };
    auto add = [this] (std::unique_ptr<juce::Component> newPage, const char* name)
    {
        // Pages are added hidden; selectPage below then shows just one of them.
        addChildComponent (*newPage);
        pages.push_back (std::move (newPage));
        tabList.names.add (name);
    };
    add (std::make_unique<AppearanceCuePage> (cart, seconds, padAspectRatio, &bankSettings, &setDefaults, onChanged), "Appearance");
    add (std::make_unique<CuePadsCuePage> (cart, bankSettings, setDefaults, onChanged), "Cue Pad");
    add (std::make_unique<AudioCuePage> (cart, inheritedOutputBus, inheritedCueToHeadphones, masterDeviceName, phoneDeviceName,
                                         onChanged, onRoutingChanged),
         "Audio");
    add (std::make_unique<PlaybackCuePage> (cart, buffer, seconds, onChanged, onPreviewPlayPause, onPreviewRestart, requestFileAutoTrim),
         "Trim");
    add (std::make_unique<TriggersCuePage> (cart, onChanged, noteBindAccess), "Triggers");
    tabList.repaint();

    // The trim page is new and its button knows nothing of a running preview, so the remembered
    // state is applied again.
    setPreviewTransportState (previewState);
    // Keeps the user on the same tab across a retarget, clamped to the pages that exist.
    selectPage (std::max (0, std::min (selectedPage, (int) pages.size() - 1)));
    resized();
    loadWaveform (buffer);
}

void CartEditorComponent::handPeaks (const WaveformPeakSet& peaks)
{
    // The waveform view gets a pointer to the member, not to the argument, because the caller's
    // peak set is a local that is soon gone.
    waveformPeaks = peaks;
    peaksHandedOver = true;
    if (auto* trim = trimPage())
        trim->waveform().setBinPeaks (&waveformPeaks);
}

void CartEditorComponent::loadWaveform (const SampleBuffer* buffer)
{
    stopTimer();
    waveformPollCount = 0;
    peaksHandedOver = false;
    auto* trim = trimPage();
    // With samples at hand the trim page already has the buffer, so neither peaks nor polling are
    // needed.
    if (buffer != nullptr && buffer->audio.getNumSamples() > 0)
        return;
    if (waveformProvider == nullptr || mediaAssetId.isEmpty())
    {
        // A file that is not in the library has no peaks to draw; with its
        // length known the trims are set all the same.
        if (trim != nullptr)
            trim->waveform().setMessage (knownDurationMs > 0 ? "Waveform unavailable." : "No audio loaded.");
        return;
    }
    auto detail = waveformProvider->get (mediaAssetId, WaveformResolution::detail);
    if (detail.valid)
        handPeaks (detail);
    else
    {
        auto overview = waveformProvider->get (mediaAssetId, WaveformResolution::overview);
        if (overview.valid)
            handPeaks (overview);
        else if (trim != nullptr)
            trim->waveform().setMessage ("Generating waveform...");
    }
    if (! detail.valid)
        startTimer (waveformPollMs);
}

void CartEditorComponent::timerCallback()
{
    // pollWaveform can call this without the timer running, so the provider is checked here as
    // well as in loadWaveform.
    if (waveformProvider == nullptr || mediaAssetId.isEmpty())
    {
        stopTimer();
        return;
    }
    auto detail = waveformProvider->get (mediaAssetId, WaveformResolution::detail);
    if (detail.valid)
    {
        handPeaks (detail);
        stopTimer();
        return;
    }
    // Once an overview is on show it isn't fetched again; later ticks look for detail only.
    if (! peaksHandedOver)
    {
        auto overview = waveformProvider->get (mediaAssetId, WaveformResolution::overview);
        if (overview.valid)
            handPeaks (overview);
    }
    // The 48th tick without detail ends the polling. An overview already handed over stays on
    // screen, and the message appears only if nothing was drawn.
    if (++waveformPollCount >= waveformPollLimit)
    {
        stopTimer();
        if (! peaksHandedOver)
            if (auto* trim = trimPage())
                trim->waveform().setMessage ("Waveform unavailable.");
    }
}

void CartEditorComponent::restoreLoadedRoutingLive()
{
    if (! routingAppliedLive)
        return;
    cart.routingMode = loadedRoutingMode;
    cart.outputBus = loadedOutputBus;
    cart.cueToHeadphones = loadedCueToHeadphones;
    // Cleared before the callback so that a repeated call returns early and the routing is put
    // back once.
    routingAppliedLive = false;
    if (onApplyRoutingLive)
        onApplyRoutingLive (cart);
}

void CartEditorComponent::cancelAndClose()
{
    // The old routing is back with the host before onClose, after which the host may drop the
    // editor. Other edits vanish with the working copy.
    restoreLoadedRoutingLive();
    if (onClose)
        onClose();
}

void CartEditorComponent::retargetToCart (const Cart& c, const SampleBuffer* buffer, const BankCartSettings& bank,
                                          const SetCartDefaults& defaults, int inheritedBus, bool inheritedHeadphones,
                                          const juce::String& masterDevice, const juce::String& phoneDevice, float aspect,
                                          WaveformProvider* provider, const juce::String& assetId, int durationMs)
{
    // Has to run while cart still holds the previous cart; after the assignment below, the host
    // would be given the new cart with the old one's routing.
    restoreLoadedRoutingLive();
    stopTimer();
    // The pages hold the working copy by reference: drop them before it changes.
    pages.clear();
    cart = c;
    bankSettings = bank;
    setDefaults = defaults;
    inheritedOutputBus = inheritedBus;
    inheritedCueToHeadphones = inheritedHeadphones;
    masterDeviceName = masterDevice;
    phoneDeviceName = phoneDevice;
    padAspectRatio = juce::jlimit (0.55f, 2.4f, aspect);
    waveformProvider = provider;
    mediaAssetId = assetId;
    knownDurationMs = std::max (0, durationMs);
    snapshotLoadedRouting();
    // A clear staged for the previous cart must not carry over to the new one, where Save would
    // clear the wrong pad.
    if (clearPadStaged)
    {
        clearPadStaged = false;
        clearPadButton.setButtonText ("Clear Pad");
        repaint();
    }
    rebuildPages (buffer);
}

void CartEditorComponent::setPlayheadSeconds (double seconds)
{
    // Moves of 1 ms or less are skipped. The comparison is with the playhead on show, so small
    // steps add up: from 1.0000, 1.0005 is ignored but 1.0012 gets through.
    if (auto* trim = trimPage())
        if (std::abs (trim->waveform().getPlayhead() - seconds) > 0.001)
            trim->waveform().setPlayhead (seconds);
}

void CartEditorComponent::setPreviewTransportState (int state)
{
    previewState = state;
    if (auto* trim = trimPage())
        trim->playButtonRef().setButtonText (state == (int) PreviewState::Playing ? "Pause" : "Play");
}

void CartEditorComponent::selectPage (int index)
{
    if (index < 0 || index >= (int) pages.size())
        return;
    selectedPage = index;
    // Hidden pages stay alive with their control state, so switching tabs loses nothing.
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i]->setVisible ((int) i == index);
    tabList.selected = index;
    tabList.repaint();
}

void CartEditorComponent::setClearPadStaged (bool staged)
{
    // Staging changes only the flag and the button text; the working cart keeps its contents, so
    // undoing needs no restore.
    if (staged == clearPadStaged)
        return;
    clearPadStaged = staged;
    clearPadButton.setButtonText (staged ? "Undo Clear Pad" : "Clear Pad");
    repaint();
}

void CartEditorComponent::setWritable (bool canWrite, const juce::String& reason)
{
    writable = canWrite;
    readOnlyReason = reason;
    saveButton.setVisible (writable);
    clearPadButton.setVisible (writable);
    hintLabel.setVisible (writable);
    // Cancel takes over Save's place in read-only mode, so the footer has to be laid out again.
    resized();
    repaint();
}

void CartEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
    const int footerTop = getHeight() - footerHeight;
    g.setColour (paletteColour (ThemeRole::sidebarBackground));
    g.fillRect (0, 0, tabColumnWidth, footerTop);
    g.setColour (paletteColour (ThemeRole::border));
    g.fillRect (tabColumnWidth, 0, 1, footerTop);
    g.fillRect (0, footerTop, getWidth(), 1);
    if (! writable && readOnlyReason.isNotEmpty())
    {
        g.setColour (paletteColour (ThemeRole::accent).withAlpha (0.85f));
        g.setFont (uiFont (16.0f, true));
        // At the default 680 by 496 the text spans x = 16 to 464 and starts at y = 454, in line
        // with the buttons and clear of Cancel, which begins at 568 when read-only.
        g.drawFittedText (readOnlyReason, 16, getHeight() - 42, getWidth() - 232, 32, juce::Justification::centredLeft, 2);
    }
}

void CartEditorComponent::resized()
{
    auto bounds = getLocalBounds();
    auto footer = bounds.removeFromBottom (footerHeight);
    auto row = footer.withTrimmedTop (10).withHeight (32).withTrimmedLeft (16).withTrimmedRight (16);
    if (writable)
    {
        saveButton.setBounds (row.removeFromRight (96));
        row.removeFromRight (8);
        cancelButton.setBounds (row.removeFromRight (96));
        auto left = footer.withTrimmedTop (10).withHeight (32).withTrimmedLeft (16);
        clearPadButton.setBounds (left.removeFromLeft (132));
        left.removeFromLeft (16);
        // The 220 reserves room for the right margin, both buttons and the gap between them. At
        // width 680 the hint is 296 wide and runs from 164 to 460, just short of Cancel at 464;
        // the floor of 0 covers narrow footers.
        hintLabel.setBounds (left.withWidth (std::max (0, footer.getWidth() - 16 - 132 - 16 - 220)));
    }
    else
        cancelButton.setBounds (row.removeFromRight (96));

    tabList.setBounds (bounds.removeFromLeft (tabColumnWidth));
    bounds.removeFromLeft (1);
    // Hidden pages are sized too, so selectPage needs no layout of its own.
    for (auto& p : pages)
        p->setBounds (bounds);
}
} // namespace plinova
