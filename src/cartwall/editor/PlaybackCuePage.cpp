/*
 * Edits a cart's trim and fade times in milliseconds through sliders, waveform handles and
 * automatic silence detection. Edits write the cart first, then refresh the waveform and status
 * from it, and call the owner last, so the owner sees final values. Controls set from code use
 * dontSendNotification, which keeps their handlers from running again and reporting a second edit.
 * A trim end of -1 means the end of the audio, and a duration of 0 means none is loaded. The cart
 * and the sample buffer are not owned and must outlive the page.
 */
#include "cartwall/editor/PlaybackCuePage.h"

#include "engine/SampleBuffer.h"
#include "platform/PathLength.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"

namespace plinova
{
namespace
{
// The step of 1 keeps the values on whole milliseconds, so the handlers' casts to int drop no
// fraction.
void configureMsSlider (juce::Slider& slider, double maximum, int textBoxWidth)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setRange (0.0, maximum, 1.0);
    slider.setTextValueSuffix (" ms");
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, 22);
}
} // namespace

// The duration is cut to whole milliseconds, so 2.3456 s becomes 2345, and a negative duration
// counts as 0. The controls are set up and filled from the cart before their handlers are
// attached.
PlaybackCuePage::PlaybackCuePage (Cart& c, const SampleBuffer* sampleBuffer, double durationSeconds, std::function<void()> changedCallback,
                                  std::function<void (const Cart&)> playPause, std::function<void (const Cart&)> restart,
                                  FileAutoTrimRequest fileAutoTrim)
    : cart (c),
      buffer (sampleBuffer),
      onChanged (std::move (changedCallback)),
      onPreviewPlayPause (std::move (playPause)),
      onPreviewRestart (std::move (restart)),
      requestFileAutoTrim (std::move (fileAutoTrim)),
      durationMs ((int) (std::max (0.0, durationSeconds) * 1000.0)),
      zoomOutButton (19, "Zoom Out"),
      zoomInButton (18, "Zoom In"),
      fitButton (52, "Fit waveform")
{
    titleLabel.setText ("Trim", juce::dontSendNotification);
    form::configurePageTitle (titleLabel);
    regionLabel.setText ("Trim Region", juce::dontSendNotification);
    form::configureSectionTitle (regionLabel);
    regionLabel.setBorderSize ({});

    waveformView.setBuffer (buffer);
    waveformView.setWaveformColour (paletteColour (ThemeRole::accent).withAlpha (0.85f));
    // Runs while a handle is being dragged: only the sliders follow, and the cart and the owner
    // stay untouched until the commit below.
    waveformView.onTrimDrag = [this] (double start, double end)
    {
        if (durationMs <= 0)
            return;
        trimStartSlider.setValue (juce::roundToInt (start * 1000.0), juce::dontSendNotification);
        trimEndSlider.setValue (juce::roundToInt (end * 1000.0), juce::dontSendNotification);
    };
    // Converts seconds to milliseconds and limits both ends to the audio. An end that rounds to
    // the full length is stored as -1: with 8000 ms of audio, 7.9996 s becomes 8000 and so -1,
    // while 7.5 s is stored as 7500.
    waveformView.onTrimCommit = [this] (double start, double end)
    {
        if (durationMs <= 0)
            return;
        const int startMs = juce::jlimit (0, durationMs, juce::roundToInt (start * 1000.0));
        const int endMs = juce::jlimit (0, durationMs, juce::roundToInt (end * 1000.0));
        cart.trimStartMs = startMs;
        cart.trimEndMs = endMs < durationMs ? endMs : -1;
        trimStartSlider.setValue (startMs, juce::dontSendNotification);
        trimEndSlider.setValue (endMs, juce::dontSendNotification);
        refreshWaveformTrim();
        refreshAutoTrimState();
        changed();
    };

    // This looks for the file on disk and not for a loaded buffer, so preview and Auto Trim can be
    // enabled while the duration is still 0.
    const bool playable = hasPlayableFile();
    playButton.setEnabled (playable);
    restartButton.setEnabled (playable);
    playButton.onClick = [this] { if (onPreviewPlayPause) onPreviewPlayPause (cart); };
    restartButton.onClick = [this] { if (onPreviewRestart) onPreviewRestart (cart); };

    for (auto* b : { &zoomOutButton, &zoomInButton, &fitButton })
    {
        b->setTooltip (b->getButtonText());
        b->setIconColour (paletteColour (ThemeRole::textPrimary));
        b->setInsetFraction (0.18f);
        b->setEnabled (durationMs > 0);
    }
    // A positive step is used for zooming out and a negative one for zooming in.
    zoomOutButton.onClick = [this] { waveformView.zoomBy (1); };
    zoomInButton.onClick = [this] { waveformView.zoomBy (-1); };
    fitButton.onClick = [this] { waveformView.fit(); };

    form::configureHint (durationLabel);
    durationLabel.setJustificationType (juce::Justification::centredRight);
    durationLabel.setText (durationMs > 0 ? "Duration: " + juce::String (durationSeconds, 2) + " s" : juce::String ("No audio loaded."),
                           juce::dontSendNotification);

    autoTrimButton.setButtonText ("Auto Trim");
    autoTrimButton.setEnabled (playable);
    autoTrimButton.setTooltip ("Toggle automatic silence trimming for this cue.");
    // Works as a toggle on the cart's actual trim: with no trim set it starts detection, otherwise
    // it clears the trim, including one made by hand.
    autoTrimButton.onClick = [this]
    {
        if (durationMs <= 0 || ! trimActive())
        {
            autoTrimSilence();
            return;
        }
        // Makes a file analysis still under way out of date, so its late reply cannot bring back
        // the trim being cleared here.
        ++autoTrimGeneration;
        cart.trimStartMs = 0;
        cart.trimEndMs = -1;
        trimStartSlider.setValue (0, juce::dontSendNotification);
        trimEndSlider.setValue (std::max (durationMs, 0), juce::dontSendNotification);
        refreshWaveformTrim();
        refreshAutoTrimState();
        changed();
    };
    form::configureHint (autoTrimStatusLabel);
    autoTrimStatusLabel.getProperties().remove (componentProperties::textRole); // coloured per status

    for (auto& [label, text] : { std::pair<juce::Label*, const char*> { &trimStartLabel, "Trim Start" },
                                 { &trimEndLabel, "Trim End" },
                                 { &fadeInLabel, "Fade In" },
                                 { &fadeOutLabel, "Fade Out" } })
    {
        label->setText (text, juce::dontSendNotification);
        form::configureSectionTitle (*label);
        label->setBorderSize ({});
    }
    // At least 1, so that the sliders still have a valid range when no audio is loaded.
    const double maximum = std::max (1, durationMs);
    configureMsSlider (trimStartSlider, maximum, 80);
    configureMsSlider (trimEndSlider, maximum, 80);
    trimStartSlider.setEnabled (durationMs > 0);
    trimEndSlider.setEnabled (durationMs > 0);
    // Only the displayed values are limited here; the cart keeps what it holds until an edit. With
    // 8000 ms of audio, a stored end of -1 or 9000 is shown as 8000.
    trimStartSlider.setValue (juce::jlimit (0, std::max (1, durationMs), cart.trimStartMs), juce::dontSendNotification);
    trimEndSlider.setValue (cart.trimEndMs >= 0 && cart.trimEndMs <= durationMs ? cart.trimEndMs : std::max (durationMs, 0),
                            juce::dontSendNotification);
    configureMsSlider (fadeInSlider, 5000.0, 72);
    configureMsSlider (fadeOutSlider, 5000.0, 72);
    // The slider limits what it shows to 5000 ms, but a longer fade stays in the cart until the
    // slider is moved.
    fadeInSlider.setValue (cart.fadeInMs, juce::dontSendNotification);
    fadeOutSlider.setValue (cart.fadeOutMs, juce::dontSendNotification);

    trimStartSlider.onValueChange = [this]
    {
        cart.trimStartMs = (int) trimStartSlider.getValue();
        // A start past a positive trim end is pulled back to it: with the end at 3000, a slider
        // value of 3500 stores 3000. An end of -1 sets no such limit.
        if (cart.trimEndMs > 0 && cart.trimEndMs < cart.trimStartMs)
            cart.trimStartMs = cart.trimEndMs;
        refreshWaveformTrim();
        refreshAutoTrimState();
        changed();
    };
    trimEndSlider.onValueChange = [this]
    {
        const int v = (int) trimEndSlider.getValue();
        // The slider's top position stands for the natural end, so 8000 of 8000 ms is stored as -1
        // and 7999 as it is. A positive end before the start is then raised to the start.
        cart.trimEndMs = v < durationMs ? v : -1;
        if (cart.trimEndMs > 0 && cart.trimEndMs < cart.trimStartMs)
            cart.trimEndMs = cart.trimStartMs;
        refreshWaveformTrim();
        refreshAutoTrimState();
        changed();
    };
    // Fades do not count as trimming, so only the markers are refreshed here and the Auto Trim
    // state is left alone.
    fadeInSlider.onValueChange = [this]
    {
        cart.fadeInMs = (int) fadeInSlider.getValue();
        refreshFadeMarkers();
        changed();
    };
    fadeOutSlider.onValueChange = [this]
    {
        cart.fadeOutMs = (int) fadeOutSlider.getValue();
        refreshFadeMarkers();
        changed();
    };

    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &titleLabel, &regionLabel, &waveformView, &playButton, &restartButton, &zoomOutButton, &zoomInButton, &fitButton,
             &durationLabel, &autoTrimButton, &autoTrimStatusLabel, &trimStartLabel, &trimEndLabel, &fadeInLabel, &fadeOutLabel,
             &trimStartSlider, &trimEndSlider, &fadeInSlider, &fadeOutSlider })
        addAndMakeVisible (child);

    // Brings the waveform and status in line with the cart. None of the three calls the owner, so
    // opening the page is not reported as an edit.
    refreshWaveformTrim();
    refreshFadeMarkers();
    refreshAutoTrimState();
}

