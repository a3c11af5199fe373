/*
 * Adapts the look of JUCE's device selector after the base class has laid it out. resized() does
 * the work in a fixed order: base layout, control heights, label column, shorter lists, pick hook,
 * "Disabled" texts, theme, and last its own height. The controls belong to the base class, so they
 * are found by walking the child tree and testing types. As resized() runs again and again, the
 * hook marks its box and the relabelling checks the present text before it changes anything.
 */
#include "settings/PlinovaAudioDeviceSelector.h"

#include "ui/ThemeApplication.h"

namespace plinova
{
namespace
{
    // Visits a component before its children, at every depth. The loop runs over the live child
    // list, so fn may move or resize components but must not add or remove them.
    template <typename Fn>
    void forEachDescendant (juce::Component& parent, Fn&& fn)
    {
        for (auto* child : parent.getChildren())
        {
            fn (*child);
            forEachDescendant (*child, fn);
        }
    }

    // True for a label with no attachment or attached to something other than a combo box. A label
    // attached to a combo box is positioned by that attachment, so the column layout leaves it
    // alone.
    bool isFreeLabel (juce::Label& label) { return dynamic_cast<juce::ComboBox*> (label.getAttachedComponent()) == nullptr; }

    // Tests the component and its parents up to, but not including, root. The height can therefore
    // be worked out while the selector itself is still hidden.
    bool isVisibleWithin (const juce::Component& c, const juce::Component& root)
    {
        for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
            if (! p->isVisible())
                return false;
        return true;
    }

    // Plain container components are left out, since their bounds may reach below the last control
    // and would spoil the height measured in resized().
    bool isSelectorControl (juce::Component& c)
    {
        return dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::ComboBox*> (&c) != nullptr
               || dynamic_cast<juce::Label*> (&c) != nullptr || dynamic_cast<juce::ListBox*> (&c) != nullptr;
    }
} // namespace

// The numbers allow no inputs and 1 to 16 outputs. The flags after them hide MIDI inputs and
// outputs, show channels as stereo pairs and keep the advanced options in view instead of behind a
// button.
PlinovaAudioDeviceSelector::PlinovaAudioDeviceSelector (juce::AudioDeviceManager& manager)
    : juce::AudioDeviceSelectorComponent (manager, 0, 0, 1, 16, false, false, true, false)
{
}

void PlinovaAudioDeviceSelector::resized()
{
    // The setSize at the end of this method calls resized() again at once; without this test the
    // whole layout would start over inside itself.
    if (trimmingHeight_)
        return;
    juce::AudioDeviceSelectorComponent::resized();

    forEachDescendant (*this, [] (juce::Component& c)
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (&c))
            b->setSize (b->getWidth(), 30);
        else if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
            box->setSize (box->getWidth(), 28);
        else if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && isFreeLabel (*label))
            label->setJustificationType (juce::Justification::centredLeft);
    });

    // The widest text has to be known before any label moves, as all free labels share one column
    // width.
    int widest = 0;
    forEachDescendant (*this, [&] (juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && isFreeLabel (*label) && label->getText().isNotEmpty())
            widest = juce::jmax (widest, (int) std::ceil (label->getFont().getStringWidthFloat (label->getText())));
    });

    // With a widest text of 90 px the labels run from x 8 to 106 and the controls beside them
    // start at 114.
    if (widest > 0)
        forEachDescendant (*this, [&] (juce::Component& c)
        {
            auto* label = dynamic_cast<juce::Label*> (&c);
            if (label == nullptr || ! isFreeLabel (*label) || label->getText().isEmpty() || label->getWidth() <= 0)
                return;
            // Kept from before the move, because the search below looks for the neighbour relative
            // to the label's old right edge and row.
            const auto old = label->getBounds();
            label->setBounds (8, old.getY(), widest + 8, old.getHeight());
            juce::Component* nearest = nullptr;
            if (auto* parent = label->getParentComponent())
                for (auto* sibling : parent->getChildren())
                    if (sibling != label && sibling->getX() >= old.getRight() - 4 && std::abs (sibling->getY() - old.getY()) <= 12
                        && (nearest == nullptr || sibling->getX() < nearest->getX()))
                        nearest = sibling;
            // A control is only pulled to the left, and its right edge stays put, so it grows by
            // the space gained.
            if (nearest != nullptr && nearest->getX() > widest + 24)
                nearest->setBounds (juce::Rectangle<int>::leftTopRightBottom (widest + 24, nearest->getY(), nearest->getRight(), nearest->getBottom()));
        });

    // A list 150 px high loses 86 px, and each sibling that began at or below its old bottom edge
    // moves up by the same 86. Lists of 64 px or less stay as they are.
    forEachDescendant (*this, [] (juce::Component& c)
    {
        auto* list = dynamic_cast<juce::ListBox*> (&c);
        if (list == nullptr || list->getHeight() <= 64)
            return;
        const int removed = list->getHeight() - 64;
        const int bottom = list->getBottom();
        list->setSize (list->getWidth(), 64);
        // Each sibling below goes to its own place, taken before any of them
        // moves: a label attached to a box follows the box by itself, and
        // moving it again by the same amount would put it a row too high.
        std::vector<std::pair<juce::Component*, int>> below;
        if (auto* parent = list->getParentComponent())
            for (auto* sibling : parent->getChildren())
                if (sibling != list && sibling->getY() >= bottom)
                    below.emplace_back (sibling, sibling->getY());
        for (const auto& [sibling, y] : below)
            sibling->setTopLeftPosition (sibling->getX(), y - removed);
    });

    installOperatorPickHook();
    relabelDisabledItems();
    applyThemeRecursively (*this);

    // The framework sizes the selector for its controls before the lists
    // were cut; it ends 8 px below its lowest control instead, so a page that
    // scrolls it has no empty space to scroll to.
    int lowest = 0;
    forEachDescendant (*this, [&] (juce::Component& c)
    {
        if (isSelectorControl (c) && ! c.getBounds().isEmpty() && isVisibleWithin (c, *this))
            lowest = juce::jmax (lowest, getLocalArea (c.getParentComponent(), c.getBounds()).getBottom());
    });
    // With no visible control lowest stays 0 and the size is left alone. If the lowest control
    // ends at 300, the selector becomes 308 px high.
    if (lowest > 0)
    {
        const juce::ScopedValueSetter<bool> trimming (trimmingHeight_, true);
        setSize (getWidth(), lowest + 8);
    }
}

