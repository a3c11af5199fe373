/*
 * Builds the set of functions through which Set loading shows its windows. Each one holds the
 * owner through a SafePointer, which turns null when that component is deleted, so the functions
 * may outlive it. The two that ask a question can be answered along more than one path, by a
 * button or by the window closing. They therefore share a flag between these paths, and only the
 * first answer reaches the caller.
 */
#include "setlifecycle/SetLoadDialogs.h"

#include "ui/CustomConfirmDialog.h"

#include <memory>

namespace plinova
{
SetLoadDialogs SetLoadDialogs::onScreen (juce::Component* owner)
{
    SetLoadDialogs dialogs;
    // A warning may come at the end of a Set read, or at start-up for the Set
    // opened last: it never stops the cart wall of the Set that opened.
    dialogs.warning = [owner = juce::Component::SafePointer<juce::Component> (owner)] (const juce::String& title,
                                                                                      const juce::String& text) {
        CustomConfirmDialog::showNonModal (owner.getComponent(), CustomConfirmDialog::warning, title, text, { "OK" },
                                           [] (int) {});
    };

    // Only a load started by the program, with its owner still there, gets the window without the
    // modal state; without an owner it takes the modal route, as a user's own load does.
    dialogs.lockConflict = [owner = juce::Component::SafePointer<juce::Component> (owner)] (
                               const SetLockConflictDialog::Params& params, std::function<void (LockConflictResult)> onResult,
                               DialogOrigin origin) -> juce::DialogWindow* {
        // The flag lives on the heap because `report` is copied into several callbacks: a plain
        // captured bool would be separate in each copy, and the caller could be answered twice.
        auto reported = std::make_shared<bool> (false);
        auto report = [reported, onResult] (LockConflictResult result) {
            if (*reported)
                return;
            *reported = true;
            if (onResult)
                onResult (result);
        };
        // Escape closes the window without a choice: that is a Cancel.
        auto* window = origin == DialogOrigin::program && owner != nullptr
                           ? SetLockConflictDialog::showNonModal (*owner, params, report,
                                                                  [report] { report (SetLockConflictDialog::cancel); })
                           : SetLockConflictDialog::show (owner.getComponent(), params, report);
        // With no window nobody could answer, so Cancel is reported here, before this function
        // returns; the caller's callback must be ready for that.
        if (window == nullptr)
        {
            report (SetLockConflictDialog::cancel);
            return nullptr;
        }
        // A modal window also runs this callback when its modal state ends, whatever ended it.
        // After a button has reported, the flag makes it do nothing. A non-modal window has no
        // modal state to end and got its close callback above.
        if (! isNonModalDialogWindow (*window))
            juce::ModalComponentManager::getInstance()->attachCallback (
                window, juce::ModalCallbackFunction::create ([report] (int) { report (SetLockConflictDialog::cancel); }));
        return window;
    };

    dialogs.confirm = [owner = juce::Component::SafePointer<juce::Component> (owner)] (
                          const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                          std::function<void (int)> onResult) {
        std::vector<CustomConfirmDialog::Button> list;
        for (const auto& text : buttons)
            list.emplace_back (text);
        // Shared by the button callback and the modal callback below, for the same reason as in
        // lockConflict.
        auto reported = std::make_shared<bool> (false);
        CustomConfirmDialog::show (owner.getComponent(), CustomConfirmDialog::information, title, message, std::move (list),
                                   [reported, onResult] (int index) {
                                       if (*reported)
                                           return;
                                       *reported = true;
                                       if (onResult)
                                           onResult (index);
                                   });
        // A window closed with Escape gives no index; the modal callback
        // below then reports -1.
        if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent()))
            juce::ModalComponentManager::getInstance()->attachCallback (
                window, juce::ModalCallbackFunction::create ([reported, onResult] (int) {
                    if (*reported)
                        return;
                    *reported = true;
                    if (onResult)
                        onResult (-1);
                }));
    };
    return dialogs;
}
} // namespace plinova