// Asks the file system on each call, so the answer can change while the page is open.
bool PlaybackCuePage::hasPlayableFile() const
{
    return fileAtPath (cart.filePath).existsAsFile();
}

// With 8000 ms of audio an end of 7999 counts as trimmed, while 8000 and -1 do not. Any start
// above 0 counts, and without audio the answer is false.
bool PlaybackCuePage::trimActive() const noexcept
{
    return durationMs > 0 && (cart.trimStartMs > 0 || (cart.trimEndMs >= 0 && cart.trimEndMs <= durationMs - 1));
}

void PlaybackCuePage::changed()
{
    if (onChanged)
        onChanged();
}

// Sets the colour along with the text, because the label has no text role of its own to colour it.
void PlaybackCuePage::setStatus (const juce::String& text, ThemeRole role)
{
    autoTrimStatusLabel.setText (text, juce::dontSendNotification);
    autoTrimStatusLabel.setColour (juce::Label::textColourId, paletteColour (role));
}

// Prefers samples already in memory, which are analysed at once. Otherwise it asks the owner to
// analyse the file and returns before the reply, and with neither available it only reports that
// there is no audio.
void PlaybackCuePage::autoTrimSilence()
{
    if (buffer != nullptr && buffer->audio.getNumSamples() > 0)
    {
        applyAutoTrimResult (detectSilenceTrimInBuffer (*buffer, AutoTrimSettings {}));
        return;
    }
    if (hasPlayableFile() && requestFileAutoTrim)
    {
        setStatus ("Analysing...", ThemeRole::textSecondary);
        // The number marks this request as the newest. A second click while the first analysis
        // runs raises it from 1 to 2, and the reply carrying 1 is then dropped.
        const int generation = ++autoTrimGeneration;
        requestFileAutoTrim (cart, [weak = juce::WeakReference<PlaybackCuePage> (this), generation] (AutoTrimSilenceResult result)
        {
            // The weak reference gives null once the page has been deleted, so a late reply is
            // ignored. The reply changes components and therefore has to arrive on the message
            // thread.
            auto* page = weak.get();
            if (page != nullptr && page->autoTrimGeneration == generation)
                page->applyAutoTrimResult (result);
        });
        return;
    }
    setStatus ("No audio loaded.", ThemeRole::textSecondary);
}

