#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace plinova
{
// The file a chooser answers for the text of its file box while it shows
// `folder`: a name is a file of that name in the folder, whatever it begins
// with ("~Gig" is not the home folder's "Gig", "A:x" and "a\b" are names);
// a text holding "/" is a path below the folder, or a full path when it
// begins with "/". juce::File() for an empty text, "." or "..".
juce::File chooserFileForText (const juce::File& folder, const juce::String& text);

// Where a chooser asked to start at `start` opens: the folder it shows and
// the text of its file box. A folder that exists opens with an empty box; a
// file opens in its folder with its name in the box (when saving, or when it
// exists); anything else opens in the nearest folder above it that exists,
// with an empty box when opening.
struct ChooserStart
{
    juce::File folder;
    juce::String fileName;
};
ChooserStart chooserStartFor (const juce::File& start, bool saveMode);

// The program's file chooser, in place of juce::FileChooser: the same flags
// (juce::FileBrowserComponent's), the same results, but the file box is read
// by chooserFileForText, so the answer lands in the folder the chooser shows,
// and every row of its list is the file of that name in the folder shown
// when it is opened or chosen (a folder named "~" is that folder, not the
// home folder). Destroying it closes an open chooser without an answer.
class FileChooserDialog
{
public:
    // `openedFrom`: the component the operator opened it from (any may be
    // given; it may go before the chooser opens). The chooser opens centred
    // over the window the operator works in, owned by it
    // (showModalDialogOver): the topmost modal window, else the active one,
    // else the one holding `openedFrom`, else the screen.
    FileChooserDialog (const juce::String& title, const juce::File& start, const juce::String& patterns = {},
                       juce::Component* openedFrom = nullptr);
    ~FileChooserDialog();

    // Opens the chooser; onFinished runs once, on the message thread, after it
    // closed (getResults() is empty when it was canceled). It may destroy
    // this chooser.
    void launchAsync (int flags, std::function<void (const FileChooserDialog&)> onFinished);

    juce::File getResult() const { return results.isEmpty() ? juce::File() : results.getFirst(); }
    const juce::Array<juce::File>& getResults() const noexcept { return results; }

    // The open chooser's window (tests), or nullptr.
    juce::Component* getWindow() const;
    // The open chooser's steps, as its buttons and file box run them (tests):
    // the folder shown, the file box, OK.
    juce::FileBrowserComponent* getBrowser() const;
    juce::TextEditor* getFileBox() const;
    void pressOk();

private:
    class Content;
    class Window;

    void finished (int result);

    juce::String title;
    juce::File start;
    juce::String patterns;
    juce::Component::SafePointer<juce::Component> openedFrom;
    juce::Array<juce::File> results;
    std::unique_ptr<Window> window;
    std::function<void (const FileChooserDialog&)> onFinished;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FileChooserDialog)
    JUCE_DECLARE_NON_COPYABLE (FileChooserDialog)
};
} // namespace plinova