// The base class labels the box "Output:" or "Device:", so both are compared, in translated form.
// The walk cannot stop early; once a box is found, the remaining visits return at once.
juce::ComboBox* PlinovaAudioDeviceSelector::findOutputDeviceBox()
{
    juce::ComboBox* found = nullptr;
    const auto output = TRANS ("Output:"), device = TRANS ("Device:");
    forEachDescendant (*this, [&] (juce::Component& c)
    {
        if (found != nullptr)
            return;
        if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && (label->getText() == output || label->getText() == device))
            found = dynamic_cast<juce::ComboBox*> (label->getAttachedComponent());
    });
    return found;
}

void PlinovaAudioDeviceSelector::installOperatorPickHook()
{
    auto* box = findOutputDeviceBox();
    if (box == nullptr || (bool) box->getProperties()["plinovaPickHookInstalled"])
        return;
    // The earlier handler is kept and runs first, so the base class has dealt with the new choice
    // when operatorPickHook is called. The mark sits on the box itself: a replaced box is hooked
    // afresh, while the same box is not wrapped a second time, which would call the hook twice for
    // one pick.
    auto previous = box->onChange;
    juce::WeakReference<PlinovaAudioDeviceSelector> weak (this);
    box->onChange = [previous, weak]
    {
        if (previous)
            previous();
        if (weak != nullptr && weak->operatorPickHook)
            weak->operatorPickHook();
    };
    box->getProperties().set ("plinovaPickHookInstalled", true);
}

void PlinovaAudioDeviceSelector::relabelDisabledItems()
{
    forEachDescendant (*this, [] (juce::Component& c)
    {
        auto* box = dynamic_cast<juce::ComboBox*> (&c);
        if (box == nullptr || box->indexOfItemId (-1) < 0)
            return;
        if (box->getItemText (box->indexOfItemId (-1)) != "Disabled")
            box->changeItemText (-1, "Disabled");
        // Runs on every layout, so the selection is made without a notification; otherwise a mere
        // resize would count as a pick by the operator.
        if (box->getSelectedId() <= 0 && box->getText() != "Disabled")
            box->setSelectedId (-1, juce::dontSendNotification);
    });
}
} // namespace plinova