// Shared end of both detection paths. The cart is changed and the owner called only when there is
// silence to cut; the two early returns leave the existing trim as it was.
void PlaybackCuePage::applyAutoTrimResult (const AutoTrimSilenceResult& result)
{
    if (! result.found)
    {
        // A refused analysis (duration 0) is not a silent file.
        setStatus (result.durationMs <= 0 ? "Auto Trim could not analyse this file." : "No non-silent audio found.",
                   ThemeRole::textSecondary);
        return;
    }
    // A start of 0 with a negative end means the sound fills the whole file.
    if (result.trimStartMs <= 0 && result.trimEndMs < 0)
    {
        refreshWaveformTrim();
        refreshAutoTrimState();
        // Must follow refreshAutoTrimState(), which writes a status of its own and would replace
        // this one.
        setStatus ("No silence trimmed.", ThemeRole::textSecondary);
        return;
    }
    cart.trimStartMs = juce::jlimit (0, std::max (0, durationMs), result.trimStartMs);
    // Uses the same rule for the end as the manual edits: with 8000 ms of audio, a result of 7500
    // is stored as 7500 and one of 8000 as -1.
    cart.trimEndMs = (result.trimEndMs < 0 || result.trimEndMs >= durationMs) ? -1 : juce::jlimit (0, durationMs, result.trimEndMs);
    trimStartSlider.setValue (cart.trimStartMs, juce::dontSendNotification);
    trimEndSlider.setValue (cart.trimEndMs < 0 ? durationMs : cart.trimEndMs, juce::dontSendNotification);
    refreshWaveformTrim();
    refreshAutoTrimState();
    // Replaces only the text, again after the refresh, so the label keeps the colour the refresh
    // has just given it.
    autoTrimStatusLabel.setText ("On - start: " + juce::String (cart.trimStartMs) + " ms  End trim: "
                                     + juce::String (result.trailingSilenceMs) + " ms",
                                 juce::dontSendNotification);
    changed();
}

