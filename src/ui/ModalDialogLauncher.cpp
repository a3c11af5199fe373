#include "ui/ModalDialogLauncher.h"

#include "ui/ActivePalette.h"
#include "ui/ThemeApplication.h"

namespace plinova
{
juce::DialogWindow* launchModalDialog (juce::Component* owner, const juce::String& title,
                                       std::unique_ptr<juce::Component> content, bool resizable)
{
    if (content == nullptr)
        return nullptr;

    applyThemeRecursively (*content);

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (content.release());
    options.dialogTitle = title;
    options.dialogBackgroundColour = paletteColour (ThemeRole::dialogBackground);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = resizable;
    options.componentToCentreAround = owner;
    return options.launchAsync();
}
} // namespace plinova