// Hands the trim to the view in seconds, so 1500 ms becomes 1.5. An end of -1 or beyond the audio
// is drawn at the full length, and without audio all three values are zero.
void PlaybackCuePage::refreshWaveformTrim()
{
    if (durationMs <= 0)
    {
        waveformView.setTrim (0.0, 0.0, 0.0);
        return;
    }
    const int end = cart.trimEndMs >= 0 && cart.trimEndMs <= durationMs ? cart.trimEndMs : durationMs;
    waveformView.setTrim (cart.trimStartMs / 1000.0, end / 1000.0, durationMs / 1000.0);
}

void PlaybackCuePage::refreshFadeMarkers()
{
    const double in = durationMs > 0 ? std::max (0.0, cart.fadeInMs * 0.001) : 0.0;
    const double out = durationMs > 0 ? std::max (0.0, cart.fadeOutMs * 0.001) : 0.0;
    // The view is updated only when a fade differs from what it already holds by more than 0.001
    // s; a move from 200 to 250 ms passes as 0.2 against 0.25.
    if (std::abs (in - waveformView.getFadeIn()) > 0.001 || std::abs (out - waveformView.getFadeOut()) > 0.001)
        waveformView.setFades (in, out);
}

// Derives the button and status from the cart's trim and not from the last click, so a trim made
// by hand also shows as on. It overwrites the status text, so callers with a message of their own
// set it afterwards.
void PlaybackCuePage::refreshAutoTrimState()
{
    const bool active = trimActive();
    autoTrimButton.setToggleState (active, juce::dontSendNotification);
    autoTrimButton.setButtonText ("Auto Trim");
    const auto accent = paletteColour (ThemeRole::accent);
    const auto off = paletteColour (ThemeRole::controlBackground);
    // Both background colours get the same value, so the look depends on the trim alone, whichever
    // toggle state the button is drawn in.
    autoTrimButton.setColour (juce::TextButton::buttonColourId, active ? accent : off);
    autoTrimButton.setColour (juce::TextButton::buttonOnColourId, active ? accent : off);
    autoTrimButton.setColour (juce::TextButton::textColourOffId, active ? juce::Colours::white : paletteColour (ThemeRole::textPrimary));
    autoTrimButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    // Tested first because trimActive() is also false without audio, which would otherwise be
    // shown as "Off".
    if (durationMs <= 0)
        setStatus ("No audio loaded.", ThemeRole::textSecondary);
    else if (active)
        setStatus ("On - start: " + juce::String (cart.trimStartMs) + " ms", ThemeRole::textPrimary);
    else
        setStatus ("Off - start: 0 ms", ThemeRole::textSecondary);
}

void PlaybackCuePage::resized()
{
    auto area = getLocalBounds().reduced (16);
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);
    auto regionRow = area.removeFromTop (24);
    regionLabel.setBounds (regionRow.withHeight (14));
    // Three buttons of 28 and two gaps of 6 fill the 96 exactly. They are placed from the right
    // edge leftwards, so on screen they read Zoom Out, Zoom In, Fit.
    auto zoomArea = regionRow.removeFromRight (96);
    int x = zoomArea.getRight();
    for (auto* b : { &fitButton, &zoomInButton, &zoomOutButton })
    {
        x -= 28;
        b->setBounds (x, zoomArea.getY(), 28, 24);
        x -= 6;
    }
    area.removeFromTop (6);
    waveformView.setBounds (area.removeFromTop (96));
    area.removeFromTop (8);
    auto transport = area.removeFromTop (34);
    playButton.setBounds (transport.getX(), transport.getY(), 76, 28);
    // The 100 is the 16 pixel margin, the 76 pixel play button and an 8 pixel gap, so it has to
    // change along with them.
    restartButton.setBounds (100, transport.getY(), 92, 28);
    const int durationWidth = std::min (220, transport.getWidth());
    durationLabel.setBounds (transport.getRight() - durationWidth, transport.getY(), durationWidth, 16);
    area.removeFromTop (10);
    auto autoRow = area.removeFromTop (28);
    autoTrimButton.setBounds (autoRow.removeFromLeft (150));
    autoRow.removeFromLeft (10);
    autoTrimStatusLabel.setBounds (autoRow);
    area.removeFromTop (18);

    // The 44 is two 16 pixel margins plus a 12 pixel gutter. At a width of 500 the columns are 228
    // wide and start at 16 and 256.
    const int columnWidth = (getWidth() - 44) / 2;
    // Places two labelled sliders side by side, 18 pixels of label above 26 of slider, then takes
    // those 44 from the shared area so that the next call lands below.
    auto pair = [&] (juce::Label& leftLabel, juce::Slider& leftSlider, juce::Label& rightLabel, juce::Slider& rightSlider)
    {
        const int y = area.getY();
        const int rightX = area.getX() + columnWidth + 12;
        leftLabel.setBounds (area.getX(), y, columnWidth, 18);
        leftSlider.setBounds (area.getX(), y + 18, columnWidth, 26);
        rightLabel.setBounds (rightX, y, columnWidth, 18);
        rightSlider.setBounds (rightX, y + 18, columnWidth, 26);
        area.removeFromTop (44);
    };
    pair (trimStartLabel, trimStartSlider, trimEndLabel, trimEndSlider);
    area.removeFromTop (8);
    pair (fadeInLabel, fadeInSlider, fadeOutLabel, fadeOutSlider);
}
} // namespace plinova
